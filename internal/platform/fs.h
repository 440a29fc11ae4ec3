// Small file-system helpers: read a file, stat it, walk a folder tree, make folders.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal/base/error.h"

namespace vexo::platform {

/// The fixed error wrapped by every error of this file's functions that comes from a missing
/// file or folder; test with `err.Is(ErrNotExist())`. Its message is "file does not exist".
const base::Error& ErrNotExist();

/// The whole content of a file. Errors name the operation and the path, for example
/// `open "x.p": No such file or directory` (which wraps ErrNotExist()) or
/// `read "src": Is a directory`.
base::Result<std::string> ReadFile(const std::string& path);

/// What Stat tells of a path (symlinks followed).
struct FileInfo {
  bool Exists = false;
  bool IsDir = false;
  bool IsRegular = false;  ///< a regular file: no folder, FIFO, device or socket
  int64_t Size = 0;
  std::chrono::system_clock::time_point Mtime;
};

/// The file's information. A missing path (or one under a file) is no error: it gives
/// `exists` false. Other failures, such as a folder that may not be searched, are errors
/// naming the path.
base::Result<FileInfo> Stat(const std::string& path);

/// Whether Stat finds something at the path (a file, a folder, anything); false too when Stat
/// fails, for instance on a folder that may not be searched.
bool Exists(const std::string& path);

/// Whether Stat finds something at the path that is not a folder.
bool FileExists(const std::string& path);

/// Whether Stat finds a folder at the path.
bool DirExists(const std::string& path);

/// Stat for one folder and many names in it, through one handle on the folder: the folder's
/// path is walked once rather than once per name, which counts when thousands of files are
/// checked. `fn` is called first with index -1 and what Stat gives for `folder`, then with each
/// index of `names` (entry names, no separators) and what Stat would give for the folder joined
/// with that name; returning false stops the calls. Errors reach `fn` as Stat gives them.
void StatInFolder(const std::string& folder, std::span<const std::string> names,
                  const std::function<bool(ptrdiff_t, const base::Result<FileInfo>&)>& fn);

/// FileExists for many paths in few folders, as resolving thousands of names along a PROPATH asks
/// it: each folder is listed once, and a name its listing doesn't hold (in any ASCII case) is
/// answered from the listing, without a system call, as is a name it lists as no link once a
/// Stat through the folder has shown that it may be searched; every other path is looked at with
/// Stat, as FileExists does (a link, a folder that can't be listed, a path that isn't absolute
/// and clean). The answers hold for the folders as they were listed, so keep one for one short
/// task. Not safe to share between threads.
class FolderListings {
 public:
  /// FileExists(path).
  bool FileExists(const std::string& path);

 private:
  struct Listing {
    bool Listed = false;                                   // else every name is looked at with Stat
    bool Searched = false;                                 // a Stat through it found a file
    std::unordered_map<std::string, unsigned char> Types;  // by name: its type as listed
    std::unordered_set<std::string> Folded;                // the names, ASCII letters lower-cased
  };
  std::unordered_map<std::string, Listing> listings_;
};

/// One entry met by WalkDir.
struct DirEntry {
  /// The root as given for the root, else the folder's path joined with `name` (cleaned).
  std::string Path;
  /// The last element of the path.
  std::string Name;
  /// A real folder (a symlink to a folder is not one, except when it is the root).
  bool IsDir = false;
  /// The entry is a symbolic link.
  bool IsSymlink = false;
  /// Set when the root could not be stat'ed or a folder could not be read: the function is
  /// then called for it a second time (after the first call, for a folder) with this error.
  base::Error Error;
};

/// The error a WalkDir function returns, for a folder, to skip what the folder holds; for any
/// other entry it is treated as no error.
const base::Error& ErrSkipDir();

/// The function WalkDir calls for each entry: no error goes on, ErrSkipDir() skips a folder's
/// contents, any other error stops the walk and becomes WalkDir's result.
using WalkFunc = std::function<base::Error(const DirEntry&)>;

/// Walks the tree at `root`, calling `fn` for the root and then, depth first, for every entry,
/// the entries of each folder in byte order of their names. The root is followed when it is a
/// symlink to a folder; symlinked folders below it are reported but not entered, so a link
/// cycle can't make the walk endless. Folders that can't be read are reported through
/// `DirEntry::error` and passed over unless the function returns an error for them.
base::Error WalkDir(const std::string& root, const WalkFunc& fn);

/// Makes the folder and every missing parent with the permission bits `mode` (before the
/// umask). An existing folder is no error; an existing file in the way is ("mkdir %q: Not a
/// directory"). A failure removes the folders the call made before it. `made`, when given, gets
/// the outermost folder the call made ("" when all were there), for RemoveMadeDirs.
base::Error MakeDirs(const std::string& path, uint32_t mode = 0755, std::string* made = nullptr);

/// Undoes MakeDirs(path, mode, &made) for a caller whose next step failed: removes `path` and
/// each folder above it up to `made`, while they are empty. Nothing when `made` is empty or is
/// not `path` or a folder above it.
void RemoveMadeDirs(const std::string& path, const std::string& made);

/// The path made absolute against the working folder, cleaned; a relative one stays relative
/// (cleaned) when the working folder can't be had.
std::string Absolute(const std::string& path);

}  // namespace vexo::platform
