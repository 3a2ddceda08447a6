// The flag parser. Input: words separated by zero bytes. Every request is a run (with the
// positional arguments a tail of the words), help, or one of the four messages.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flags.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  for (std::size_t from = 0; from <= input.size() && words.size() < 64;) {
    std::size_t zero = input.find('\0', from);
    if (zero == std::string_view::npos) zero = input.size();
    words.emplace_back(input.substr(from, zero - from));
    from = zero + 1;
  }
  using Request = digestbox::ParseResult::Request;
  digestbox::ParseResult r = digestbox::ParseFlags(words);
  switch (r.request) {
    case Request::kRun: {
      const auto& args = r.line.args;
      FUZZ_CHECK(args.size() <= words.size());
      FUZZ_CHECK(std::equal(args.begin(), args.end(),
                            words.end() - static_cast<std::ptrdiff_t>(args.size())));
      if (!args.empty() && args.size() < words.size()) {
        // Parsing stopped at a word that is no flag, or just after "--".
        const std::string& first = args.front();
        const std::string& before = words[words.size() - args.size() - 1];
        FUZZ_CHECK(first.size() < 2 || first[0] != '-' || before == "--");
      }
      break;
    }
    case Request::kHelp:
      break;
    case Request::kError: {
      const std::string& m = r.message;
      bool known = m.rfind("bad flag syntax: -", 0) == 0 ||
                   m.rfind("flag provided but not defined: -", 0) == 0 ||
                   (m.rfind("invalid boolean value \"", 0) == 0 && m.size() > 26 &&
                    m.compare(m.size() - 26, 26, "\" for -author: parse error") == 0) ||
                   m == "flag needs an argument: -install";
      FUZZ_CHECK(known);
      break;
    }
  }
  return 0;
}
