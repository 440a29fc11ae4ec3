#include "internal/update/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include "internal/base/format.h"

namespace vexo::update {
namespace {

base::Error ArchiveError(archive* a) {
  const char* why = archive_error_string(a);
  return base::Error::New(why ? why : "the archive can't be read");
}

}  // namespace

base::Result<std::string> ReadMax(const ReadFunc& read, size_t largest) {
  std::string out;
  char buf[64 * 1024];
  while (true) {
    size_t want = std::min(sizeof buf, largest + 1 - out.size());
    auto n = read(buf, want);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.append(buf, *n);
    if (out.size() > largest) {
      return base::Error::New("the executable in the archive is too large");
    }
  }
  return out;
}

base::Result<std::string> Extract(std::string_view data, bool zip, std::string_view name) {
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  if (!a) return base::Error::New("the archive can't be read");
  if (zip) {
    // The seekable reader goes by the archive's central directory.
    archive_read_support_format_zip_seekable(a.get());
  } else {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
  }
  if (archive_read_open_memory(a.get(), data.data(), data.size()) != ARCHIVE_OK) {
    return ArchiveError(a.get());
  }
  while (true) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return ArchiveError(a.get());
    const char* path = archive_entry_pathname(entry);
    if (!path || name != path) continue;
    if (!zip && archive_entry_filetype(entry) != AE_IFREG) continue;
    archive* ar = a.get();
    return ReadMax(
        [ar](char* buf, size_t n) -> base::Result<size_t> {
          la_ssize_t got = archive_read_data(ar, buf, n);
          if (got < 0) return ArchiveError(ar);
          return static_cast<size_t>(got);
        },
        kMaxExecutable);
  }
  return base::Errorf("the archive has no %s", name);
}

}  // namespace vexo::update
