#include "server/tls_policy.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/text.h"

namespace tellovarix::server {
namespace {

// Checks that a file can be opened for reading so the error names the file and the
// system's reason, which OpenSSL's own file errors do not.
Status checkReadable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + text::ErrnoText(errno));
  ::close(fd);
  return Status::Ok();
}

// The reason of the most recent OpenSSL error (and clears the queue).
std::string openSSLReason() {
  const char* reason = ERR_reason_error_string(ERR_peek_last_error());
  std::string text = reason ? reason : "unknown error";
  ERR_clear_error();
  return text;
}

// Chooses http/1.1 when the client offers it. A client that offers only other
// protocols (h2) gets no protocol selected rather than a refused handshake; it may
// still speak HTTP/1.1.
int selectALPN(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned int inlen, void*) {
  static constexpr std::string_view kHTTP11 = "http/1.1";
  for (unsigned int i = 0; i < inlen;) {
    unsigned int len = in[i];
    if (i + 1 + len > inlen) break;
    if (std::string_view(reinterpret_cast<const char*>(in + i + 1), len) == kHTTP11) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    i += 1 + len;
  }
  return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

Result<std::unique_ptr<boost::asio::ssl::context>> MakeTLSContext(const std::string& cert_file,
                                                                  const std::string& key_file) {
  namespace ssl = boost::asio::ssl;
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_server);
  SSL_CTX* native = ctx->native_handle();

  // Protocol bounds, suites, curves and options cannot fail with these constant
  // inputs on OpenSSL 3; a failure would mean a broken library, reported as such.
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(native, kTLS12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(native, kTLS13Ciphersuites) != 1 ||
      SSL_CTX_set1_groups_list(native, "X25519:P-256:P-384:P-521") != 1) {
    return Error("tls: failed to set up the TLS policy: " + openSSLReason());
  }
  // The listed order decides among the TLS 1.2 suites; no compression or
  // renegotiation (both old attack surfaces).
  SSL_CTX_set_options(
      native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_alpn_select_cb(native, selectALPN, nullptr);

  if (Status s = checkReadable(cert_file); !s) return s.error();
  if (SSL_CTX_use_certificate_chain_file(native, cert_file.c_str()) != 1) {
    return Error("tls: failed to find a PEM certificate in " + cert_file + ": " + openSSLReason());
  }
  if (Status s = checkReadable(key_file); !s) return s.error();
  if (SSL_CTX_use_PrivateKey_file(native, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    // OpenSSL compares the key with the certificate while loading it.
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return Error("tls: private key does not match public key");
    }
    return Error("tls: failed to find a PEM private key in " + key_file + ": " + openSSLReason());
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return Error("tls: private key does not match public key");
  }
  return ctx;
}

}  // namespace tellovarix::server
