// A set of IP networks (single addresses or CIDR blocks, IPv4 and IPv6), for the
// list of reverse proxies whose forwarding headers are believed.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace tellovarix {

class IPNetworks {
 public:
  // Comma-separated entries such as "10.0.0.1, 192.168.0.0/16, ::1, fd00::/8";
  // blanks around entries are ignored and an empty list is the empty set. The
  // error names the first entry that is neither an address nor a network.
  static Result<IPNetworks> Parse(std::string_view list);

  // Whether `address` (dotted IPv4 or IPv6 text, no port or zone) lies in one of
  // the networks. An IPv4 address and its IPv4-mapped IPv6 form are the same.
  bool Contains(std::string_view address) const;
  bool empty() const { return nets_.empty(); }

 private:
  struct Net {
    std::array<unsigned char, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    int prefix = 128;
  };
  std::vector<Net> nets_;
};

// IP address text as a proxy writes it (no port, no zone), as 16 bytes with IPv4
// mapped into IPv6; false when the text is no such address.
bool ParseIPAddress(std::string_view text, std::array<unsigned char, 16>& out);

}  // namespace tellovarix
