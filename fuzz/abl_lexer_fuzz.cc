// The ABL lexer in both modes, with and without comment tokens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/abl/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vexo::abl::Lex(text, false);
  (void)vexo::abl::Lex(text, true);
  (void)vexo::abl::LexRaw(text, true);
  return 0;
}
