// Containment on the file system: whether a path, with its symbolic links followed, lies in a
// folder, and the one way to read a file that a caller or the project's own content names. Every
// check of a caller's path against the project (or its source, runnable or test roots) goes
// through here, so that a link inside the project can't lead a read, a compile or a write outside
// it; every read of such a file goes through ReadInside (or InsideReader, which answers as it does
// for many files), so that what is read is what was checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"

namespace vexo::platform {

/// Whether a path name holds a NUL or another control character (bytes below 0x20 and 0x7F).
/// Such a name is refused wherever a path is checked: the system would cut it at a NUL after the
/// check, and no project file is named so.
bool HasControlCharacter(std::string_view path);

/// Why no file can have the absolute name `path`, as the system limits names: it holds a control
/// character, an element of it is longer than 255 bytes, or it is longer than 4095 bytes. The
/// error names the path as the caller gave it (`shown`, quoted and shortened as %q shortens) and
/// says what to do; no error for a name a file may have. What a containment check that refused
/// a path asks first, so that such a name isn't called "outside".
base::Error UnusableName(std::string_view path, std::string_view shown);

/// The refusal of a path a caller named (`shown`, as given) that a containment check refused
/// (`path`, absolute, as checked): UnusableName's error when no file can have that name, else
/// "<shown> is outside <where><note>", `shown` shortened as base::Bounded shortens a value.
base::Error NotInside(std::string_view path, std::string_view shown, std::string_view where,
                      std::string_view note = "");

/// The real path of an absolute path, as the system resolves it when opening it: element by
/// element from the left, every symbolic link followed where it stands and ".." taken after the
/// links before it (so "a/link/../b" climbs out of the link's target, not out of "a/link"). The
/// path need not exist, so that a file about to be written can be checked: from the first
/// element that does not exist (or lies under a file) on, the rest is appended as it stands (a
/// dangling link is still followed to where it points). Errors: "%q is not an absolute path",
/// "%q holds a control character: ...", a link loop or a folder that can't be searched (the
/// system's error, naming the path), and "%q climbs out of a folder that does not exist" for a
/// ".." after an element that does not exist or is no folder.
base::Result<std::string> RealPath(std::string_view path);

/// The first element of the absolute `path`, cleaned (Clean), that is a symbolic link, as the
/// path up to and including it ("/a/link" of "/a/link/b"); empty when none is. Only the path's
/// own elements are looked at (lstat), never where a link leads; the look ends at the first
/// element that does not exist or can't be looked at, under which nothing is a link.
std::string LinkOnPath(std::string_view path);

/// Whether the absolute `path`, resolved as RealPath resolves it, reaches `dir` (or a place under
/// it) on its way: the walk ends at the first step that lies in `dir`, before anything there is
/// looked at, so the links inside `dir` never decide; only those on the way to it (a folder of
/// the user's that links into `dir`) are followed. A path that can't be resolved doesn't.
bool LeadsInto(std::string_view path, std::string_view dir);

/// Whether the absolute `path` lies in or under one of `dirs` (the folder itself counts), both
/// taken as RealPath gives them, compared as the platform compares paths. A path or folder that
/// can't be resolved, or is not absolute, is not inside.
bool ResolvesInside(std::string_view path, const std::vector<std::string>& dirs);

/// The same for one folder.
bool ResolvesInside(std::string_view path, std::string_view dir);

/// Whether a reader bound to `roots` (absolute folders and files) may look at the absolute `path`
/// at all: ask whether it exists, open it or list it. The path is resolved as RealPath resolves
/// it, but each step is taken only while it stays in a root or on the way to one (a folder above
/// a root, as written or as it resolves), and the end must lie in a root: a path that leaves
/// them, even to come back through a link elsewhere, is refused at that step, before anything
/// past it is looked at. So the answer for a path outside says nothing of what lies there, not
/// even whether it exists. What vexo's readers of a project's own settings and content ask
/// before they look for a file (a trusted project's readers are bound to "/", which lets every
/// absolute path through). A root that can't be resolved bounds nothing.
bool MayLook(std::string_view path, const std::vector<std::string>& roots);

/// Whether the absolute `path` lies in the folder `dir`: with `follow_links`, wherever its links
/// lead (ResolvesInside), so that a link leaving the folder and coming back is the file it leads
/// to; without, as MayLook tells it from the path's text and its links' text, so that nothing
/// past the folder is looked at. The first for a trusted project's files, the second for an
/// untrusted one's.
bool LiesIn(std::string_view path, std::string_view dir, bool follow_links);

/// MayLook for many paths against the same roots, as a reader's look-ups ask it: the roots are
/// resolved once, so keep one check for one short task. Not changed after it is made: threads
/// may share it.
class LookCheck {
 public:
  explicit LookCheck(const std::vector<std::string>& roots);

  /// MayLook(path, roots).
  bool MayLook(std::string_view path) const;

 private:
  bool everywhere_ = false;        // a root resolves to "/"
  std::vector<std::string> real_;  // the roots as they resolve
  std::vector<std::string> way_;   // the roots as written and as they resolve
};

/// Refuses a write to the absolute `path` that would land in git's own files, as a committed
/// link (AGENTS.md -> .git/config) would lead it: "%s leads into %s, among git's own files: ..."
/// (`shown`, then the real path) when the path, its links followed as RealPath follows them,
/// lies in a folder named ".git" under `root` (or is one); no error otherwise. A path or root
/// that can't be resolved is left to the containment check (ResolvesInside), which refuses it.
base::Error RefuseGitWrite(std::string_view path, std::string_view root, std::string_view shown);

/// ResolvesInside for many paths against the same folders, as a walk of thousands of files asks
/// it: the folders are resolved once, and each clean path's parent folder once, so a path costs
/// one lstat of its last element (a link there is resolved in full, as ResolvesInside would; so
/// is a path that is not clean). The answers hold for the links as they were when each folder
/// was first resolved, so keep one check for one short task. Not safe to share between threads.
class InsideCheck {
 public:
  explicit InsideCheck(const std::vector<std::string>& dirs);

  /// ResolvesInside(path, dirs).
  bool Contains(std::string_view path);

 private:
  std::vector<std::string> dirs_;  // resolved; a folder that can't be resolved holds nothing
  std::unordered_map<std::string, std::optional<std::string>> parents_;  // real path or none
};

/// The kinds of file that a caller or the project's content names, each read up to a limit that
/// fits it: past the limit a read is a clear error rather than a process grown by the file's
/// size (parsing costs several times the bytes read).
enum class FileKind {
  kSource,    ///< ABL source, include and class files, route and template files: 16 MiB
  kSettings,  ///< configuration, state, parameter (.pf), PROPATH and small JSON files: 4 MiB
  kDocs,      ///< class documentation files (JSON): 256 MiB
  kSchema,    ///< schema definitions (.df): 512 MiB
  kArchive,   ///< help containers (.chm) and source archives (.tar.gz): 1 GiB
};

/// The most bytes ReadInside reads of a file of `kind`.
int64_t ReadLimit(FileKind kind);

/// The fixed errors of ReadInside, for callers that word a refusal of their own; test with
/// `err.Is(...)`. Messages: "outside the folders it may be read from", "not a regular file",
/// "larger than its kind of file may be".
const base::Error& ErrOutside();
const base::Error& ErrNotRegular();
const base::Error& ErrTooLarge();

/// What ReadInside opened, beside the bytes: the file's real path, size and modification time as
/// the opened file gives them.
struct OpenedFile {
  std::string RealPath;
  int64_t Size = 0;
  std::chrono::system_clock::time_point Mtime;
};

/// The content of the file `path` names, read only when it lies in one of `roots`: the path is
/// opened once by the system's own rules (links followed where they stand, ".." after them),
/// the opened object's real path is checked against the roots' real paths, and exactly that
/// object is read, with no second look-up by name. Only a regular file is read (a FIFO, device
/// or socket is refused without being opened for reading, so it never blocks), and at most
/// ReadLimit(kind) bytes. `info`, when given, gets what was opened. A relative path or root is
/// taken from the working folder, as the system takes it. Errors: "%q holds a control
/// character: ...", the open's error (wrapping ErrNotExist() for a missing file), "%s is outside
/// %s: ..." (wrapping ErrOutside(); the roots as given), "%s is not a regular file ..."
/// (wrapping ErrNotRegular()), "%s is %d bytes, more than ..." (wrapping ErrTooLarge()) and the
/// read's error.
base::Result<std::string> ReadInside(std::string_view path, const std::vector<std::string>& roots,
                                     FileKind kind, OpenedFile* info = nullptr);

/// ReadInside for a reader that may not even look outside the roots (MayLook): a path that
/// MayLook refuses (a relative one among them) gets ReadInside's refusal of a file outside them
/// (wrapping ErrOutside()) without being opened, so the answer is the same whether anything lies
/// there or not. For paths that a project's own settings and files name.
base::Result<std::string> ReadInsideOnly(std::string_view path,
                                         const std::vector<std::string>& roots, FileKind kind,
                                         OpenedFile* info = nullptr);

/// ReadInside for many files under the same roots, as a pass over a project's thousands of files
/// asks it: the roots are resolved once, and each folder once (held open, its real path checked
/// against the roots), so that a file in a folder inside them is opened relative to the folder's
/// handle, without following a link, and read, in a few system calls. Whatever is not that plain
/// case (a link, a path that isn't absolute and clean, a folder outside the roots, something
/// that is no regular file, an error) goes to ReadInside, which gives its answer and errors. The
/// answers hold for the folders as they were when first opened, so keep one reader for one short
/// task. Safe to share between threads.
class InsideReader {
 public:
  explicit InsideReader(const std::vector<std::string>& roots);
  ~InsideReader();
  InsideReader(const InsideReader&) = delete;
  InsideReader& operator=(const InsideReader&) = delete;

  /// ReadInside(path, roots, kind, info).
  base::Result<std::string> Read(std::string_view path, FileKind kind, OpenedFile* info = nullptr);
  /// The same into `text`, whose memory is reused: a pass that reads thousands of files and
  /// keeps few of them then doesn't take fresh memory for each.
  base::Error ReadInto(std::string_view path, FileKind kind, std::string& text,
                       OpenedFile* info = nullptr);

 private:
  struct Folder;
  std::shared_ptr<const Folder> FolderOf(const std::string& dir);

  std::vector<std::string> roots_;  // as given, for ReadInside
  std::vector<std::string> real_;   // their real paths
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Folder>> folders_;
};

/// ReadInside of a file wherever it lies (its own real path is the one root): for a file the user
/// named, or the system's and vexo's own files, which need no place checked but must still be a
/// regular file of the kind's size.
base::Result<std::string> ReadRegularFile(std::string_view path, FileKind kind,
                                          OpenedFile* info = nullptr);

/// ReadRegularFile handing the content to `fn` piece by piece, from the start to the end, so
/// that a large file is digested without being held whole. The same checks and errors, a file
/// that grows past the kind's limit while it is read included; `info` gets what was opened, as
/// it was before the first read.
base::Error ReadRegularFileInPieces(std::string_view path, FileKind kind,
                                    const std::function<void(std::string_view)>& fn,
                                    OpenedFile* info = nullptr);

/// ReadInside for the first `n` bytes of a file (what fits in `n`, no error for a larger file).
base::Result<std::string> ReadHeadInside(std::string_view path,
                                         const std::vector<std::string>& roots, size_t n);

/// Why a result leaves out the text of `shown` (a file as results show it): it lies outside the
/// folders whose text results show (the project, the OpenEdge installation and the folders the
/// sources that speak for the user set).
std::string WithheldText(std::string_view shown);

}  // namespace vexo::platform
