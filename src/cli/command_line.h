// The command line of the executable: two boolean options and the parser rules that
// operators' scripts rely on (one or two dashes, "=value" on booleans, parsing stops at
// the first non-option argument, a lone "-", or after a consumed "--").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tellovarix::cli {

struct Options {
  bool show_version = false;
  bool show_help = false;
};

enum class Outcome {
  kRun,         // options parsed; act on them
  kUsageShown,  // "-h": usage written, exit 0
  kError,       // bad command line: message and usage written, exit 2
};

struct ParseResult {
  Outcome outcome = Outcome::kRun;
  Options options;
  std::string err;  // what goes to standard error (message, usage, option list)
};

// Parses the arguments after the program name. `program` is argv[0] as invoked.
ParseResult Parse(std::string_view program, const std::vector<std::string>& args);

// The option list as the usage text shows it (each option, then its usage text).
std::string OptionList();

// Texts written to standard output.
std::string VersionText(std::string_view version);
std::string HelpText(std::string_view version);  // all of the help text but the option list
std::string HelpTrailer();                       // the part after the option list
std::string Banner(std::string_view version);

}  // namespace tellovarix::cli
