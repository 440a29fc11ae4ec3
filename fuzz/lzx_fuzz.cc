// The LZX decoder on its own. The first byte chooses the window (15 to 21 bits), the next three
// the number of bytes wanted (up to 1 MiB), the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/ref/lzx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  int window_bits = 15 + data[0] % 7;
  size_t wanted = (size_t{data[1]} | size_t{data[2]} << 8 | size_t{data[3]} << 16) & 0xfffff;
  std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  auto out = vexo::ref::LzxDecode(stream, window_bits, wanted);
  if (out.ok() && out->size() != wanted) __builtin_trap();
  return 0;
}
