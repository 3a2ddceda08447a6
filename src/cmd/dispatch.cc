#include "cmd/dispatch.h"

#include <new>
#include <span>
#include <string>
#include <vector>

#include "cmd/flags.h"
#include "cmd/invocation.h"
#include "digest/digest_files.h"
#include "digest/hash_start.h"
#include "digest/stdin_digest.h"
#include "files/file_list.h"
#include "hash/applets.h"
#include "hash/hasher.h"
#include "install/install.h"
#include "os/io.h"
#include "os/process.h"

namespace digestbox {
namespace {

// Digests the named files, or standard input when none is named, under the applet that the
// program's name (or else the first argument) gives; does nothing when neither names one.
void RunDigest(const CommandLine& line) {
  std::vector<std::string>::const_iterator first = line.args.begin();
  const Applet* applet = FindApplet(GetFileName());
  if (applet == nullptr) {
    if (first == line.args.end()) return;
    applet = FindApplet(*first++);
    if (applet == nullptr) return;
  }
  // The flag parser has had its say, so standard error can lend the hash library's start-up a
  // descriptor. After this, a file that cannot be opened for want of descriptors just gives no
  // line.
  PrepareHashers(std::span(&applet, 1), NoDescriptor::kLendStandardError);
  if (first == line.args.end()) {
    DigestStandardInput(*applet);
    return;
  }
  FileHashes(*applet, GetListedPaths(std::vector<std::string>(first, line.args.end())));
}

}  // namespace

int Run(int argc, char** argv) {
  os::OpenClosedStandardDescriptors();
  os::ResetBrokenPipeSignal();
  os::RecordStart(argc > 0 ? argv[0] : nullptr);

  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  ParseResult parsed = ParseFlags(words);
  if (parsed.request != ParseResult::Request::kRun) {
    if (parsed.request == ParseResult::Request::kError) os::PrintError(parsed.message + "\n");
    for (const std::string& text : UsageListing(os::FirstWord())) os::PrintError(text);
    return parsed.request == ParseResult::Request::kHelp ? 0 : 2;
  }

  const CommandLine& line = parsed.line;
  try {
    if (line.author) {
      AuthorInformation();
    } else if (!line.install.empty()) {
      InstallShortcut(line.install);
    } else {
      RunDigest(line);
    }
  } catch (const std::bad_alloc&) {
    return 1;  // what was printed is right, but something is missing
  }
  return os::OutputLost() ? 1 : 0;
}

}  // namespace digestbox
