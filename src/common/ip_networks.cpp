/*
 * Stores a list of networks and answers whether an address lies in one of them. Parse turns each
 * comma-separated entry into a Net of 16 bytes and a prefix length counted in IPv6 bits. IPv4
 * entries are stored in mapped form with their prefix shifted by 96, so Contains compares every
 * address the same way, byte by byte under a mask. ParseIPAddress is shared by both sides, so an
 * entry and a looked-up address are mapped alike.
 */
#include "common/ip_networks.h"

#include <arpa/inet.h>

#include <charconv>
#include <string>

#include "common/text.h"

namespace tellovarix {

bool ParseIPAddress(std::string_view text, std::array<unsigned char, 16>& out) {
  // 45 characters is the longest IPv6 text with an embedded IPv4 part; the copy into buf adds the
  // terminator that inet_pton needs.
  if (text.empty() || text.size() > 45) return false;
  char buf[46];
  text.copy(buf, text.size());
  buf[text.size()] = '\0';
  unsigned char v4[4];
  if (inet_pton(AF_INET, buf, v4) == 1) {
    out.fill(0);
    out[10] = out[11] = 0xff;
    for (int i = 0; i < 4; ++i) out[12 + i] = v4[i];
    return true;
  }
  return inet_pton(AF_INET6, buf, out.data()) == 1;
}

Result<IPNetworks> IPNetworks::Parse(std::string_view list) {
  IPNetworks out;
  // Trailing blanks or a trailing comma end the loop, but "a,,b" yields an empty entry, which
  // fails ParseIPAddress and is reported as invalid.
  while (!text::TrimSpace(list).empty()) {
    std::size_t comma = list.find(',');
    std::string_view entry = text::TrimSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    const Error bad("invalid proxy address or network \"" + std::string(entry) + "\"");
    std::string_view address = entry;
    std::string_view prefix_text;
    if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
      address = entry.substr(0, slash);
      prefix_text = entry.substr(slash + 1);
    }
    Net net;
    if (!ParseIPAddress(address, net.bytes)) return bad;
    const bool v4 = address.find(':') == std::string_view::npos;
    if (!prefix_text.empty() || entry.find('/') != std::string_view::npos) {
      int prefix = -1;
      auto [end, ec] =
          std::from_chars(prefix_text.data(), prefix_text.data() + prefix_text.size(), prefix);
      if (ec != std::errc() || end != prefix_text.data() + prefix_text.size() || prefix < 0 ||
          prefix > (v4 ? 32 : 128)) {
        return bad;
      }
      net.prefix = v4 ? prefix + 96 : prefix;
    }
    out.nets_.push_back(net);
  }
  return out;
}

bool IPNetworks::Contains(std::string_view address) const {
  if (nets_.empty()) return false;
  std::array<unsigned char, 16> a{};
  if (!ParseIPAddress(address, a)) return false;
  for (const Net& net : nets_) {
    int bits = net.prefix;
    bool match = true;
    for (int i = 0; i < 16 && bits > 0 && match; ++i, bits -= 8) {
      // A prefix of 20 compares bytes 0 and 1 whole and byte 2 under 0xf0; a prefix of 0 skips the
      // loop and matches every address.
      unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
      match = (a[i] & mask) == (net.bytes[i] & mask);
    }
    if (match) return true;
  }
  return false;
}

}  // namespace tellovarix
