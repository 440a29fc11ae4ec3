// Reading archives held in memory or in a file, entry by entry, over libarchive: the one place
// that reads archives through it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace vexo::archives {

/// The kinds of archive a Reader opens.
enum class Format {
  kTarGz,  ///< a tar archive (POSIX or GNU), gzip-compressed or not
  kZip,    ///< a zip archive, read through its central directory
};

/// One entry's header.
struct Entry {
  std::string Name;  ///< as the archive writes it; empty when it has none
  bool Regular = false;
  bool Dir = false;
};

/// An archive in memory or in a file, read one entry after another. Not safe to share between
/// threads. The bytes given to Open, and the descriptor given to OpenFile, must outlive the
/// reader.
class Reader {
 public:
  /// Opens `data` as an archive of `format`. Error: the library's reason, or "the archive can't
  /// be read".
  static base::Result<Reader> Open(std::string_view data, Format format);
  /// Opens the archive read from the open descriptor `fd`, from its current offset, in blocks,
  /// so that memory stays bounded whatever the archive's size. The descriptor stays open and
  /// the caller's. Only kTarGz streams this way. Errors: as Open.
  static base::Result<Reader> OpenFile(int fd, Format format);

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  /// Moves to the next entry and gives its header; false at the end of the archive. The data of
  /// an entry not read is passed over. Error: the library's reason, or "the archive can't be
  /// read".
  base::Result<bool> Next(Entry* entry);

  /// Up to `n` bytes of the current entry's data into `buf`: how many, 0 at the entry's end.
  /// Error: as Next.
  base::Result<size_t> Read(char* buf, size_t n);

 private:
  struct Impl;
  static std::unique_ptr<Impl> NewImpl(Format format);
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vexo::archives
