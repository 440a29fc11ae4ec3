/*
 * Wraps a libarchive read handle behind Reader. NewImpl creates the handle and enables zip or
 * tar/gzip support by Format. Open and OpenFile attach the handle to a memory buffer or a
 * descriptor, and Next and Read then walk the entries in order. Impl owns the handle, so a Reader
 * that fails to open frees it when its unique_ptr goes out of scope. Each library failure becomes
 * an Error that carries libarchive's own message when it has one.
 */
#include "internal/archives/reader.h"

#include <archive.h>
#include <archive_entry.h>

namespace vexo::archives {

struct Reader::Impl {
  struct archive* A = nullptr;
  ~Impl() {
    // The handle is freed whether or not it was ever opened; a moved-from Reader holds no Impl, so
    // nothing runs here for it.
    if (A != nullptr) archive_read_free(A);
  }
  base::Error Failure() const {
    const char* why = archive_error_string(A);
    // archive_error_string may give null when no message was recorded; the fixed text keeps the
    // Error's message non-empty.
    return base::Error::New(why ? why : "the archive can't be read");
  }
};

Reader::Reader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

// A reader that knows the formats of `format`; nothing when the library can't make one.
std::unique_ptr<Reader::Impl> Reader::NewImpl(Format format) {
  auto impl = std::make_unique<Reader::Impl>();
  impl->A = archive_read_new();
  // The Impl is destroyed here with A null, so its destructor skips the free.
  if (impl->A == nullptr) return nullptr;
  if (format == Format::kZip) {
    // The seekable reader goes by the archive's central directory.
    archive_read_support_format_zip_seekable(impl->A);
  } else {
    archive_read_support_filter_gzip(impl->A);
    archive_read_support_format_tar(impl->A);
    archive_read_support_format_gnutar(impl->A);
  }
  return impl;
}

base::Result<Reader> Reader::Open(std::string_view data, Format format) {
  auto impl = NewImpl(format);
  if (impl == nullptr) return base::Error::New("the archive can't be read");
  if (archive_read_open_memory(impl->A, data.data(), data.size()) != ARCHIVE_OK) {
    return impl->Failure();
  }
  return Reader(std::move(impl));
}

base::Result<Reader> Reader::OpenFile(int fd, Format format) {
  // A block of the size tar itself reads in keeps memory small and the calls few.
  constexpr size_t kBlock = 64 * 1024;
  auto impl = NewImpl(format);
  if (impl == nullptr) return base::Error::New("the archive can't be read");
  if (archive_read_open_fd(impl->A, fd, kBlock) != ARCHIVE_OK) return impl->Failure();
  return Reader(std::move(impl));
}

base::Result<bool> Reader::Next(Entry* entry) {
  archive_entry* e = nullptr;
  const int rc = archive_read_next_header(impl_->A, &e);
  if (rc == ARCHIVE_EOF) return false;
  // ARCHIVE_WARN still comes with a usable header, so only worse codes fail.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return impl_->Failure();
  const char* name = archive_entry_pathname(e);
  entry->Name = name != nullptr ? name : "";
  const auto type = archive_entry_filetype(e);
  entry->Regular = type == AE_IFREG;
  entry->Dir = type == AE_IFDIR;
  return true;
}

base::Result<size_t> Reader::Read(char* buf, size_t n) {
  const la_ssize_t got = archive_read_data(impl_->A, buf, n);
  if (got < 0) return impl_->Failure();
  // got is non-negative here, so the cast cannot wrap; 0 marks the end of the entry's data.
  return static_cast<size_t>(got);
}

}  // namespace vexo::archives
