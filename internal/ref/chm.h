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
  std::string Name;      // as stored: pages begin with "/", the container's own streams with "::"
  uint64_t Section = 0;  // 0 plain, 1 LZX-compressed
  uint64_t Offset = 0;   // within the section
  uint64_t Length = 0;
};

/// One CHM file in memory, owned by the caller that opened it. Not safe to share between tasks:
/// reads of compressed entries change the decoding state and its cache without a lock.
///
/// The compressed section is decoded by reset interval, never whole: an entry decodes the
/// intervals it spans, from the reset point at or before its start, and a small cache keeps the
/// last frames decoded, so entries read in the order of Names decode each interval once. A
/// damaged interval loses only the entries that reach into it at or past the damage.
class ChmFile {
 public:
  ChmFile(ChmFile&&) noexcept;
  ChmFile& operator=(ChmFile&&) noexcept;
  ~ChmFile();

  /// The bytes of one entry. The name is matched without regard to ASCII case, with "/" put in
  /// front when it begins neither with "/" nor with "::". The result is a view into this file's
  /// buffers: for an entry of the plain section 0 it holds while this ChmFile lives (moving it
  /// keeps the buffers), for a compressed entry until the next Read.
  /// Errors: "%s: not in the CHM file" and "%s: unknown CHM section %d" (the name as passed),
  /// `base::ErrNotCHM()` for an entry beyond its section; for a compressed entry also the errors
  /// of Decompress about the section's streams, control data and reset table, `base::ErrNotCHM()`
  /// for a reset point beyond the compressed stream and "CHM frame %d: %w" (the interval's first
  /// frame) around a decoding fault, each as "%s: %w" with the file's path when OpenCHM opened
  /// it. Failures are kept: a later read that needs the same streams, or the same damaged frame,
  /// gets the same error at once.
  base::Result<std::string_view> Read(std::string_view name);

  /// The lower-case names of every entry, in the order their bytes lie in the file (section 0,
  /// then the compressed section), so that reading them in this order decodes each interval
  /// once.
  std::vector<std::string> Names() const;

  /// The whole compressed section, decoded afresh into one buffer (Read never does this). Errors:
  /// `base::ErrNotCHM()` for a fault of its streams or reset table, "unsupported LZX parameters
  /// (window %d, reset interval %d)", "CHM frame %d: %w" around a decoding fault, or the error
  /// of reading one of its three streams from section 0.
  base::Result<std::string> Decompress() const;

  /// How many frames of 32,768 bytes of the compressed section were decoded so far by Read,
  /// counting a frame each time it is decoded again: the cost that the cache saves.
  uint64_t FramesDecoded() const;

  /// The whole file as it was read.
  std::string_view Bytes() const { return data_; }

  /// The parsed entries, keyed by lower-case name.
  const std::unordered_map<std::string, ChmEntry>& entries() const { return entries_; }

 private:
  friend base::Result<ChmFile> ParseCHM(std::string data);
  friend base::Result<ChmFile> OpenCHM(const std::string& path);
  ChmFile();

  struct Section1;  // the compressed section's layout, decoder and cache

  base::Result<std::string_view> ReadSection0(std::string_view name) const;
  base::Result<std::string_view> ReadSection1(const ChmEntry& e);
  // The compressed section's three streams, which must lie in section 0.
  base::Error Streams(std::string_view& content, std::string_view& control,
                      std::string_view& table) const;

  // Always at least 88 bytes, so a move of the string keeps its heap buffer and the views.
  std::string data_;
  uint64_t content_off_ = 0;
  std::unordered_map<std::string, ChmEntry> entries_;
  std::unique_ptr<Section1> section1_;  // null until a compressed entry is first read
  base::Error section1_error_;          // set once the section's layout has failed
  std::string path_;                    // the file OpenCHM read; empty after ParseCHM
};

/// Reads the whole file and parses it. A read failure is returned unchanged; a parse failure as
/// "%s: %w" with the path.
base::Result<ChmFile> OpenCHM(const std::string& path);

/// Parses the headers and the directory of a CHM file held in `data`; every structural fault
/// gives `base::ErrNotCHM()`.
base::Result<ChmFile> ParseCHM(std::string data);

}  // namespace vexo::ref
