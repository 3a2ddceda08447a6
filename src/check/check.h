// digestbox-check: checks the files that digest lists name against the digests they give.
#pragma once

namespace digestbox {

// The whole program: parses the options, checks each list, reports, and returns the exit status
// (0: every listed file matched; 1: a mismatch, an unreadable or missing file, an unreadable or
// empty list, ...; 2: a usage error, or an algorithm that cannot be told).
int RunCheck(int argc, char** argv);

}  // namespace digestbox
