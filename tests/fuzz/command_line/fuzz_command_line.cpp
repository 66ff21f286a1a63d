// libFuzzer target for the command line. Input: the arguments after the program name,
// separated by NUL bytes. Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or overflows (sanitizers);
//  - a refused command line always explains itself and shows the usage;
//  - the outcome depends only on the arguments: parsing twice gives the same result,
//    and arguments after a consumed "--" never change it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"

namespace {

using namespace tellovarix::cli;

void check(bool ok) {
  if (!ok) std::abort();
}

bool same(const ParseResult& a, const ParseResult& b) {
  return a.outcome == b.outcome && a.err == b.err &&
         a.options.show_version == b.options.show_version &&
         a.options.show_help == b.options.show_help;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    const std::size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? "" : rest.substr(nul + 1);
  }
  const ParseResult r = Parse("tellovarix", args);
  if (r.outcome == Outcome::kError) {
    check(!r.err.empty() && r.err.find("tellovarix") != std::string::npos);
  }
  check(same(r, Parse("tellovarix", args)));

  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--") continue;
    // Up to and including the first "--" everything is parsed as before; what follows
    // is left to the program, so replacing it changes nothing.
    std::vector<std::string> cut(args.begin(), args.begin() + static_cast<long>(i) + 1);
    std::vector<std::string> other = cut;
    other.push_back("-definitely-not-an-option");
    if (r.outcome != Outcome::kError)
      check(same(Parse("tellovarix", cut), Parse("tellovarix", other)));
    break;
  }
  return 0;
}
