// The class catalog: the ABL classes, interfaces and enums known for one project environment,
// gathered in this order of precedence: the .cls files under the environment's PROPATH folders
// inside the project, the environment's class documentation files, on first need OpenEdge's
// library classes (the ADE source), and, for a qualified name found nowhere else, a description
// OpenEdge itself gives. Also the look-ups by name, the description, search, call follower and
// documentation writer over those classes, and the PROPATH path helpers.
//
// A catalog is made per call and used by one task at a time (no lock of its own). What is
// expensive is shared by the process, each cache under a lock of its own: parsed class files
// (reused while a file's modification time and size stay the same), parsed libraries, and
// OpenEdge's descriptions per environment and class. Classes it hands out are shared and must
// not be changed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/abl/preprocessor.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/words.h"
#include "internal/classes/describe.h"
#include "internal/classes/follow.h"
#include "internal/classes/jsondoc.h"
#include "internal/classes/library.h"
#include "internal/classes/model.h"
#include "internal/platform/contain.h"

namespace vexo::classes {

/// How a catalog is built.
struct Options {
  std::string Root;                  ///< the project root
  std::vector<std::string> Propath;  ///< the PROPATH as absolute folders, in order
  std::vector<std::string> Docs;     ///< absolute paths of class documentation files
  /// Where OpenEdge's library class source lies; may be empty (no library).
  std::function<base::Result<LibrarySource>()> Library;
  /// Describes one class through OpenEdge (its raw JSON); may be empty.
  std::function<base::Result<std::string>(const std::string& name)> Reflect;
  /// Names the project environment in the process-wide cache of OpenEdge's descriptions.
  std::string ReflectKey;
  /// The folders, absolute, a file that a caller names may lie in: the project root and the
  /// roots outside it that the user's own configuration file sets. Empty: the project and every
  /// PROPATH folder, as for a file that the project's own code names.
  std::vector<std::string> CallerFolders;
  /// The call's context: the walk over the PROPATH folders stops when it ends, leaving the
  /// catalog partial (the caller asks the context).
  base::Context Ctx = base::Context::Background();
  /// What a refusal of a caller's file outside CallerFolders ends with (the outside root that
  /// would have held it and where a user may set it); may be empty.
  std::function<std::string(const std::string& path)> OutsideNote;
  /// The folders and files, absolute, whose text the catalog reads and shows (class files,
  /// include files, documentation files, code): the project, the OpenEdge installation and what
  /// the user's own configuration file adds (worker::TextRoots). A file elsewhere, even one
  /// PROPATH leads to, is not read. Empty: the project root alone.
  std::vector<std::string> TextRoots;
  /// Class files are parsed when a look-up first asks for a name they may declare (one whose
  /// last part is the file's name), not all at load: for describing one class beside however
  /// many others. Classes and Count then hold only the classes looked up so far; Names still
  /// gives them all (parsing every class file).
  bool OnDemand = false;
  /// How a user makes a file outside TextRoots readable (config::Origins::Remedy, naming the
  /// user configuration file), which ends every refusal of one; empty when nothing would.
  std::string Remedy;
  /// How notes and errors name operations and their arguments: in the words of the interface
  /// that prints them.
  base::Words Words = base::kToolWords;
  /// Why no OpenEdge session describes classes for this catalog (the trust gate's refusal, with
  /// the remedy), in a project the user hasn't trusted; empty when one may. Reflect is
  /// then left empty.
  std::string NoOpenEdge;
};

/// Tells whether a full class name is one of OpenEdge's built-in classes.
using BuiltInPredicate = std::function<bool(const std::string& name)>;

/// The classes of one project environment. Not safe to share between threads: it is made for
/// one request and used by that request's thread alone, since Find, Lookup, LibraryClasses and
/// the functions built on them fill its caches without a lock.
class Catalog {
 public:
  /// A catalog that only answers path questions (resolve, include files, display): no class is
  /// loaded. Load makes a full one.
  explicit Catalog(Options opts) : opts_(std::move(opts)) {}

  /// A class by name: qualified, or unqualified when one class bears it. Errors: "%q names %d
  /// classes: %s"; "%s: %w" around ErrClassNotFound(); the parse error of a class file found
  /// on PROPATH; "%s: PROPATH gives %s, which leads out of the project: not described: ..."
  /// (wrapping platform::ErrOutside()) for a name that Resolve doesn't find where Unlooked gives
  /// a path, which is neither read nor described through OpenEdge; OpenEdge's failures (wrapping
  /// ErrClassNotFound()). A PROPATH folder outside TextRoots is not looked in (Resolve).
  base::Result<std::shared_ptr<const Class>> Find(std::string_view name);
  /// A class by qualified name from the catalog, a class file on PROPATH or the library; null
  /// when none. Never asks OpenEdge.
  std::shared_ptr<const Class> Lookup(std::string_view name);
  /// A type name as written qualified through the USING names `imports`; unchanged when no
  /// import fits.
  std::string Qualify(std::string_view name, const std::vector<std::string>& imports) const;
  /// The number of project and documentation classes.
  size_t Count() const { return classes_.size(); }
  /// The full names of the project and documentation classes, in list order.
  std::vector<std::string> Names() const;
  /// The problems met while loading (and loading the library).
  const std::vector<std::string>& Problems() const { return problems_; }
  /// Why OpenEdge's library classes aren't available, when loading them was tried and failed
  /// (that problem is among Problems too); empty otherwise.
  const std::string& LibraryProblem() const { return library_problem_; }
  /// The project and documentation classes, in list order.
  const std::vector<std::shared_ptr<const Class>>& Classes() const { return classes_; }
  /// The project or documentation class of a full name (any case), or null.
  std::shared_ptr<const Class> Known(std::string_view name) const;
  const Options& options() const { return opts_; }

  /// An include file found through PROPATH, under its display path; its text is read (through
  /// the catalog's include cache) only when a parse first includes it. One that Resolve doesn't
  /// find where Unlooked gives a path is noted among Withheld.
  abl::ResolvedInclude IncludeFile(const std::string& name) const;
  /// The path a name gives that Resolve doesn't look at, said to be withheld whether or not a
  /// file lies there: an absolute name outside TextRoots, or the first place on PROPATH that
  /// lies in the project but leads out of TextRoots through a link of the project; "" when none.
  std::string Unlooked(std::string_view name) const;
  /// The path of the first existing file a name gives through PROPATH (or itself when
  /// absolute), or "". Enclosing quotes are not part of the name. Only paths that Contains
  /// lets through are looked for.
  std::string Resolve(std::string_view name) const;
  /// Whether a file, with its symbolic links followed, lies in TextRoots without passing
  /// outside them (platform::MayLook): only such files are looked for and read, so that
  /// neither a link in the project nor a PROPATH entry of the project's files can lead
  /// elsewhere, nor tell whether anything lies there.
  bool Contains(std::string_view path) const;
  /// The folders and files whose text the catalog reads (Options::TextRoots, else the root).
  std::vector<std::string> TextRoots() const;
  /// Why include files that the catalog's parses met were not read (each once, in the order
  /// met): their absolute names lie outside TextRoots.
  std::vector<std::string> Withheld() const;
  /// Whether a file that a caller names, with its symbolic links followed, lies in
  /// Options::CallerFolders (when set) without leading out of where Contains lets it look.
  bool MayName(std::string_view path) const;
  /// "%s is outside the project" for the caller's name `shown` of `path`, with OutsideNote.
  base::Error Outside(std::string_view shown, const std::string& path) const;
  /// A path as results show it: relative to the root with "/" when inside it, else the path.
  std::string Display(std::string_view path) const;
  /// The name under which RUN finds a file: relative to the first PROPATH folder holding it.
  std::string RunName(std::string_view path) const;
  /// The library classes, loaded on first use (a failure becomes a problem); null when none.
  const Library* LibraryClasses();

  /// Describes a class: parents qualified, optionally with the members inherited from parent
  /// classes, filtered by member name and kinds; with `page`, only the members of that page,
  /// whose Total it sets. Errors: Find's; NoMember's.
  base::Result<Description> Describe(std::string_view name, std::string_view member,
                                     const std::vector<std::string>& kinds, bool inherited,
                                     MemberPage* page = nullptr);
  /// The classes whose names match `query` and/or that have members named like `member`,
  /// ranked, at most `limit` (20 when below 1), and the number of matches.
  std::pair<std::vector<ClassHit>, int> Search(std::string_view query, std::string_view member,
                                               const std::vector<std::string>& kinds, int limit,
                                               bool with_library);
  /// The close class names and the note for a search that found nothing.
  std::pair<std::vector<std::string>, std::string> EmptySearch(
      std::string_view query, std::string_view member, const std::vector<std::string>& kinds,
      int limit, bool with_library);
  /// The error for a class that isn't known, with close names; Find's error as it is for a
  /// class that is known but withheld. With Options::NoOpenEdge, it says that OpenEdge, which
  /// describes built-in classes, wasn't asked, and why.
  base::Error NotFound(std::string_view name, const base::Error& err) const;
  /// Up to 5 class names of the catalog close to `name`.
  std::vector<std::string> Suggest(std::string_view name) const;

  /// Follows the calls of a routine of a project class down to the programs they run.
  /// `line` 0 follows the whole routine; a line inside it follows the branch that holds it.
  /// Errors: Describe's; "%s has no method %s"; "%s is described from %s: no source to follow".
  base::Result<std::vector<Step>> Follow(std::string_view class_name, std::string_view routine,
                                         int line);

  /// Writes `classes` as one class documentation file into `sink` (in one write), with every
  /// type qualified where it can be. Returns the types it could not qualify; an error of the
  /// sink comes with them.
  std::pair<std::vector<TypeIssue>, base::Error> WriteJSONDoc(
      const std::function<base::Error(std::string_view)>& sink,
      const std::vector<std::shared_ptr<const Class>>& classes, const BuiltInPredicate& builtin);

 private:
  friend Catalog Load(Options opts);
  void Add(std::shared_ptr<const Class> c) const;
  // Options::OnDemand: parses the class files, and adds the documentation classes, that may
  // declare `name`, unless that was done.
  void Need(std::string_view name) const;
  base::Result<std::shared_ptr<const Class>> ParseFile(const std::string& path) const;
  abl::ResolvedInclude ClassInclude(const std::string& class_file, const std::string& name) const;
  // The include file at `path`, which Contains lets through, through the include cache.
  abl::ResolvedInclude Included(const std::string& path) const;
  void NoteWithheld(const std::string& note) const;
  // Find's error for the class `name` whose place on PROPATH, `path`, Unlooked gives.
  base::Error WithheldClass(std::string_view name, const std::string& path) const;
  // Why the text of a file outside TextRoots, `shown`, isn't read, with Options::Remedy.
  std::string WithheldText(std::string_view shown) const;
  base::Result<std::shared_ptr<const Class>> Reflect(std::string_view name);

  Options opts_;
  // Filled at load, or as look-ups need them (Options::OnDemand), hence mutable.
  mutable std::vector<std::shared_ptr<const Class>> classes_;
  mutable std::map<std::string, std::shared_ptr<const Class>> by_name_;
  mutable std::vector<std::string> problems_;
  // Options::OnDemand: the class files and documentation classes not added yet, by the lower-
  // cased last part of the names they may declare; and every class file of the walk and every
  // documentation class, in the order a full load adds them.
  struct Waiting {
    std::vector<std::string> Files;
    std::vector<std::shared_ptr<const Class>> Docs;
  };
  mutable std::unordered_map<std::string, Waiting> waiting_;
  std::vector<std::string> walked_;
  std::vector<std::shared_ptr<const Class>> docs_;
  // Notes of include files left unread; filled by const parses, hence mutable. A parse in
  // progress also keeps its own (for the shared parse cache) in `parse_notes_`.
  mutable std::vector<std::string> withheld_;
  mutable std::vector<std::string>* parse_notes_ = nullptr;
  std::shared_ptr<const Library> library_;
  bool library_tried_ = false;
  std::string library_problem_;
  // Include files lexed once for all the parses of this catalog (and its copies).
  std::shared_ptr<abl::IncludeCache> includes_ = std::make_shared<abl::IncludeCache>(TextRoots());
  // Where Contains lets a look-up look, TextRoots resolved once.
  std::shared_ptr<const platform::LookCheck> look_ =
      std::make_shared<const platform::LookCheck>(TextRoots());
};

/// The catalog of the options: the project's class files, then the documentation files'
/// classes not already known. Never fails: unreadable files become problems.
Catalog Load(Options opts);

/// The cleaned path, the form paths are compared in (exact bytes on this platform).
std::string NormalizePath(std::string_view path);

}  // namespace vexo::classes
