// Trust in a release: the Ed25519 signature of its checksum file and the sums that file lists.
//
// A checksum file ("vexo_<version>_SHA256SUMS") holds lines of a SHA-256 hex digest, white space
// and a file name (which may carry a leading "*"); its signature file holds the 64-byte Ed25519
// signature of the checksum file's exact bytes in standard Base64.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::update {

/// The trusted release keys built into this program: Ed25519 public keys, 32 bytes each in
/// standard Base64.
const std::vector<std::string>& TrustedKeys();

/// No error when one of `keys` signed `sums` with `signature` (plain Ed25519, no pre-hashing).
/// Keys that do not decode to 32 bytes are skipped. Errors: "the SHA256SUMS signature is
/// malformed" (not 64 bytes of Base64, white space around it aside); "SHA256SUMS isn't signed by
/// a trusted release key".
base::Error Verify(std::string_view sums, std::string_view signature,
                   const std::vector<std::string>& keys);

/// The digest listed for `name`: the first line of exactly two fields whose second, less one
/// leading "*", is the name. Errors: "SHA256SUMS: bad sum for %s" (not 64 hex digits);
/// "SHA256SUMS has no %s".
base::Result<std::array<uint8_t, 32>> SumOf(std::string_view sums, std::string_view name);

}  // namespace vexo::update
