// Builds tokens by hand, independently of the code under test's signing path.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

#include "api/base64url.h"

namespace tellovarix::api::testing {

inline const EVP_MD* digestNamed(std::string_view alg) {
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return EVP_sha256();
}

// header and claims are JSON texts; the signature is HMAC under `hmac_alg`.
inline std::string MakeToken(std::string_view header, std::string_view claims, std::string_view key,
                             std::string_view hmac_alg = "HS256") {
  std::string signing = Base64URLEncode(header) + "." + Base64URLEncode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(digestNamed(hmac_alg), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signing.data()), signing.size(), mac, &len);
  return signing + "." + Base64URLEncode(std::string_view(reinterpret_cast<char*>(mac), len));
}

inline std::string Header(std::string_view alg) {
  return std::string(R"({"alg":")") + std::string(alg) + R"(","typ":"JWT"})";
}

}  // namespace tellovarix::api::testing
