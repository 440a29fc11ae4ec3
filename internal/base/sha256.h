// SHA-256 of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::base {

/// The SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);

/// The SHA-256 digest of `data` in lower-case hexadecimal (64 digits).
std::string Sha256Hex(std::string_view data);

}  // namespace vexo::base
