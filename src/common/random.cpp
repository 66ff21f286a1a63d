/*
 * Draws random bytes from getrandom, retrying on EINTR and on short reads. Alphanumeric maps these
 * bytes to 62 characters by rejection sampling and draws more until the string reaches the
 * requested length.
 */
#include "common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tellovarix::random {

std::string Bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source failed");
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

std::string Alphanumeric(std::size_t length) {
  static constexpr char kAlphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  constexpr unsigned kSize = sizeof(kAlphabet) - 1;  // 62
  // 248 is 4 × 62, so bytes below it cover each character exactly four times; accepting 248 to 255
  // would favour the first 8 characters.
  constexpr unsigned kLimit = 256 - (256 % kSize);   // 248: bytes at or above are rejected
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    // The 8 extra bytes usually cover the rejected ones (each byte has an 8 in 256 chance of
    // rejection); if too few survive, the outer loop draws again for the remainder.
    std::string pool = Bytes(length - out.size() + 8);
    for (unsigned char b : pool) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kSize]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace tellovarix::random
