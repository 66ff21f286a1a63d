/*
 * Turns passwords into bcrypt text and checks them, through libxcrypt's reentrant crypt_rn.
 * HashPassword refuses input that bcrypt would cut short, then asks for a fresh salt setting and
 * hashes. CheckPassword applies the same input limits and passes the stored hash in as the
 * setting, so its cost and salt are reused. It then compares the result with the stored text in
 * time that depends only on their lengths.
 */
#include "database/password.h"

#include <crypt.h>

#include <memory>

namespace tellovarix::database {
namespace {

constexpr std::size_t kMaxPasswordBytes = 72;
constexpr int kCost = 10;

// Compares without an early exit, so the time taken says nothing about where
// two hashes first differ.
bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only a length mismatch exits early, and bcrypt texts that pass isBcrypt all have 60
  // characters.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool isBcrypt(std::string_view hash) {
  return hash.size() == 60 &&
         (hash.starts_with("$2a$") || hash.starts_with("$2b$") || hash.starts_with("$2y$"));
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return Error("bcrypt: password length exceeds 72 bytes");
  }
  if (password.find('\0') != std::string_view::npos) {
    return Error("bcrypt: password contains a NUL byte");
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // A null random source makes libxcrypt draw the salt from the OS.
  if (crypt_gensalt_rn("$2a$", kCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Error("bcrypt: cannot make a salt");
  }
  // Each call gets its own heap crypt_data as scratch state, so threads can hash at once without
  // sharing it.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* out = crypt_rn(phrase.c_str(), setting, data.get(), sizeof(crypt_data));
  // crypt_rn reports failure either as null or as text starting with '*', which is never a valid
  // hash. Both become an error.
  if (out == nullptr || out[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(out);
}

bool CheckPassword(std::string_view hash, std::string_view password) {
  if (!isBcrypt(hash) || password.size() > kMaxPasswordBytes ||
      password.find('\0') != std::string_view::npos) {
    return false;
  }
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const std::string setting(hash);
  const char* out = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  return out != nullptr && out[0] != '*' && constantTimeEqual(out, hash);
}

}  // namespace tellovarix::database
