// Bytes from the cryptographic random source.
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexo::base {

/// `n` random bytes as 2n lower-case hexadecimal digits. Error when the random source fails.
Result<std::string> RandomHex(size_t n);

}  // namespace vexo::base
