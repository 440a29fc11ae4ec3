/*
 * Packs files into an in-memory gzip-compressed tar stream with libarchive and unpacks such
 * streams into a folder through the archives reader. BuildArchive writes every folder entry before
 * any file entry, then each file's snapshot data, and each compressed block reaches the output
 * string through the Append callback. Both extraction entry points share one loop that cleans each
 * entry's name, skips entries that would land outside the target folder and writes files through
 * atomic files in 64 KiB pieces.
 */
#include "internal/remote/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <memory>
#include <set>

#include "internal/archives/reader.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/platform/contain.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::remote {
namespace {

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Write callback for archive_write_open2: the client data is the output string, and returning n
// reports that every byte was taken.
la_ssize_t Append(archive*, void* out, const void* data, size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), n);
  return static_cast<la_ssize_t>(n);
}

// libarchive may have no message set, so a fixed text is used instead.
base::Error ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return base::Error::New(text != nullptr ? text : "archive error");
}

}  // namespace

base::Result<std::string> BuildArchive(const std::string& root,
                                       const std::vector<std::string>& files) {
  std::string out;
  std::unique_ptr<archive, WriterDeleter> a(archive_write_new());
  // The format and the filter must be set before archive_write_open2. A last block of 1 byte turns
  // off padding, so the output ends where the gzip stream ends.
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &out, nullptr, Append, nullptr, nullptr) != ARCHIVE_OK) {
    return ArchiveError(a.get());
  }

  std::set<std::string> dirs;
  for (const auto& f : files) {
    // Each '/' marks a folder prefix: "a/b/c.txt" adds "a" and "a/b". The set drops duplicates and
    // sorts the names, so a parent always comes before its children.
    for (size_t slash = f.find('/'); slash != std::string::npos; slash = f.find('/', slash + 1)) {
      dirs.insert(f.substr(0, slash));
    }
  }
  // All folder entries share the build time; files keep their own modification times.
  auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  for (const auto& d : dirs) {
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), (d + "/").c_str());
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_entry_set_perm(e.get(), 0700);
    archive_entry_set_mtime(e.get(), now, 0);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      return base::Errorf("%s: %w", d, ArchiveError(a.get()));
    }
  }
  for (const auto& f : files) {
    auto snap = platform::ReadSnapshot(platform::Join(root, f));
    if (!snap.ok()) return base::Errorf("%s: %w", f, snap.error());
    if (!snap->Opened) continue;  // gone since the scan
    std::unique_ptr<archive_entry, EntryDeleter> e(archive_entry_new());
    archive_entry_set_pathname(e.get(), f.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0600);
    archive_entry_set_size(e.get(), snap->Size);
    // The nanosecond time is split into seconds and a remainder: 1500000000 ns gives 1 s and
    // 500000000 ns.
    archive_entry_set_mtime(e.get(), snap->MtimeNs / 1000000000, snap->MtimeNs % 1000000000);
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) {
      return base::Errorf("%s: %w", f, ArchiveError(a.get()));
    }
    size_t done = 0;
    // archive_write_data may take fewer bytes than offered, so the loop resumes at done; a count
    // of zero or less ends with the archive's error.
    while (done < snap->Data.size()) {
      la_ssize_t n =
          archive_write_data(a.get(), snap->Data.data() + done, snap->Data.size() - done);
      if (n <= 0) return base::Errorf("%s: %w", f, ArchiveError(a.get()));
      done += static_cast<size_t>(n);
    }
  }
  // Closing flushes the gzip trailer through Append, so out is complete only after this.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return ArchiveError(a.get());
  return out;
}

namespace {

// Writes the reader's entries under `dir`, each file in chunks through an atomic writer.
base::Error Extract(archives::Reader& reader, const std::string& dir) {
  archives::Entry e;
  for (;;) {
    auto more = reader.Next(&e);
    if (!more.ok()) return more.error();
    // Next gives false at the end of the archive, which ends extraction without an error.
    if (!*more) return {};
    std::string name = platform::Clean(e.Name);
    // The checks run on the cleaned name, the same one that Join places under dir.
    bool outside =
        name == "." || name == ".." || name.rfind("../", 0) == 0 || platform::IsAbs(name);
    if (outside || (!e.Regular && !e.Dir)) continue;  // Next passes over its data
    std::string path = platform::Join(dir, name);
    // A link already in the folder must not lead an entry out of it.
    std::string folder = e.Dir ? path : path.substr(0, path.rfind('/'));
    if (!platform::ResolvesInside(folder, dir)) continue;
    // Folders are created only after the resolve check has passed.
    if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
    if (e.Dir) continue;
    // Replaced whole, like every cache file: an interrupted extract leaves no torn file, and a
    // link already at that place is replaced, not written through. The entry goes to disk in
    // chunks, so a large one costs no more memory than a small one.
    auto file = base::AtomicFile::Create(path, 0644);
    if (!file.ok()) return file.error();
    char buf[64 * 1024];
    for (;;) {
      auto n = reader.Read(buf, sizeof buf);
      if (!n.ok()) return n.error();
      // A read of zero bytes means the entry's data is over.
      if (*n == 0) break;
      if (base::Error err = file->Write(std::string_view(buf, *n))) return err;
    }
    // Only Commit puts the written file in place at path.
    if (base::Error err = file->Commit()) return err;
  }
}

}  // namespace

base::Error ExtractArchive(std::string_view data, const std::string& dir) {
  auto reader = archives::Reader::Open(data, archives::Format::kTarGz);
  if (!reader.ok()) return reader.error();
  return Extract(*reader, dir);
}

base::Error ExtractArchiveFile(int fd, const std::string& dir) {
  auto reader = archives::Reader::OpenFile(fd, archives::Format::kTarGz);
  if (!reader.ok()) return reader.error();
  return Extract(*reader, dir);
}

}  // namespace vexo::remote
