/*
 * Picks a Content-Type for a served file, either from the name's last extension or by sniffing at
 * most the first 512 bytes of its content. Sniffing runs in a fixed order: HTML tags and an XML
 * declaration (after leading whitespace), then byte-order marks, then fixed prefixes, then the
 * RIFF/WEBP layout, then a scan for binary bytes. The first check that matches decides the type,
 * so reordering the checks changes results.
 */
#include "server/content_type.h"

#include <array>
#include <utility>

#include "common/text.h"

namespace tellovarix::server {
namespace {

using text::EqualFold;

// substr clamps to the data's length, so data shorter than the prefix just compares unequal and no
// length check is needed.
bool StartsWith(std::string_view data, std::string_view prefix) {
  return data.substr(0, prefix.size()) == prefix;
}

bool IsWhitespace(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

// An HTML tag opening the document: the name in any case, then a blank or '>'.
bool StartsWithTag(std::string_view data, std::string_view tag) {
  // The `<=` demands at least one byte after the tag, so a sample ending right at "<html" does not
  // match. "<b>x" matches "<B" through the '>', while "<br>" fails "<B" (next is 'r') and matches
  // "<BR" instead.
  if (data.size() <= tag.size() || !EqualFold(data.substr(0, tag.size()), tag)) return false;
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

bool IsBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

using namespace std::string_view_literals;

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kSignatures{{
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"\x00"
     "asm"sv,
     "application/wasm"},
    {"%PDF-"sv, "application/pdf"},
}};

constexpr std::array<std::string_view, 17> kHTMLTags{"<!DOCTYPE HTML",
                                                     "<HTML",
                                                     "<HEAD",
                                                     "<SCRIPT",
                                                     "<IFRAME",
                                                     "<H1",
                                                     "<DIV",
                                                     "<FONT",
                                                     "<TABLE",
                                                     "<A",
                                                     "<STYLE",
                                                     "<TITLE",
                                                     "<B",
                                                     "<BODY",
                                                     "<BR",
                                                     "<P",
                                                     "<!--"};

}  // namespace

std::string_view ContentTypeByExtension(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  }};
  // A dot before the last slash belongs to a directory, so "v1.2/readme" yields "". "site/app.JS"
  // gives ".JS", which matches ".js" regardless of case. "a.tar.gz" gives ".gz", which is not in
  // the table, so the result is "".
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string_view ext = name.substr(dot);
  for (const auto& [e, type] : kTypes) {
    if (EqualFold(e, ext)) return type;
  }
  return {};
}

std::string_view DetectContentType(std::string_view data) {
  // Only a bounded prefix is examined, so cost stays constant however large the file is.
  data = data.substr(0, 512);

  // Whitespace is skipped only for the markup checks; the byte-order marks and signatures below
  // are matched against the untrimmed data.
  std::string_view text = data;
  while (!text.empty() && IsWhitespace(text.front())) text.remove_prefix(1);
  for (std::string_view tag : kHTMLTags) {
    if (StartsWithTag(text, tag)) return "text/html; charset=utf-8";
  }
  if (StartsWith(text, "<?xml")) return "text/xml; charset=utf-8";

  if (StartsWith(data, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (StartsWith(data, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (StartsWith(data, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";
  for (const auto& [signature, type] : kSignatures) {
    if (StartsWith(data, signature)) return type;
  }
  // The size check guarantees that substr(8, 6) has all six bytes: "RIFF" must sit at offset 0 and
  // "WEBPVP" at offset 8.
  if (data.size() >= 14 && StartsWith(data, "RIFF") && data.substr(8, 6) == "WEBPVP")
    return "image/webp";

  // A single byte from IsBinaryByte's ranges anywhere in the sample marks it as binary; otherwise
  // it is served as UTF-8 text.
  for (char c : data) {
    if (IsBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace tellovarix::server
