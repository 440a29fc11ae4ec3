// The project's static dependency graph: for every file that a scanned ABL source names (an
// include file, a procedure it runs, a class it uses), the files that name it, with the kinds of
// reference and the first line. Built from the reference scanner over the sources of the PROPATH
// folders inside the project, every name resolved through the PROPATH as the compiler does,
// without OpenEdge. References that resolve to nothing are kept apart so that the queries can
// still answer for a file that was deleted.
//
// Paths compare as the platform compares them (exact bytes here): a file's key is its cleaned
// path. Names written in ABL source may use "\" as a separator; it is read as "/".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/deps/scan.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::deps {

/// What a graph is built over.
struct Options {
  std::string Root;                  ///< the project root, absolute
  std::vector<std::string> Propath;  ///< the PROPATH folders, absolute, in order
  /// Where the graph may look at all (platform::MayLook: worker::TextRoots); empty: everywhere.
  /// A folder or file that leads out of them is neither listed, looked for nor read, so what lies
  /// there, or whether anything does, never shapes an answer.
  std::vector<std::string> Look = {};
};

/// Where a target that a caller names may lie, beyond the project's own tree: the folders a
/// caller's file may lie in, each absolute (the project root and the roots outside it that the
/// user's own configuration file sets; empty: the project root alone), and the note appended to
/// a refusal (naming the outside root that would have held the path and where a user may set
/// it; none: nothing appended).
struct CallerScope {
  std::vector<std::string> Folders;
  std::function<std::string(const std::string& path)> OutsideNote;
  /// Where a look-up may look at all (Options::Look); empty: everywhere.
  std::vector<std::string> Look = {};
};

/// One file that references a target.
struct Edge {
  std::string File;                ///< the referring file's path as found on disk
  std::vector<std::string> Kinds;  ///< distinct reference kinds, in the order first seen
  int Line = 0;                    ///< the first line of those references
};

/// One RUN statement of a caller that runs a given procedure (the fields of its Ref).
struct RunCall {
  int Line = 0;
  std::vector<Arg> Args;
  bool ArgsKnown = false;
  bool InHandle = false;
  bool Conditional = false;
  bool InBranch = false;
  std::string Name;  ///< the target as written
};

/// One dynamic reference whose strings may name a target.
struct DynamicRef {
  std::string File;  ///< as results show paths
  int Line = 0;
  std::string Text;

  bool operator==(const DynamicRef&) const = default;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &DynamicRef::File), Field("line", &DynamicRef::Line),
                      Field("text", &DynamicRef::Text)};
  }
};

/// One source line that names a file or class as a word.
struct Mention {
  std::string File;  ///< as results show paths
  int Line = 0;
  std::string Text;  ///< trimmed; cut at 200 bytes with "…"

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("file", &Mention::File), Field("line", &Mention::Line),
                      Field("text", &Mention::Text)};
  }
};

/// The dependency graph of one project environment. Not safe to share between threads: made by
/// Load, kept while Unchanged (see GraphCache) and used by one task at a time; resolving names
/// writes its resolution cache without a lock (Mentions alone only reads it, from tasks of its
/// own).
class Graph {
 public:
  Graph(Graph&&) = default;
  Graph& operator=(Graph&&) = default;
  Graph(const Graph&) = delete;  // Referrers points into its own edges
  Graph& operator=(const Graph&) = delete;

  /// Builds the graph. Never fails: missing PROPATH folders, unreadable folders and files are
  /// passed over.
  static Graph Load(const Options& opts);
  /// A graph of no files yet, for Locate before LoadToward.
  static Graph Bare(const Options& opts);
  /// Builds, on a Bare graph, what the dependents of `target` (a path Locate gave) need, `depth`
  /// levels deep (0 or less: every level): every file is one of the graph's files as Load makes
  /// them, but only those whose text holds the name of the target or of a file that may depend
  /// on it within those levels, and those that may hold a dynamic reference or include a file the
  /// walk doesn't reach, are scanned. Its files, dynamic references and the referrers of the
  /// target and of every file that depends on it within `depth - 1` levels are those of Load;
  /// references among other files may be missing. Not kept: Unchanged is false.
  void LoadToward(const std::string& target, int depth = 0);

  /// The path and class name (empty unless given as one) of a target the user typed: a path
  /// relative to the root or absolute, a PROPATH-relative name or a class name. The path must
  /// lie, links followed, in one of the scope's folders; a path the graph may not look at
  /// (Options::Look) is refused as outside whatever lies there. Errors: "%s: no such file in the
  /// project or on PROPATH", "%s is outside the project" followed by the scope's note.
  base::Result<std::pair<std::string, std::string>> Locate(const std::string& target,
                                                           const CallerScope& scope = {});
  /// A path as results show it.
  std::string Display(const std::string& path) const;
  /// The number of scanned files.
  size_t Files() const { return order_.size(); }
  /// Whether the graph still holds for the files on disk: no scanned file changed its
  /// modification time or size, and no folder that was listed or looked in for a name gained or
  /// lost an entry since Load. False when a file or folder was changed so shortly before Load that
  /// a change in the same clock tick could have gone unseen. Reads only file metadata.
  bool Unchanged() const;
  const Options& options() const { return opts_; }

  /// The files that reference a target, by File in byte order. For a target that does not
  /// exist, the unresolved references that could have named it.
  std::vector<Edge> Dependents(const std::string& target);
  /// One file that references another, for walks over many files (see Referrers).
  struct Referrer {
    int File = 0;                                     ///< its number (see Id)
    const std::vector<std::string>* Kinds = nullptr;  ///< the graph's own
    int Line = 0;
  };
  /// The number of a scanned file by its key (Normalize): its place in scan order; -1 for a file
  /// that was not scanned.
  int Id(const std::string& key) const;
  /// The path of the scanned file numbered `id`, as found on disk.
  const std::string& PathOf(int id) const { return paths_.at(order_[id]); }
  /// The scanned files whose references resolve to scanned file `id`, in key order: what
  /// Dependents gives for an existing file, by number and without copies.
  const std::vector<Referrer>& Referrers(int id) const { return edges_[static_cast<size_t>(id)]; }
  /// The RUN statements of `caller` that run `target`, in source order.
  std::vector<RunCall> Runs(const std::string& caller, const std::string& target);
  /// The dotted class name of a class file from the first PROPATH folder holding it, or "".
  std::string ClassName(const std::string& path) const;
  /// The dynamic references whose strings name the target (by File, then Line), and the number
  /// of dynamic references in all scanned files.
  std::pair<std::vector<DynamicRef>, int> Possible(const std::string& target,
                                                   const std::string& class_name) const;
  /// The lines of the other scanned files that name the target's base name (or its class name)
  /// as a word, at most `max` of them taken from the files in path order, and the number of
  /// files that have such lines. Reads the files afresh, in parallel.
  std::pair<std::vector<Mention>, int> Mentions(const std::string& target,
                                                const std::string& class_name, int max) const;

 private:
  struct Unresolved {
    int File = 0;  // the referring file's number
    const deps::Ref* Ref = nullptr;
  };
  // Which files a build scans (by key); one it doesn't scan is one of the graph's files, with
  // no references, when it could be read.
  struct Selection {
    std::unordered_set<std::string> Scan, Read;
  };

  // What a file or folder looked like when the graph read it.
  struct Stamp {
    bool Exists = false;
    bool IsDir = false;
    int64_t Size = 0;
    std::chrono::system_clock::time_point Mtime;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const std::string& path);
  static Stamp StampOf(const base::Result<platform::FileInfo>& info);
  void Note(Stamp s);
  void NoteFolder(const std::string& folder);
  bool MayLook(const std::string& path) const;  // Options::Look lets the graph look at it
  bool Exists(const std::string& path);

  Graph() = default;
  std::vector<std::string> Walk();
  // `texts`: what a pass already read of some files (by key), scanned without reading them again.
  struct Text {
    std::string Bytes;
    platform::OpenedFile Read;
    std::shared_ptr<const Scanned> Scan;  // its scan, when the pass made it (Bytes left empty)
  };
  // The scan of `text` keeping only the references that may resolve to files of `stems`.
  static std::shared_ptr<const Scanned> ScanFor(std::string_view text,
                                                const std::unordered_set<std::string>& stems);
  // `stems`: scan only for the references that may resolve to files of those stems (see Link).
  void Build(std::vector<std::string> walked, const Selection* only,
             std::unordered_map<std::string, Text>* texts = nullptr,
             const std::unordered_set<std::string>* stems = nullptr);
  // Links the scanned files' references; with `stems`, only those that may resolve to a file of
  // one of those stems (TargetStem), the others left out.
  void Link(const std::unordered_set<std::string>* stems = nullptr);
  std::string Resolve(const std::string& name);
  std::string ResolveRun(const std::string& name);
  std::string ResolveClass(const std::string& name, const std::vector<std::string>& imports);
  std::string Target(const Ref& r, const std::vector<std::string>& imports);
  std::vector<std::string> Imports(const std::string& key) const;
  bool CouldName(const std::vector<std::string>& imports, const std::string& target_key,
                 const std::string& kind, const std::string& name) const;

  Options opts_;
  std::shared_ptr<const platform::LookCheck> look_;  // opts_.Look resolved
  std::unordered_map<std::string, std::shared_ptr<const Scanned>> files_;
  std::unordered_map<std::string, std::string> paths_;
  std::vector<std::string> order_;
  // What Unchanged compares, by folder: the folder's own stamp when it was listed or looked in
  // for a name, and the stamps of the scanned files in it (checked through one handle on it).
  struct FolderCheck {
    std::string Folder;
    bool Noted = false;
    Graph::Stamp Stamp;
    std::vector<std::string> Names;    // of the scanned files in it
    std::vector<Graph::Stamp> Stamps;  // theirs, index for index
  };
  FolderCheck& CheckOf(const std::string& folder);
  std::vector<FolderCheck> checks_;
  std::unordered_map<std::string, size_t> check_of_;  // a folder's place in checks_
  std::chrono::system_clock::time_point loaded_;      // when Load began
  bool racy_ = false;  // something was changed too near loaded_ to trust its stamp
  std::unordered_map<std::string, std::string> found_;
  // While a build resolves names: the listings of the folders looked in (never kept with the
  // graph, whose later look-ups see the folders as they are then).
  std::unique_ptr<platform::FolderListings> listings_;
  std::unordered_map<std::string, std::vector<std::string>> includes_;
  std::unordered_map<std::string, int> ids_;  // scanned files' keys: their place in order_
  // Every file a reference resolved to, by key: its number, the scanned files' own first.
  std::unordered_map<std::string, int> targets_;
  std::vector<std::vector<Referrer>> edges_;  // by target number, in the referrers' key order
  std::map<uint32_t, std::vector<std::string>> kinds_;  // the lists of kinds edges point to
  std::vector<Unresolved> unresolved_;
  bool partial_ = false;  // made by LoadToward
};

// Path rules of the graph and its queries.

/// The key of a path: the path cleaned.
std::string Normalize(const std::string& path);
/// Whether `path` names an existing file that is not a folder.
bool FileExists(const std::string& path);
/// The base name of a path without its extension, its ASCII letters lower-cased: what a
/// reference that resolves to the file holds in its name.
std::string TargetStem(const std::string& path);
/// A name written in ABL source or typed by a user, with "\" read as a separator.
std::string SourceName(const std::string& name);

/// The first place that holds `name` (SourceName'd): the name itself when absolute, else the
/// first PROPATH folder joined with it, in order; each place is tried with `exists`. "" when none.
std::string FindOnPropath(const std::vector<std::string>& propath, const std::string& name,
                          const std::function<bool(const std::string&)>& exists);

/// What compiling a file reads or looks for on the PROPATH, as far as the texts tell: the file,
/// the include files its text and theirs name, and the class files that their class names (with
/// their USING imports) denote, each name looked for in PROPATH order up to the place that
/// holds it.
struct CompileInputs {
  std::vector<std::string> Read;     ///< the file first, then the files found, each once
  std::vector<std::string> Missing;  ///< the places looked at that held no file, each once
  /// False when that can't be told from the texts: an include name is built from preprocessor
  /// names, or an include file found can't be read (its own includes are unknown).
  bool Known = true;
};
/// The inputs of compiling `file` (absolute) with `propath` (absolute folders); files are read
/// only inside `roots` (ScanFile).
CompileInputs InputsOf(const std::string& file, const std::vector<std::string>& propath,
                       const std::vector<std::string>& roots);

/// The names under which RUN looks a name up: without extension ".p" then ".w", ".r" replaced
/// by ".p" then ".w", any other name itself.
std::vector<std::string> RunNames(const std::string& name);
/// The relative class-file paths a class name may denote through the imports, in order.
std::vector<std::string> ClassFiles(const std::string& name,
                                    const std::vector<std::string>& imports);

}  // namespace vexo::deps
