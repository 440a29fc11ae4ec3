// Reading .df text into the schema model.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/schema/model.h"

namespace vexo::schema {

/// Reads the bytes of a .df text: its trailer (whose cpstream setting names the code page of the
/// text before it), then the ADD TABLE, ADD FIELD, ADD INDEX and ADD SEQUENCE statements with
/// the property lines the model keeps; other statements are counted in Skipped. Reads no file.
/// Errors: a code page it can't decode, "line %d: unexpected ADD FIELD statement" (fourth token
/// not OF or sixth not AS) and "line %d: unexpected ADD INDEX statement" (fourth token not ON),
/// with the statement's first line. Thread-safe.
base::Result<Database> Parse(std::string_view bytes);

/// Parse of bytes it takes over: the database's raw texts view them, so a text that needs no
/// decoding (UTF-8, or ASCII) is kept without a copy. A .df may be hundreds of megabytes: the
/// context's end stops the reading with the context's error.
base::Result<Database> ParseOwned(std::string bytes,
                                  const base::Context& ctx = base::Context::Background());

/// Joins a second dump of a database (such as the dump of its hidden tables) to a dump: the
/// second dump's statements go before the first dump's trailer, whose byte count is rewritten;
/// the second dump's trailer is dropped. A second dump without statements leaves the first
/// unchanged; a first dump without trailer gets the statements appended.
std::string MergeDumps(std::string_view dump, std::string_view second);

}  // namespace vexo::schema
