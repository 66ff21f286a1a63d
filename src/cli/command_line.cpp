/*
 * Parses the arguments into Options and builds the texts the executable prints. Parse walks the
 * arguments in order and looks each name up in kOptions; a member pointer there lets one loop set
 * any field of Options. "-h" and every error return early, carrying usage text built from
 * OptionList, so OptionList and Parse both follow kOptions. The other functions only build
 * strings; printing them and choosing the exit status are left to callers, which read the Outcome.
 */
#include "cli/command_line.h"

#include <optional>

#include "common/quote.h"

namespace tellovarix::cli {
namespace {

struct BoolOption {
  const char* name;
  const char* usage;
  // Points at the bool in Options that this option sets, so Parse can write through
  // r.options.*field without a branch for each option.
  bool Options::*field;
};

// Kept in alphabetical order: the option list is printed in this order.
constexpr BoolOption kOptions[] = {
    {"help", "Show help information", &Options::show_help},
    {"version", "Show version information", &Options::show_version},
};

// Accepts exactly these twelve spellings; anything else, such as "yes" or an empty value after
// "=", gives nullopt, which Parse reports as an invalid boolean value.
std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False")
    return false;
  return std::nullopt;
}

std::string usage(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  out += OptionList();
  return out;
}

}  // namespace

std::string OptionList() {
  std::string out;
  for (const BoolOption& o : kOptions) {
    out += "  -";
    out += o.name;
    out += "\n    \t";
    out += o.usage;
    out += '\n';
  }
  return out;
}

ParseResult Parse(std::string_view program, const std::vector<std::string>& args) {
  ParseResult r;
  // Sets kError and appends the usage text to the message, then returns a copy of r, so each error
  // path is a single return and options already set stay in the result.
  auto fail = [&](std::string message) {
    r.outcome = Outcome::kError;
    r.err = std::move(message) + "\n" + usage(program);
    return r;
  };
  for (const std::string& arg : args) {
    std::string_view s = arg;
    // For example "file" or "-" stops the loop and the arguments after it are not looked at; "-x"
    // is long enough and goes on to name checks.
    if (s.size() < 2 || s[0] != '-') break;  // a non-option or a lone "-" ends the options
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" is consumed and ends the options
    }
    std::string_view name = s.substr(dashes);
    // Rejects forms such as "---x", "-=x" and "--=x" before any lookup.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string_view value;
    // "-version=false" splits into the name "version" and the value "false"; only the first "="
    // splits, so "-help=a=b" has the value "a=b".
    if (std::size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      has_value = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const BoolOption* option = nullptr;
    for (const BoolOption& o : kOptions) {
      if (name == o.name) option = &o;
    }
    if (option == nullptr) {
      // "h" gets here only because it is not in kOptions; "-help" instead sets show_help and the
      // outcome stays kRun.
      if (name == "h") {
        r.outcome = Outcome::kUsageShown;
        r.err = usage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    // A bare flag means true, so "-help" and "-help=true" are the same, while "-help=0" sets
    // show_help to false.
    std::optional<bool> b = has_value ? parseBool(value) : std::optional<bool>(true);
    if (!b) {
      return fail("invalid boolean value " + text::Quote(value) + " for -" + std::string(name) +
                  ": parse error");
    }
    // A repeated option is overwritten, so the last occurrence wins: "-help -help=false" leaves
    // show_help false.
    r.options.*(option->field) = *b;
  }
  return r;
}

std::string VersionText(std::string_view version) {
  std::string out = "Tellovarix v";
  out += version;
  out += " (Zo Edition)\nModern PBX System for Asterisk\n";
  out += "Copyright (c) 2026 Tellovarix. All rights reserved.\n";
  return out;
}

std::string HelpText(std::string_view version) {
  std::string out = "Tellovarix v";
  out += version;
  out += " (Zo Edition)\n\nUsage:\n  tellovarix [OPTIONS]\n\nOptions:\n";
  return out;
}

std::string HelpTrailer() {
  return "\n"
         "Environment Variables:\n"
         "  PORT              Server port (default: 8443)\n"
         "  DB_PATH           SQLite database path\n"
         "  SSL_CERT          SSL certificate path\n"
         "  SSL_KEY           SSL private key path\n"
         "  ASTERISK_HOST     Asterisk AMI host (default: 127.0.0.1)\n"
         "  ASTERISK_PORT     Asterisk AMI port (default: 5038)\n"
         "  ASTERISK_USER     Asterisk AMI username\n"
         "  ASTERISK_PASS     Asterisk AMI password\n"
         "  JWT_SECRET        JWT signing secret\n"
         "  ADMIN_PASSWORD    Default admin password\n"
         "  LOG_LEVEL         Log level (debug, info, warn, error)\n"
         "  TRUSTED_PROXIES   Reverse proxies whose X-Forwarded-For is believed (IPs/CIDRs)\n"
         "\n";
}

std::string Banner(std::string_view version) {
  std::string v(version);
  // Pads versions shorter than 8 characters with blanks so the right border lines up, for example
  // "1.2" gets five blanks; longer versions are not cut and push the border out.
  if (v.size() < 8) v.append(8 - v.size(), ' ');
  std::string out = "\n";
  out += "╔══════════════════════════════════════════════════════════════════╗\n";
  out += "║                    Tellovarix v" + v + "                          ║\n";
  out += "║                        Zo Edition                               ║\n";
  out += "║                 Modern PBX for Asterisk                         ║\n";
  out += "╚══════════════════════════════════════════════════════════════════╝\n";
  out += "\n";
  return out;
}

}  // namespace tellovarix::cli
