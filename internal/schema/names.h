// Name comparison of schema items: tables, fields, indexes and sequences match without regard to
// case.
#pragma once

#include <string>
#include <string_view>

namespace vexo::schema {

/// The name lower-cased by the Unicode case rule of base::LowerRune, character by character;
/// bytes that are not UTF-8 stay as they are. Safe to call from any thread.
std::string LowerName(std::string_view name);

/// Whether two names are equal without regard to case (as their LowerName forms are).
bool SameName(std::string_view a, std::string_view b);

/// The ASCII upper-case form of a keyword.
std::string UpperKeyword(std::string_view word);

/// Whether `word` equals the upper-case ASCII keyword `upper` without regard to ASCII case.
bool IsKeyword(std::string_view word, std::string_view upper);

}  // namespace vexo::schema
