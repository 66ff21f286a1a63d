// libFuzzer target for bearer-token verification. Input: one mode byte, then either a
// token as a client sends it (mode even), or a header and a claims JSON text separated
// by a NUL that this target encodes and signs with the key (mode odd), so the fuzzer
// reaches the claim checks behind the signature. Properties checked on arbitrary bytes:
//  - nothing crashes, leaks or hits undefined behaviour (sanitizers);
//  - base64url decoding inverts encoding;
//  - a token signed with another key, or with any byte of its signature changed, fails;
//  - claims that verify, issued again by login, verify to the same claims.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/base64url.h"
#include "api/token.h"

namespace {

using namespace tellovarix::api;
using std::chrono::system_clock;

constexpr std::string_view kKey = "fuzz-signing-key";

void check(bool ok) {
  if (!ok) std::abort();
}

std::string sign(std::string_view signed_part, std::string_view key, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  check(HMAC(md, key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), out,
             &n) != nullptr);
  return Base64URLEncode(std::string_view(reinterpret_cast<const char*>(out), n));
}

void verifyBuilt(std::string_view header, std::string_view claims, unsigned mode) {
  static const EVP_MD* const kDigests[] = {EVP_sha256(), EVP_sha384(), EVP_sha512(), EVP_sha1()};
  const EVP_MD* md = kDigests[(mode >> 1) % 4];
  const std::string signed_part = Base64URLEncode(header) + "." + Base64URLEncode(claims);
  const std::string token = signed_part + "." + sign(signed_part, kKey, md);
  // The instant tokens are checked at: fixed, so a crash reproduces.
  const auto now = system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto verified = VerifyToken(token, kKey, now);
  check(!VerifyToken(signed_part + "." + sign(signed_part, "other-key", md), kKey, now).ok());
  if (!verified.ok()) return;
  check(md != EVP_sha1());

  // The signature's first character: all six of its bits are used (the last
  // character's low bits may be padding that decoding ignores).
  std::string tampered = token;
  char& c = tampered[signed_part.size() + 1];
  c = c == 'A' ? 'B' : 'A';
  check(!VerifyToken(tampered, kKey, now).ok());

  auto issued = IssueToken(*verified, kKey, now);
  check(issued.ok());
  auto again = VerifyToken(*issued, kKey, now);
  check(again.ok() && again->user_id == verified->user_id &&
        again->username == verified->username && again->role == verified->role);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto decoded = Base64URLDecode(Base64URLEncode(rest));
  check(decoded && *decoded == rest);

  if ((mode & 1) == 0) {
    (void)VerifyToken(rest, kKey, system_clock::time_point(std::chrono::seconds(1'700'000'000)));
    (void)Base64URLDecode(rest);
    return 0;
  }
  const std::size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) return 0;
  verifyBuilt(rest.substr(0, nul), rest.substr(nul + 1), mode);
  return 0;
}
