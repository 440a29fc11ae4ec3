/*
 * Takes one named file out of a zip or gzip-compressed tar archive into memory. Extract walks the
 * reader's entries until it finds an exact name match. It then hands a read callback bound to the
 * reader to ReadMax, which accumulates at most one byte beyond the limit to tell an oversized
 * entry from one of exactly the limit.
 */
#include "internal/update/archive.h"

#include <algorithm>
#include <memory>

#include "internal/archives/reader.h"
#include "internal/base/format.h"

namespace vexo::update {

base::Result<std::string> ReadMax(const ReadFunc& read, size_t largest) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    // out.size() never passes largest without an error, so want is at least 1. The loop never asks
    // for more than the one extra byte that proves an overflow.
    size_t want = std::min(sizeof buf, largest + 1 - out.size());
    auto n = read(buf, want);
    if (!n.ok()) return n.error();
    // A zero-byte read ends the data. With largest 5 and "12345", the first read takes 5 bytes and
    // a second read of 1 byte returns 0.
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > largest) {
      return base::Error::New("the executable in the archive is too large");
    }
  }
  return out;
}

base::Result<std::string> Extract(std::string_view data, bool zip, std::string_view name) {
  auto reader =
      archives::Reader::Open(data, zip ? archives::Format::kZip : archives::Format::kTarGz);
  if (!reader.ok()) return reader.error();
  archives::Entry entry;
  while (true) {
    auto more = reader->Next(&entry);
    if (!more.ok()) return more.error();
    if (!*more) break;
    // Only an exact match counts, so "bin/vexo" is never taken for "vexo".
    if (entry.Name.empty() || name != entry.Name) continue;
    // In a tar archive, a link or other non-regular entry with the name is passed over in favour
    // of a later regular one. A zip entry is taken as found.
    if (!zip && !entry.Regular) continue;
    // The callback borrows the reader, which stays alive until ReadMax returns.
    archives::Reader* r = &*reader;
    return ReadMax([r](char* buf, size_t n) { return r->Read(buf, n); }, kMaxExecutable);
  }
  return base::Errorf("the archive has no %s", name);
}

}  // namespace vexo::update
