#include "internal/archives/reader.h"

#include <archive.h>
#include <archive_entry.h>

namespace vexo::archives {

struct Reader::Impl {
  struct archive* a = nullptr;
  ~Impl() {
    if (a != nullptr) archive_read_free(a);
  }
  base::Error Failure() const {
    const char* why = archive_error_string(a);
    return base::Error::New(why ? why : "the archive can't be read");
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

base::Result<Reader> Reader::Open(std::string_view data, Format format) {
  auto impl = std::make_unique<Impl>();
  impl->a = archive_read_new();
  if (impl->a == nullptr) return base::Error::New("the archive can't be read");
  if (format == Format::kZip) {
    // The seekable reader goes by the archive's central directory.
    archive_read_support_format_zip_seekable(impl->a);
  } else {
    archive_read_support_filter_gzip(impl->a);
    archive_read_support_format_tar(impl->a);
    archive_read_support_format_gnutar(impl->a);
  }
  if (archive_read_open_memory(impl->a, data.data(), data.size()) != ARCHIVE_OK) {
    return impl->Failure();
  }
  return Reader(std::move(impl));
}

base::Result<bool> Reader::Next(Entry* entry) {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(impl_->a, &e);
  if (rc == ARCHIVE_EOF) return false;
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return impl_->Failure();
  const char* name = archive_entry_pathname(e);
  entry->name = name != nullptr ? name : "";
  const auto type = archive_entry_filetype(e);
  entry->regular = type == AE_IFREG;
  entry->dir = type == AE_IFDIR;
  return true;
}

base::Result<size_t> Reader::Read(char* buf, size_t n) {
  const la_ssize_t got = archive_read_data(impl_->a, buf, n);
  if (got < 0) return impl_->Failure();
  return static_cast<size_t>(got);
}

}  // namespace vexo::archives
