#include "cmd/dispatch.h"

#include <string>
#include <vector>

#include "cmd/flags.h"
#include "cmd/invocation.h"
#include "cmd/stdin_digest.h"
#include "digest/applets.h"
#include "digest/file_hash.h"
#include "digest/file_list.h"
#include "install/install.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {
namespace {

void DigestRoads(CommandLine& line) {
  int applet = LookupApplet(GetFileName());
  if (applet < 0) {
    if (line.args.empty()) return;
    applet = LookupApplet(line.args.front());
    if (applet < 0) return;
    line.args.erase(line.args.begin());
  }
  std::string_view name = HashNames[static_cast<std::size_t>(applet)];
  if (line.args.empty()) {
    DigestStandardInput(name);
    return;
  }
  FileHashes(name, GetFileList(line.args));
}

}  // namespace

int Run(int argc, char** argv) {
  os::OpenClosedStandardDescriptors();
  os::ResetBrokenPipeSignal();
  os::RecordStart(argc > 0 ? argv[0] : nullptr);

  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  ParseResult parsed = ParseFlags(words);
  if (parsed.outcome != ParseResult::Outcome::kParsed) {
    if (parsed.outcome == ParseResult::Outcome::kError) os::PrintError(parsed.message + "\n");
    for (const std::string& text : UsageListing(os::FirstWord())) os::PrintError(text);
    return parsed.outcome == ParseResult::Outcome::kHelp ? 0 : 2;
  }

  CommandLine& line = parsed.line;
  if (line.author) {
    AuthorInformation();
  } else if (!line.install.empty()) {
    InstallShortcut(line.install);
  } else {
    DigestRoads(line);
  }
  return os::StdoutFailed() ? 1 : 0;
}

}  // namespace digestbox
