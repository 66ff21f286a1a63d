/*
 * Issues and checks compact JSON Web Tokens signed with HMAC. IssueToken writes a fixed HS256
 * header and a payload of four claims, Base64URL-encodes each, and signs "header.payload" with the
 * key; VerifyToken splits at exactly two dots, decodes header and claims as JSON objects, takes
 * the digest from the header's alg, recomputes and compares the signature, then checks exp and nbf
 * against the given time before reading user_id, username and role. Both sides sign through the
 * same hmac helper, so a key that issued a token verifies it. Dates and user_id are read as whole
 * integers even when sent as fractional or huge numbers.
 */
#include "api/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <cstdint>
#include <optional>

#include "api/base64url.h"
#include "common/random.h"
#include "json/value.h"
#include "json/writer.h"

namespace tellovarix::api {
namespace {

using std::chrono::system_clock;

const EVP_MD* digestFor(std::string_view alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  // A null digest makes VerifyToken refuse the token before any signature is computed, so an
  // unsigned or public-key token never reaches the comparison.
  return nullptr;  // "none", RS*, PS*, ES*, EdDSA and anything unknown
}

std::optional<std::string> hmac(const EVP_MD* md, std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A zero-length key is legal for HMAC but OpenSSL wants a non-null pointer.
  static const unsigned char kEmpty = 0;
  const void* key_ptr = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  // Fails only when OpenSSL's HMAC does; the result holds the raw digest bytes, 32 for SHA-256.
  if (HMAC(md, key_ptr, static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

// A NumericDate claim as whole seconds: the fraction is dropped, as token libraries
// keep dates at one-second precision. A claim present but not a number is malformed.
struct DateClaim {
  // The flags are exclusive: at most one of malformed and present is set, and an absent claim
  // leaves both false.
  bool malformed = false;
  bool present = false;
  std::int64_t seconds = 0;
};

DateClaim dateClaim(const json::Value& claims, std::string_view key) {
  const json::Value* v = claims.Find(key);
  if (v == nullptr) return {};
  if (!v->IsNumber()) return {.malformed = true};
  // An integer claim is taken as it is; only non-integral or out-of-range numbers reach the double
  // path. Example: 1700000000.9 truncates to 1700000000.
  if (auto exact = v->AsInt64()) return {.present = true, .seconds = *exact};
  double d = std::trunc(v->AsDouble());
  // NaN survives trunc, so it is tested after truncation and counted as malformed rather than
  // cast, which would be undefined.
  if (std::isnan(d)) return {.malformed = true};
  // Far past or future dates saturate; they compare the same as the exact value would.
  if (d >= 9.2e18) return {.present = true, .seconds = INT64_MAX};
  if (d <= -9.2e18) return {.present = true, .seconds = INT64_MIN};
  return {.present = true, .seconds = static_cast<std::int64_t>(d)};
}

// Anything that is not valid Base64URL, not valid JSON or not a JSON object yields nullopt, so the
// caller needs one check.
std::optional<json::Value> decodeObject(std::string_view segment) {
  auto bytes = Base64URLDecode(segment);
  if (!bytes) return std::nullopt;
  auto value = json::Parse(*bytes);
  if (!value.ok() || !value->IsObject()) return std::nullopt;
  return std::move(value).value();
}

// Every refusal carries a short reason after this prefix; the guard answers all of them with the
// same "Invalid token".
Error invalid(std::string_view why) { return Error("invalid token: " + std::string(why)); }

}  // namespace

Clock SystemClock() {
  return [] { return system_clock::now(); };
}

std::string SigningKey(std::string_view configured_secret) {
  if (!configured_secret.empty()) return std::string(configured_secret);
  // Fresh bytes on every call, so SigningKey must be settled once and reused; a second call gives
  // a different key.
  return random::Bytes(32);
}

Result<std::string> IssueToken(const Claims& claims, std::string_view key,
                               system_clock::time_point issued_at) {
  // The issue time is floored to whole seconds before the lifetime is added: issued at 1000.7 s
  // gives exp 87400.
  const std::int64_t exp =
      std::chrono::floor<std::chrono::seconds>(issued_at.time_since_epoch()).count() +
      kTokenLifetime.count();
  json::Writer payload(128);
  payload.BeginObject()
      .Key("exp")
      .Int(exp)
      .Key("role")
      .String(claims.role)
      .Key("user_id")
      .Int(claims.user_id)
      .Key("username")
      .String(claims.username)
      .EndObject();

  // The header is encoded once and shared by every token, since it never varies.
  static const std::string kHeader = Base64URLEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string token = kHeader;
  token += '.';
  token += Base64URLEncode(payload.str());
  // The signature covers the encoded text, header and payload joined by the dot, not the decoded
  // JSON.
  auto signature = hmac(EVP_sha256(), key, token);
  if (!signature) return Error("failed to compute token signature");
  token += '.';
  token += Base64URLEncode(*signature);
  return token;
}

Result<Claims> VerifyToken(std::string_view token, std::string_view key,
                           system_clock::time_point now) {
  const auto dot1 = token.find('.');
  if (dot1 == std::string_view::npos) return invalid("segments");
  const auto dot2 = token.find('.', dot1 + 1);
  // A third dot is refused as well, so there are exactly three segments, any of which may be empty
  // until decoding rejects it.
  if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos) {
    return invalid("segments");
  }
  // Kept as a view of the token as sent, since the signature is checked over these exact bytes and
  // not over a re-encoding.
  const std::string_view signed_part = token.substr(0, dot2);

  auto header = decodeObject(token.substr(0, dot1));
  if (!header) return invalid("header");
  auto claims = decodeObject(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims) return invalid("claims");
  auto signature = Base64URLDecode(token.substr(dot2 + 1));
  if (!signature) return invalid("signature encoding");

  const json::Value* alg = header->Find("alg");
  if (alg == nullptr || !alg->IsString()) return invalid("alg");
  const EVP_MD* md = digestFor(alg->AsString());
  if (md == nullptr) return invalid("alg");
  // The sizes are compared first because CRYPTO_memcmp needs equal lengths; a truncated signature
  // fails here without reading past its end.
  auto expected = hmac(md, key, signed_part);
  if (!expected || expected->size() != signature->size() ||
      CRYPTO_memcmp(expected->data(), signature->data(), expected->size()) != 0) {
    return invalid("signature");
  }

  // Whole seconds of now: for an integer bound E, now < E exactly when floor(now) < E.
  const std::int64_t now_s =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const DateClaim exp = dateClaim(*claims, "exp");
  // A malformed exp refuses the token, while an absent exp admits it; exp equal to now_s is
  // already expired.
  if (exp.malformed || (exp.present && now_s >= exp.seconds)) return invalid("expired");
  const DateClaim nbf = dateClaim(*claims, "nbf");
  if (nbf.malformed || (nbf.present && now_s < nbf.seconds)) return invalid("not yet valid");

  const json::Value* user_id = claims->Find("user_id");
  const json::Value* username = claims->Find("username");
  const json::Value* role = claims->Find("role");
  if (user_id == nullptr || !user_id->IsNumber() || username == nullptr || !username->IsString() ||
      role == nullptr || !role->IsString()) {
    return invalid("claims");
  }
  Claims out;
  // A fractional or large user_id is truncated; values beyond about 9.2e18, and NaN, fail the
  // range test and refuse the token.
  if (auto exact = user_id->AsInt64()) {
    out.user_id = *exact;
  } else {
    double d = std::trunc(user_id->AsDouble());
    if (!(d >= -9.2e18 && d <= 9.2e18)) return invalid("user_id");
    out.user_id = static_cast<std::int64_t>(d);
  }
  out.username = username->AsString();
  out.role = role->AsString();
  // Left empty when exp is absent, which IssuedAt then treats as issued before any cut-off.
  if (exp.present) out.expires_at = exp.seconds;
  return out;
}

}  // namespace tellovarix::api
