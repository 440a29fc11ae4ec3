// The XREF-XML reader: the compiler's cross-reference of a compiled file, read into references
// and into the list of its source files.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/scratch.h"
#include "internal/worker/session.h"
#include "internal/worker/xref.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vexo::worker::Session session = [] {
    vexo::worker::Session s;
    s.Root = vexo::fuzz::ScratchDir();
    s.Environment = "dev";
    return s;
  }();
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  (void)vexo::worker::ParseXref(session, xml);
  (void)vexo::worker::XrefFiles(session, xml);
  return 0;
}
