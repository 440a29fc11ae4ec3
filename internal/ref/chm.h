// Reading Microsoft Compiled HTML Help (CHM) files: the "ITSF" header, the "ITSP" directory of
// "PMGL" listing chunks, the plain content section 0 and the LZX-compressed section 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"

namespace vexo::ref {

/// One directory entry of a CHM file.
struct ChmEntry {
  std::string name;      // as stored: pages begin with "/", the container's own streams with "::"
  uint64_t section = 0;  // 0 plain, 1 LZX-compressed
  uint64_t offset = 0;   // within the section
  uint64_t length = 0;
};

/// One CHM file in memory, owned by the caller that opened it. Not safe to share between tasks:
/// the first read of a compressed entry fills the decoded section without a lock.
class ChmFile {
 public:
  ChmFile(ChmFile&&) = default;
  ChmFile& operator=(ChmFile&&) = default;

  /// The bytes of one entry. The name is matched without regard to ASCII case, with "/" put in
  /// front when it begins neither with "/" nor with "::". The result is a view into this file's
  /// buffers, valid while this ChmFile lives (moving it keeps the buffers).
  /// Errors: "%s: not in the CHM file" and "%s: unknown CHM section %d" (the name as passed),
  /// `base::ErrNotCHM()` for an entry beyond its section, or the error of Decompress ("%s: %w"
  /// with the file's path when OpenCHM opened it). A failed decompression is kept: every later
  /// read of a compressed entry returns the same error without decoding again.
  base::Result<std::string_view> Read(std::string_view name);

  /// The lower-case names of every entry, in no fixed order.
  std::vector<std::string> Names() const;

  /// The whole compressed section, decoded afresh (Read keeps the first good result). Errors:
  /// `base::ErrNotCHM()` for a fault of its streams or reset table, "unsupported LZX parameters
  /// (window %d, reset interval %d)", "CHM frame %d: %w" around a decoding fault, or the error
  /// of reading one of its three streams from section 0.
  base::Result<std::string> Decompress() const;

  /// The parsed entries, keyed by lower-case name.
  const std::unordered_map<std::string, ChmEntry>& entries() const { return entries_; }

 private:
  friend base::Result<ChmFile> ParseCHM(std::string data);
  friend base::Result<ChmFile> OpenCHM(const std::string& path);
  ChmFile() = default;

  base::Result<std::string_view> ReadSection0(std::string_view name) const;

  // Always at least 88 bytes, so a move of the string keeps its heap buffer and the views.
  std::string data_;
  uint64_t content_off_ = 0;
  std::unordered_map<std::string, ChmEntry> entries_;
  std::unique_ptr<const std::string> section1_;  // null until first decoded
  base::Error section1_error_;                    // set once decoding has failed
  std::string path_;                              // the file OpenCHM read; empty after ParseCHM
};

/// Reads the whole file and parses it. A read failure is returned unchanged; a parse failure as
/// "%s: %w" with the path.
base::Result<ChmFile> OpenCHM(const std::string& path);

/// Parses the headers and the directory of a CHM file held in `data`; every structural fault
/// gives `base::ErrNotCHM()`.
base::Result<ChmFile> ParseCHM(std::string data);

}  // namespace vexo::ref
