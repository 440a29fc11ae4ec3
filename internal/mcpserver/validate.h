// Checks a JSON value against the subset of JSON Schema that the tool records produce.
#pragma once

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::mcpserver {

/// Checks `value` against `schema`: "type" (one name or a list), "properties", "required",
/// "additionalProperties" (false or a schema), "items" and "enum". Unknown keywords are ignored.
/// The error names the first problem and where it is ("files[2]: type: got integer, want
/// string").
base::Error Validate(const base::json::Value& schema, const base::json::Value& value);

}  // namespace vexo::mcpserver
