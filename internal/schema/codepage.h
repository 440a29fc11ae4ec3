// The code pages a .df text may be written in, and their decoding to UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::schema {

/// Decodes the bytes of a .df body written in `code_page` (the trailer's cpstream value as
/// written: "_" counts as "-", case is ignored) into UTF-8:
///   UTF-8, UTF8: a leading byte-order mark is dropped, each run of invalid bytes becomes U+FFFD;
///   1252, CP1252, WINDOWS-1252: Windows-1252 (its five undefined bytes keep their numbers);
///   ISO8859-1, ISO-8859-1: Latin-1; ISO8859-15, ISO-8859-15: Latin-9;
///   empty, UNDEFINED: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
/// Any other code page fails with "the .df file is in code page %s, which VE-XO can't read: dump
/// it in UTF-8", which wraps ErrUnreadableCodePage() (the caller says what dumps in UTF-8).
base::Result<std::string> DecodeCodePage(std::string_view bytes, std::string_view code_page);

/// The fixed value that the refusal of a code page DecodeCodePage can't read wraps.
const base::Error& ErrUnreadableCodePage();

/// Whether DecodeCodePage gives the bytes back as they are: a code page it reads, and bytes that
/// are valid UTF-8 without a byte-order mark (all ASCII for a single-byte code page).
bool DecodesUnchanged(std::string_view bytes, std::string_view code_page);

}  // namespace vexo::schema
