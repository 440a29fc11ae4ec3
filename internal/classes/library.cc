/*
 * Provides the class library that documentation can draw on: ADE source fetched by release branch
 * into a per-user cache, or a local folder, parsed into classes. ADESource picks the folder or
 * cache archive, refreshing the cache through DownloadADE, which reads the server's archive with
 * ReadSourceArchive and repacks only source files with WriteSourceArchive. LoadLibrary then reads
 * an archive or folder into a name-to-text map and parses each .cls file, resolving includes from
 * that same map. Downloads are serialized by one process-wide mutex, and loaded libraries are kept
 * in a process-wide cache keyed by path.
 */
#include "internal/classes/library.h"

#include <archive.h>
#include <archive_entry.h>

#include <mutex>

#include "internal/archives/reader.h"
#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/classes/parser.h"
#include "internal/httpclient/transport.h"
#include "internal/oe/version.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::classes {
namespace {

// Per-file cap of 16 MiB on text read from an archive; bytes past it are dropped.
constexpr size_t kMaxSourceBytes = 16 << 20;
// The largest archive body accepted from the server: far above a branch's real size.
constexpr int64_t kMaxArchiveBytes = int64_t{1} << 30;
// One limit for the whole download, used for the context and the HTTP transport.
constexpr auto kDownloadLimit = std::chrono::seconds(300);
// A cached archive younger than this is used without a download.
constexpr auto kStaleAfter = std::chrono::hours(24 * 30);

// A member name as a relative "/"-path, or "" when it is empty, absolute or climbs with "..".
std::string CleanRelative(std::string_view name) {
  if (name.empty() || name.front() == '/') return "";
  std::string clean = platform::Clean(name);
  // Cleaning resolves inner ".." first, so "a/../../x" becomes "../x" and is rejected.
  if (clean == "." || clean == ".." || clean.starts_with("../") || clean.front() == '/') return "";
  return clean;
}

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// One process-wide lock, so checking the cache and downloading into it happen for one branch at a
// time.
std::mutex& DownloadMutex() {
  static std::mutex mu;
  return mu;
}

// Fetches the branch archive through places.Get when set, otherwise over HTTP with a body cap. It
// keeps only source files under the archive's top folder, repacks them, and writes the result
// atomically, so a failure at any step leaves an existing cache file as it was.
base::Error DownloadADE(const base::Context& parent, const std::string& branch,
                        const std::string& archive_path, const ADEPlaces& places) {
  auto [ctx, cancel] = base::WithTimeout(parent, kDownloadLimit);
  // The branch is appended to the base with no separator, so the base must end where the branch
  // name starts.
  std::string url = (places.BaseURL.empty() ? kADEArchiveURL : places.BaseURL) + branch;
  base::Result<std::string> body = base::Error();
  if (places.Get) {
    body = places.Get(ctx, url);
  } else {
    httpclient::CurlTransport transport(
        std::chrono::duration_cast<std::chrono::milliseconds>(kDownloadLimit));
    body = transport.Get(ctx, url, kMaxArchiveBytes);
  }
  cancel();
  if (!body.ok()) return body.error();
  auto files = ReadSourceArchive(*body, true);
  if (!files.ok()) return files.error();
  // An archive with no source files counts as a failure, so it never replaces a cache file.
  if (files->empty()) return base::Error::New("no class files in the archive");
  auto packed = WriteSourceArchive(*files);
  if (!packed.ok()) return packed.error();
  // The archive's folder, made before the atomic write into it.
  std::string dir = platform::Join(archive_path, "..");
  if (base::Error err = platform::MakeDirs(dir, 0755)) return err;
  // Written to a fresh temporary name in the folder and renamed over the archive.
  return base::WriteFileAtomic(archive_path, *packed, 0644);
}

}  // namespace

bool IsSource(std::string_view name) {
  std::string ext = platform::Extension(name);
  return ext == ".cls" || ext == ".i";
}

// Builds the branch from the first two numbers: "12.8.3" gives "release-12.8.x", and a single
// number gets ".0" as its second.
base::Result<std::string> ADEBranch(std::string_view version) {
  // The branch names a download and a cache file: only a release's numbers shape them.
  if (!oe::IsRelease(version)) {
    return base::Errorf("no OpenEdge version to choose the ADE source by (got %q)", version);
  }
  std::vector<std::string> parts = base::Split(version, '.');
  return "release-" + parts[0] + "." + (parts.size() > 1 ? parts[1] : "0") + ".x";
}

// A configured folder takes priority and must be an existing directory; no download happens then.
// Otherwise the cache archive for the release branch is used as-is when under 30 days old,
// refreshed when older or absent, and a stale copy is still returned when the refresh fails.
base::Result<LibrarySource> ADESource(const base::Context& ctx, std::string_view version,
                                      const std::string& folder, const ADEPlaces& places) {
  if (!folder.empty()) {
    auto info = platform::Stat(folder);
    if (info.ok() && info->Exists && info->IsDir)
      return LibrarySource{folder, "ADE (" + folder + ")"};
    return base::Errorf("adeSource %s: not a folder", folder);
  }
  auto branch = ADEBranch(version);
  if (!branch.ok()) return branch.error();
  std::string cache = places.CacheDir;
  if (cache.empty()) {
    auto dir = platform::UserCacheDir(platform::ProcessEnviron());
    if (!dir.ok()) return dir.error();
    cache = *dir;
  }
  LibrarySource out{platform::Join({cache, "vexo", "ade", *branch + ".tar.gz"}), "ADE " + *branch};
  // Held across the age check and the download, so concurrent callers wait and then find the fresh
  // file.
  std::lock_guard lock(DownloadMutex());
  auto info = platform::Stat(out.Path);
  bool have = info.ok() && info->Exists && !info->IsDir;
  if (have && std::chrono::system_clock::now() - info->Mtime < kStaleAfter) return out;
  if (base::Error err = DownloadADE(ctx, *branch, out.Path, places)) {
    if (have) return out;
    return base::Errorf("downloading the ADE source (%s): %w; set adeSource to a local clone of %s",
                        *branch, err, kADERepository);
  }
  return out;
}

// Only regular entries that clean to a relative .cls or .i path are kept. With strip_top the first
// path part is removed and entries with no '/' are skipped. A later entry with the same cleaned
// name replaces an earlier one.
base::Result<std::map<std::string, std::string>> ReadSourceArchive(std::string_view bytes,
                                                                   bool strip_top) {
  auto reader = archives::Reader::Open(bytes, archives::Format::kTarGz);
  if (!reader.ok()) return reader.error();
  std::map<std::string, std::string> files;
  archives::Entry entry;
  for (;;) {
    auto more = reader->Next(&entry);
    if (!more.ok()) return more.error();
    if (!*more) break;
    if (!entry.Regular) continue;
    std::string_view name = entry.Name;
    if (strip_top) {
      size_t slash = name.find('/');
      if (slash == std::string_view::npos) continue;
      name = name.substr(slash + 1);
    }
    std::string clean = CleanRelative(name);
    if (clean.empty() || !IsSource(clean)) continue;
    std::string data;
    char buf[64 * 1024];
    for (;;) {
      auto n = reader->Read(buf, sizeof buf);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      // Reading continues to the end of the entry, but once 16 MiB are held room is zero and
      // nothing more is appended.
      size_t room = kMaxSourceBytes - std::min(kMaxSourceBytes, data.size());
      data.append(buf, std::min(room, *n));
    }
    files[clean] = std::move(data);
  }
  return files;
}

// Builds a gzip-compressed tar in memory, appending each block the writer hands over to out.
// Entries are regular files with mode 0644, in map order.
base::Result<std::string> WriteSourceArchive(const std::map<std::string, std::string>& files) {
  std::string out;
  struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
  };
  std::unique_ptr<archive, WriteCloser> a(archive_write_new());
  auto fail = [&]() -> base::Error {
    const char* msg = archive_error_string(a.get());
    return base::Error::New(msg ? msg : "writing the archive failed");
  };
  if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK) {
    return fail();
  }
  auto on_write = [](archive*, void* user, const void* data, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a.get(), &out, nullptr, on_write, nullptr) != ARCHIVE_OK) return fail();
  for (const auto& [name, data] : files) {  // std::map: ascending byte order
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(),
                                                                    archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK) return fail();
    // Empty files get a header only; a short write counts as failure.
    if (!data.empty() && archive_write_data(a.get(), data.data(), data.size()) !=
                             static_cast<la_ssize_t>(data.size())) {
      return fail();
    }
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail();
  return out;
}

// Reads every .cls and .i file under the folder into a map keyed by its "/"-path relative to the
// folder. Hidden folders below the root are skipped.
std::map<std::string, std::string> ReadSourceFolder(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::string root = platform::Clean(folder);
  // The function returns no error, so neither does the walk: what can't be read is passed over.
  (void)platform::WalkDir(root, [&](const platform::DirEntry& e) -> base::Error {
    if (e.Error) return {};
    if (e.IsDir) {
      // The root is kept even if its own name starts with '.'.
      if (e.Path != root && e.Name.starts_with('.')) return platform::ErrSkipDir();
      return {};
    }
    if (!IsSource(e.Name)) return {};
    auto rel = platform::Rel(root, e.Path);
    if (!rel.ok()) return {};
    // A link out of the folder is not followed, nor looked through, and only regular files are
    // read.
    auto text = platform::ReadInsideOnly(e.Path, {root}, platform::FileKind::kSource);
    if (text.ok()) files[platform::ToSlash(*rel)] = std::move(*text);
    return {};
  });
  return files;
}

// Loads are cached for the process by the exact path string; a failed load is not cached and is
// retried next time. The label of the first successful load stays with that path.
base::Result<std::shared_ptr<const Library>> LoadLibrary(const std::string& path,
                                                         const std::string& label) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Library>> cache;
  std::lock_guard lock(mu);  // held for the whole load: concurrent loads wait for the first
  if (auto it = cache.find(path); it != cache.end()) return it->second;

  std::map<std::string, std::string> files;
  if (path.ends_with(".tar.gz")) {
    // The archive path is its own only allowed place.
    auto bytes = platform::ReadInside(path, {path}, platform::FileKind::kArchive);
    if (!bytes.ok()) return bytes.error();
    auto read = ReadSourceArchive(*bytes, false);
    if (!read.ok()) return base::Errorf("%s: %w", path, read.error());
    files = std::move(*read);
  } else {
    files = ReadSourceFolder(path);
  }
  // Includes are searched at the top of the file map, then under each top-level folder in sorted
  // order: "x/y.i" is found as "src/x/y.i" through the root "src/".
  std::vector<std::string> roots = {""};
  for (const auto& [name, _] : files) {
    size_t slash = name.find('/');
    if (slash != std::string::npos) roots.push_back(name.substr(0, slash + 1));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  // Captures files and roots by reference, so it is only valid while this call runs.
  abl::IncludeResolver resolver = [&](const std::string& include) {
    std::string name = include;
    // Backslashes become slashes so Windows-style include paths match the map keys.
    std::replace(name.begin(), name.end(), '\\', '/');
    name = platform::Clean(name);
    for (const auto& root : roots) {
      auto it = files.find(root + name);
      if (it == files.end()) continue;
      // The text stays in `files` for the parses: copied only when a parse first includes it.
      return abl::ResolvedInclude{it->first, true, [&text = it->second](bool comments) {
                                    return abl::LexInclude(text, comments);
                                  }};
    }
    return abl::ResolvedInclude{};
  };
  auto lib = std::make_shared<Library>();
  lib->Label = label;
  for (const auto& [name, text] : files) {
    // Only .cls files become classes; .i files are reached through includes.
    if (platform::Extension(name) != ".cls") continue;
    auto c = Parse(text, resolver);
    // Files that fail to parse or declare no class name are left out without an error.
    if (!c.ok() || c->Name.empty()) continue;
    std::string key = base::Lower(c->Name);
    // Names compare lowercased and files come in sorted path order, so the first path declaring a
    // name wins.
    if (lib->ByName.count(key)) continue;
    c->File = name;
    c->Source = "ade";
    c->Library = label;
    auto shared = std::make_shared<const Class>(std::move(*c));
    lib->ByName[key] = shared;
    lib->Classes.push_back(shared);
  }
  cache[path] = lib;
  return std::shared_ptr<const Library>(lib);
}

}  // namespace vexo::classes
