// The listener's TLS policy: TLS 1.2 and 1.3 only, four fixed ECDHE+AEAD suites for
// TLS 1.2, the standard suites for TLS 1.3, ALPN that only ever selects http/1.1, and
// the PEM certificate chain and key read once at start. Included only by the
// listener's own files (it pulls in Asio's TLS headers).
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

#include "common/error.h"

namespace tellovarix::server {

// The TLS 1.2 suites in the order the policy lists them (OpenSSL names).
inline constexpr const char* kTLS12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr const char* kTLS13Ciphersuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Builds the server context and loads the certificate chain and key. Errors name the
// file that failed ("open <path>: no such file or directory") or the TLS reason.
Result<std::unique_ptr<boost::asio::ssl::context>> MakeTLSContext(const std::string& cert_file,
                                                                  const std::string& key_file);

}  // namespace tellovarix::server
