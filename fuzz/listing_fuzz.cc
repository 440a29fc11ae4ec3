// The compiler's listing: pages of listed lines and the block table, then the lines mapped to
// their include files and the block rows to their files.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/scratch.h"
#include "internal/worker/listing.h"
#include "internal/worker/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vexo::worker::Session session = [] {
    vexo::worker::Session s;
    s.Root = vexo::fuzz::ScratchDir();
    s.Environment = "dev";
    return s;
  }();
  static const std::vector<std::string> sources = {session.Root + "/src/test.p",
                                                   session.Root + "/src/inc/test.i"};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vexo::worker::ParsedListing parsed = vexo::worker::ParseListing(text);
  (void)vexo::worker::ListingBlocks(session, parsed.Rows, sources);
  (void)vexo::worker::ListedLines(session, sources[0], parsed.Lines, sources);
  return 0;
}
