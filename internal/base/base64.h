// Base64 (RFC 4648, with padding).
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::base {

std::string Base64Encode(std::string_view data);

/// Decodes standard Base64 with padding; white space is not allowed. Error "illegal base64 data
/// at input byte %d".
Result<std::string> Base64Decode(std::string_view text);

}  // namespace vexo::base
