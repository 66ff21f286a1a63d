#include "cli/command_line.h"

#include <cstdio>
#include <optional>

namespace tellovarix::cli {
namespace {

struct BoolOption {
  const char* name;
  const char* usage;
  bool Options::*field;
};

// Kept in alphabetical order: the option list is printed in this order.
constexpr BoolOption kOptions[] = {
    {"help", "Show help information", &Options::show_help},
    {"version", "Show version information", &Options::show_version},
};

std::optional<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") return false;
  return std::nullopt;
}

std::string usage(std::string_view program) {
  std::string out = "Usage of ";
  out += program;
  out += ":\n";
  out += OptionList();
  return out;
}

// Length of the UTF-8 sequence starting at s[i] if it is valid and printable, else 0.
std::size_t validRune(std::string_view s, std::size_t i, unsigned& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  cp = c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    unsigned cp = 0;
    std::size_t n = validRune(s, i, cp);
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    } else if (cp < 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      // Unprintable code points are escaped as Go's %q does.
      std::snprintf(buf, sizeof buf, cp > 0xFFFF ? "\\U%08x" : "\\u%04x", cp);
      out += buf;
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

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
  auto fail = [&](std::string message) {
    r.outcome = Outcome::kError;
    r.err = std::move(message) + "\n" + usage(program);
    return r;
  };
  for (const std::string& arg : args) {
    std::string_view s = arg;
    if (s.size() < 2 || s[0] != '-') break;  // a non-option or a lone "-" ends the options
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) break;  // "--" is consumed and ends the options
    }
    std::string_view name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    bool has_value = false;
    std::string_view value;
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
      if (name == "h") {
        r.outcome = Outcome::kUsageShown;
        r.err = usage(program);
        return r;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    std::optional<bool> b = has_value ? parseBool(value) : std::optional<bool>(true);
    if (!b) {
      return fail("invalid boolean value " + Quote(value) + " for -" + std::string(name) +
                  ": parse error");
    }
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
         "\n";
}

std::string Banner(std::string_view version) {
  std::string v(version);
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
