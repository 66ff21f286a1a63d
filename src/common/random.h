// Secrets drawn from the operating system's cryptographically secure source.
#pragma once

#include <cstddef>
#include <string>

namespace tellovarix::random {

// `n` bytes from the OS CSPRNG. Throws std::runtime_error if the source fails
// (a fault: no secret may ever be made from weaker randomness).
std::string Bytes(std::size_t n);

// `length` characters drawn independently and uniformly from [a-zA-Z0-9]
// (rejection sampling, so no character is more likely than another).
std::string Alphanumeric(std::size_t length);

}  // namespace tellovarix::random
