// The .df reader: a schema dump with its trailer and code page, as a project's schema file or a
// database dump gives it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/schema/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)vexo::schema::Parse(bytes);
  // Half the input as a second dump joined to the first, as hidden tables are.
  std::string merged = vexo::schema::MergeDumps(bytes.substr(0, size / 2), bytes.substr(size / 2));
  (void)vexo::schema::Parse(merged);
  return 0;
}
