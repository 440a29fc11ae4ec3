/*
 * Gathers ABL classes from the .cls files under PROPATH folders inside the project root and from
 * class documentation JSON files, and answers lookups by name. Load either parses every class file
 * at once or, with OnDemand, files each path and documented class under its lowercased unqualified
 * name in waiting_, so that Need parses them the first time that name is asked for. Parses are
 * cached for the whole process, keyed by path and text roots and checked against mtime and size;
 * reflection results have their own cache. Lookups try known classes, then a PROPATH file, then a
 * withheld out-of-project path, then the library, then reflection. The first class added under a
 * name keeps it.
 */
#include "internal/classes/catalog.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/classes/parser.h"
#include "internal/classes/reflection.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::classes {
namespace {

// A file name without its enclosing quotes: a name may come from a define whose value is
// quoted ("adm2/custfields.i").
std::string_view BareName(std::string_view name) {
  // Only a matching pair of quotes is stripped: "\"a/b.i\"" becomes a/b.i, while a lone quote, or
  // a name like 'x" with unmatched quotes, is returned unchanged.
  if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0]) {
    return name.substr(1, name.size() - 2);
  }
  return name;
}

// Turns a qualified class name into its relative path: a.b.C becomes a/b/C, to which callers
// append ".cls".
std::string DotsToSlashes(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '.', '/');
  return out;
}

// A parse outcome, reused only while the file's Mtime and Size both still match. Exactly one of
// Cls or Err is set.
struct Cached {
  std::chrono::system_clock::time_point Mtime;
  int64_t Size = 0;
  std::shared_ptr<const Class> Cls;
  base::Error Err;
  std::vector<std::string> Withheld;  // the notes of includes left unread by the parse
};

// Shared by every catalog in the process; Mu guards Entries because catalogs may parse
// concurrently.
struct ParseCache {
  std::mutex Mu;
  std::map<std::string, Cached> Entries;
};

ParseCache& TheParseCache() {
  static ParseCache cache;
  return cache;
}

// A reflection outcome. Unlike parses, entries are never checked against anything once stored.
struct ReflectResult {
  std::shared_ptr<const Class> Cls;
  base::Error Err;
};

struct ReflectCache {
  std::mutex Mu;
  std::map<std::string, ReflectResult> Entries;
};

ReflectCache& TheReflectCache() {
  static ReflectCache cache;
  return cache;
}

}  // namespace

// Lexical cleaning only, used as the key that stops one file from being loaded twice.
std::string NormalizePath(std::string_view path) { return platform::Clean(path); }

Catalog Load(Options opts) {
  Catalog c(std::move(opts));
  // Spans all PROPATH folders, so overlapping entries such as src and src/a load each file once,
  // through the first folder that reaches it.
  std::set<std::string> seen;
  const std::string& root = c.opts_.Root;
  for (const auto& folder : c.opts_.Propath) {
    // A PROPATH folder outside the root is never walked.
    if (!platform::SamePath(folder, root) && !platform::IsStrictlyUnder(folder, root)) continue;
    std::string top = platform::Clean(folder);
    // A folder whose link leads where no file is read: not even the names of its files reach
    // an answer.
    if (!c.Contains(top)) continue;
    // The function returns no error, so neither does the walk: unreadable folders are passed
    // over, a class file that doesn't parse becomes a problem line.
    (void)platform::WalkDir(top, [&](const platform::DirEntry& e) -> base::Error {
      // Cancellation ends the walk, but its error is discarded: Load returns whatever was gathered
      // before it.
      if (c.opts_.Ctx.Done()) return c.opts_.Ctx.Err();
      if (e.Error) return {};
      if (e.IsDir) {
        // Hidden subfolders are skipped, but not the top folder itself, even if its name starts
        // with a dot.
        if (e.Path != top && e.Name.starts_with('.')) return platform::ErrSkipDir();
        return {};
      }
      if (platform::Extension(e.Name) != ".cls") return {};
      // The walk enters no linked folder, so only a linked file can lead out of the folder.
      if (e.IsSymlink && !c.Contains(e.Path)) return {};
      if (!seen.insert(NormalizePath(e.Path)).second) return {};
      if (c.opts_.OnDemand) {
        c.walked_.push_back(e.Path);
        // The key is the file name minus ".cls", lowercased, so Thing.cls waits under "thing". The
        // extension check above guarantees the four characters exist.
        c.waiting_[base::Lower(e.Name.substr(0, e.Name.size() - 4))].Files.push_back(e.Path);
        return {};
      }
      // A file that fails to parse becomes a "path: error" problem, and the walk goes on.
      auto cls = c.ParseFile(e.Path);
      if (!cls.ok()) {
        c.problems_.push_back(base::Format("%s: %v", c.Display(e.Path), cls.error()));
      } else {
        c.Add(*cls);
      }
      return {};
    });
  }
  std::vector<std::string> text_roots = c.TextRoots();
  for (const auto& doc : c.opts_.Docs) {
    // A file outside TextRoots is not even looked for: whether it is there or not, the problem
    // is the same.
    auto classes = c.Contains(doc) ? ReadJSONDoc(doc, text_roots)
                                   : base::Result<std::vector<Class>>(platform::ErrOutside());
    if (!classes.ok() && classes.error().Is(platform::ErrOutside())) {
      std::string problem = base::Format(
          "%s: not read: a class documentation file outside the project is read only when the "
          "project is trusted or your own configuration sets it in classDocumentation",
          c.Display(doc));
      if (!c.opts_.Remedy.empty()) problem += "; " + c.opts_.Remedy;
      c.problems_.push_back(std::move(problem));
      continue;
    }
    if (!classes.ok()) {
      c.problems_.push_back(base::Format("%s: %v", c.Display(doc), classes.error()));
      continue;
    }
    // Walked class files were added first, so a documented class whose name a .cls file already
    // gave is dropped. With OnDemand, documented classes queue behind the files of their name in
    // the same way.
    for (auto& cls : *classes) {
      if (c.opts_.OnDemand) {
        auto shared = std::make_shared<const Class>(std::move(cls));
        c.docs_.push_back(shared);
        c.waiting_[base::Lower(base::Unqualified(shared->Name))].Docs.push_back(std::move(shared));
        continue;
      }
      if (c.by_name_.count(base::Lower(cls.Name))) continue;
      c.Add(std::make_shared<const Class>(std::move(cls)));
    }
  }
  return c;
}

// Names are compared case-insensitively through the lowercased key.
void Catalog::Add(std::shared_ptr<const Class> c) const {
  std::string key = base::Lower(c->Name);
  if (by_name_.count(key)) return;  // the first class of a name wins
  by_name_[key] = c;
  classes_.push_back(std::move(c));
}

// The waiting entry is taken out before parsing, so each name's files are parsed here at most
// once, even when a parse fails. Files go before documentation, so a class file beats a documented
// class of the same name. The key is the unqualified name: asking for a.Thing loads every waiting
// Thing.cls, whatever its package.
void Catalog::Need(std::string_view name) const {
  if (waiting_.empty()) return;
  // A class file declares the class its name gives: only files of that name may declare it.
  auto it = waiting_.find(base::Lower(base::Unqualified(name)));
  if (it == waiting_.end()) return;
  Waiting w = std::move(it->second);
  waiting_.erase(it);
  for (const std::string& path : w.Files) {
    auto cls = ParseFile(path);
    if (!cls.ok()) {
      problems_.push_back(base::Format("%s: %v", Display(path), cls.error()));
    } else {
      Add(*cls);
    }
  }
  for (auto& doc : w.Docs) Add(std::move(doc));
}

// Answers only from the catalog's own classes (after loading waiting ones); it never reads PROPATH
// files, the library or reflection.
std::shared_ptr<const Class> Catalog::Known(std::string_view name) const {
  Need(name);
  auto it = by_name_.find(base::Lower(name));
  return it == by_name_.end() ? nullptr : it->second;
}

// With OnDemand, every walked file is parsed through the cache without being added, and files that
// fail to parse are left out silently.
std::vector<std::string> Catalog::Names() const {
  std::vector<std::string> out;
  if (!opts_.OnDemand) {
    for (const auto& c : classes_) out.push_back(c->Name);
    return out;
  }
  // Every class in the order a full load adds them, the first of a name only.
  std::set<std::string> seen;
  auto add = [&](const Class& c) {
    if (seen.insert(base::Lower(c.Name)).second) out.push_back(c.Name);
  };
  for (const std::string& path : walked_) {
    if (auto cls = ParseFile(path); cls.ok()) add(**cls);
  }
  for (const auto& doc : docs_) add(*doc);
  return out;
}

// The cache key is the path followed by each text root, each after a NUL byte, as in
// "/p/src/A.cls\0/p". On a hit, the withheld notes recorded by that parse are replayed, so this
// catalog reports them as a fresh parse would. Stat and read errors are returned without being
// cached; parse errors are cached like successes.
base::Result<std::shared_ptr<const Class>> Catalog::ParseFile(const std::string& path) const {
  auto info = platform::Stat(path);
  if (!info.ok()) return info.error();
  ParseCache& cache = TheParseCache();
  // A parse depends on which include files it could read: catalogs that read from other folders
  // don't share it.
  std::string key = path;
  for (const auto& r : TextRoots()) key += '\0' + r;
  {
    std::lock_guard lock(cache.Mu);
    auto it = cache.Entries.find(key);
    if (it != cache.Entries.end() && it->second.Mtime == info->Mtime &&
        it->second.Size == info->Size) {
      for (const auto& note : it->second.Withheld) NoteWithheld(note);
      if (it->second.Err) return it->second.Err;
      return it->second.Cls;
    }
  }
  auto text = platform::ReadInside(path, TextRoots(), platform::FileKind::kSource);
  if (!text.ok()) return text.error();
  Cached entry{info->Mtime, info->Size, nullptr, {}, {}};
  // parse_notes_ points at this entry during the parse so include notes land in it; the previous
  // pointer is restored after.
  std::vector<std::string>* outer = parse_notes_;
  parse_notes_ = &entry.Withheld;
  auto parsed =
      Parse(*text, [this, &path](const std::string& name) { return ClassInclude(path, name); });
  parse_notes_ = outer;
  if (parsed.ok()) {
    parsed->File = Display(path);
    entry.Cls = std::make_shared<const Class>(std::move(*parsed));
  } else {
    entry.Err = parsed.error();
  }
  {
    std::lock_guard lock(cache.Mu);
    cache.Entries[key] = entry;
  }
  if (entry.Err) return entry.Err;
  return entry.Cls;
}

// Falls back when PROPATH has no such include: the name is tried in the class's folder and its
// non-hidden immediate subfolders, then in each parent up to the root. For /p/src/a/X.cls and
// "x.i" the order is /p/src/a/x.i, /p/src/a/<sub>/x.i, /p/src/x.i, and so on up to /p/x.i.
// Absolute names, and classes outside the root, get no fallback.
abl::ResolvedInclude Catalog::ClassInclude(const std::string& class_file,
                                           const std::string& name) const {
  abl::ResolvedInclude found = IncludeFile(name);
  if (found.Found) return found;
  std::string rel = platform::BackslashesToSlashes(BareName(name));
  if (rel.empty() || platform::IsAbs(rel) || platform::IsForeignAbs(rel)) return {};
  const std::string& root = opts_.Root;
  auto try_file = [&](const std::string& path) -> abl::ResolvedInclude {
    if (!Contains(path) || !platform::FileExists(path)) return {};
    return Included(path);
  };
  std::string dir = platform::Join(class_file, "..");
  while (platform::SamePath(dir, root) || platform::IsStrictlyUnder(dir, root)) {
    if (auto r = try_file(platform::Join(dir, rel)); r.Found) return r;
    std::vector<std::string> subs;
    // Lists the subfolders only; the function returns no error, so neither does the walk.
    (void)platform::WalkDir(dir, [&](const platform::DirEntry& e) -> base::Error {
      if (e.Error || !e.IsDir || e.Path == dir) return {};
      if (!e.Name.starts_with('.')) subs.push_back(e.Path);
      return platform::ErrSkipDir();
    });
    for (const auto& sub : subs) {
      if (auto r = try_file(platform::Join(sub, rel)); r.Found) return r;
    }
    // Stops at the root rather than climbing above it.
    if (platform::SamePath(dir, root)) break;
    dir = platform::Join(dir, "..");
  }
  return {};
}

// Returns the path a name would have under the root that Contains refuses, such as a link leading
// out, or an absolute path outside; returns empty when nothing is withheld. Only the first such
// PROPATH candidate is returned, and the file itself is never checked.
std::string Catalog::Unlooked(std::string_view name) const {
  std::string rel = platform::BackslashesToSlashes(BareName(name));
  if (rel.empty() || platform::IsForeignAbs(rel)) return "";
  if (platform::IsAbs(rel)) return Contains(rel) ? "" : platform::Clean(rel);
  // A PROPATH folder outside the project is passed over without a word: its setting's own
  // warning says why.
  for (const auto& folder : opts_.Propath) {
    std::string candidate = platform::Join(folder, rel);
    if (!opts_.Root.empty() && platform::HasPathPrefix(candidate, opts_.Root) &&
        !Contains(candidate)) {
      return candidate;
    }
  }
  return "";
}

// Resolve runs first, so a withheld note appears only when no allowed file answers the name.
abl::ResolvedInclude Catalog::IncludeFile(const std::string& name) const {
  if (std::string path = Resolve(name); !path.empty()) return Included(path);
  if (std::string out = Unlooked(name); !out.empty()) {
    // Said whether or not a file lies there, which is not looked at.
    std::string shown = Display(out);
    NoteWithheld(base::Format("include file %s not read: %s", shown, WithheldText(shown)));
  }
  return {};
}

abl::ResolvedInclude Catalog::Included(const std::string& path) const {
  return abl::IncludeCache::Resolved(includes_, Display(path), path);
}

// The note always goes into the current parse's list, for cache replay; the catalog keeps each
// distinct text only once.
void Catalog::NoteWithheld(const std::string& note) const {
  if (parse_notes_ != nullptr) parse_notes_->push_back(note);
  if (std::find(withheld_.begin(), withheld_.end(), note) == withheld_.end()) {
    withheld_.push_back(note);
  }
}

std::vector<std::string> Catalog::Withheld() const { return withheld_; }

// Without configured text roots, reading is limited to the project root.
std::vector<std::string> Catalog::TextRoots() const {
  if (!opts_.TextRoots.empty()) return opts_.TextRoots;
  return {opts_.Root};
}

// The first PROPATH folder holding an allowed file wins. Absolute names are checked as they stand,
// and names IsForeignAbs accepts are never resolved.
std::string Catalog::Resolve(std::string_view name) const {
  std::string rel = platform::BackslashesToSlashes(BareName(name));
  if (rel.empty() || platform::IsForeignAbs(rel)) return "";
  // A folder outside TextRoots (a PROPATH entry of an untrusted project's files) is not looked
  // in, so that what lies there, or whether anything does, never shapes an answer.
  if (platform::IsAbs(rel)) {
    return Contains(rel) && platform::FileExists(rel) ? platform::Clean(rel) : "";
  }
  for (const auto& folder : opts_.Propath) {
    std::string candidate = platform::Join(folder, rel);
    if (Contains(candidate) && platform::FileExists(candidate)) return candidate;
  }
  return "";
}

bool Catalog::Contains(std::string_view path) const { return look_->MayLook(path); }

// A path must pass Contains and, when CallerFolders is set, also resolve inside one of them.
bool Catalog::MayName(std::string_view path) const {
  // Nothing past where the catalog may look is resolved: a link that leads there is outside.
  if (!Contains(path)) return false;
  return opts_.CallerFolders.empty() || platform::ResolvesInside(path, opts_.CallerFolders);
}

base::Error Catalog::Outside(std::string_view shown, const std::string& path) const {
  return platform::NotInside(path, shown, "the project",
                             opts_.OutsideNote ? opts_.OutsideNote(path) : "");
}

std::string Catalog::Display(std::string_view path) const {
  if (opts_.Root.empty()) return platform::ToSlash(path);
  return platform::DisplayPath(opts_.Root, path);
}

// Gives the path relative to the first PROPATH folder strictly containing it, with forward
// slashes: folder /p/src and path /p/src/a/b.p give "a/b.p". Empty when no folder contains it.
std::string Catalog::RunName(std::string_view path) const {
  for (const auto& folder : opts_.Propath) {
    if (!platform::IsStrictlyUnder(path, folder)) continue;
    auto rel = platform::Rel(folder, path);
    if (rel.ok()) return platform::BackslashesToSlashes(platform::ToSlash(*rel));
  }
  return "";
}

// Tried at most once: a failure is stored and pushed to problems a single time, and later calls
// return null without retrying.
const Library* Catalog::LibraryClasses() {
  if (!library_tried_) {
    library_tried_ = true;
    if (opts_.Library) {
      auto src = opts_.Library();
      if (!src.ok()) {
        library_problem_ = src.error().message();
      } else {
        auto lib = LoadLibrary(src->Path, src->Label);
        if (!lib.ok()) {
          library_problem_ = lib.error().message();
        } else {
          library_ = *lib;
        }
      }
      if (!library_problem_.empty()) problems_.push_back(library_problem_);
    }
  }
  return library_.get();
}

// The name is trimmed first. An unqualified name matches known classes by their last part, and
// only when none match does it try a PROPATH file, a withheld path, then the library. One match
// answers; several give an error listing them, e.g. "a.Thing, b.Thing". Unqualified names never
// reach reflection. A qualified name tries its PROPATH file, a withheld path, the library, then
// reflection. Classes parsed here are returned but not added to the catalog.
base::Result<std::shared_ptr<const Class>> Catalog::Find(std::string_view raw) {
  std::string name(base::TrimSpace(raw));
  Need(name);
  if (auto it = by_name_.find(base::Lower(name)); it != by_name_.end()) return it->second;
  if (name.find('.') == std::string::npos) {
    std::vector<std::shared_ptr<const Class>> candidates;
    for (const auto& c : classes_) {
      if (base::EqualFold(base::Unqualified(c->Name), name)) candidates.push_back(c);
    }
    if (candidates.empty()) {
      if (std::string path = Resolve(name + ".cls"); !path.empty()) return ParseFile(path);
      if (std::string out = Unlooked(name + ".cls"); !out.empty()) return WithheldClass(name, out);
      if (const Library* lib = LibraryClasses()) {
        for (const auto& c : lib->Classes) {
          if (base::EqualFold(base::Unqualified(c->Name), name)) candidates.push_back(c);
        }
      }
    }
    if (candidates.size() == 1) return candidates.front();
    if (candidates.size() > 1) {
      std::string names;
      for (size_t i = 0; i < candidates.size(); ++i) names += (i ? ", " : "") + candidates[i]->Name;
      return base::Errorf("%q names %d classes: %s", name, candidates.size(), names);
    }
    return base::Errorf("%s: %w", base::Bounded(name), base::ErrClassNotFound());
  }
  if (std::string path = Resolve(DotsToSlashes(name) + ".cls"); !path.empty()) {
    return ParseFile(path);
  }
  if (std::string out = Unlooked(DotsToSlashes(name) + ".cls"); !out.empty()) {
    return WithheldClass(name, out);
  }
  if (const Library* lib = LibraryClasses()) {
    if (auto it = lib->ByName.find(base::Lower(name)); it != lib->ByName.end()) return it->second;
  }
  return Reflect(name);
}

// The error wraps ErrOutside, so callers can tell a withheld class from one that doesn't exist.
base::Error Catalog::WithheldClass(std::string_view name, const std::string& path) const {
  // Whether a file lies where the link leads is not looked at, and not said: neither its text
  // nor what reflection would read of it may reach an answer.
  std::string shown = Display(path);
  return base::Error::Wrap(
      base::Format("%s: PROPATH gives %s, which leads out of the project: not described: %s", name,
                   shown, WithheldText(shown)),
      platform::ErrOutside());
}

std::string Catalog::WithheldText(std::string_view shown) const {
  std::string text = platform::WithheldText(shown);
  if (!opts_.Remedy.empty()) text += "; " + opts_.Remedy;
  return text;
}

// Tries the same sources as Find for a qualified name, but without the withheld check or
// reflection; a parse failure or no match gives nullptr.
std::shared_ptr<const Class> Catalog::Lookup(std::string_view name) {
  Need(name);
  if (auto it = by_name_.find(base::Lower(name)); it != by_name_.end()) return it->second;
  if (std::string path = Resolve(DotsToSlashes(name) + ".cls"); !path.empty()) {
    auto c = ParseFile(path);
    if (c.ok()) return *c;
  }
  if (const Library* lib = LibraryClasses()) {
    if (auto it = lib->ByName.find(base::Lower(name)); it != lib->ByName.end()) return it->second;
  }
  return nullptr;
}

// The cache key is ReflectKey, "|", then the lowercased name. A failed call to opts_.Reflect is
// returned uncached, so a later lookup calls it again; a description that FromReflection rejects
// is cached as not found.
base::Result<std::shared_ptr<const Class>> Catalog::Reflect(std::string_view raw) {
  std::string name(raw);
  if (!opts_.Reflect) {
    return base::Errorf("%s: %w", base::Bounded(name), base::ErrClassNotFound());
  }
  std::string key = opts_.ReflectKey + "|" + base::Lower(name);
  ReflectCache& cache = TheReflectCache();
  {
    std::lock_guard lock(cache.Mu);
    auto it = cache.Entries.find(key);
    if (it != cache.Entries.end()) {
      if (it->second.Err) return it->second.Err;
      return it->second.Cls;
    }
  }
  auto described = opts_.Reflect(name);
  if (!described.ok()) {
    return base::Errorf("%s: %w (describing it through OpenEdge failed: %s)", base::Bounded(name),
                        base::ErrClassNotFound(), base::Bounded(described.error().message()));
  }
  ReflectResult result;
  auto cls = FromReflection(*described);
  if (cls.ok()) {
    result.Cls = std::make_shared<const Class>(std::move(*cls));
  } else {
    // OpenEdge's text names the class as it was asked for.
    result.Err = base::Errorf("%w (OpenEdge reports %s)", base::ErrClassNotFound(),
                              base::Bounded(cls.error().message()));
  }
  {
    std::lock_guard lock(cache.Mu);
    cache.Entries[key] = result;
  }
  if (result.Err) return result.Err;
  return result.Cls;
}

// The generic part from '<' on is kept aside and reattached, and dotted names are returned as they
// are. Single-type imports are tried first, then package imports ending in '.' whose candidate is
// known or has a PROPATH file. With import a.b.List, "List<Foo>" becomes "a.b.List<Foo>". A name
// nothing qualifies is returned unchanged.
std::string Catalog::Qualify(std::string_view name, const std::vector<std::string>& imports) const {
  size_t lt = name.find('<');
  std::string_view base = name.substr(0, lt);
  std::string_view generic = lt == std::string_view::npos ? "" : name.substr(lt);
  if (base.find('.') != std::string_view::npos) return std::string(name);
  for (const auto& imp : imports) {
    if (imp.ends_with('.')) continue;
    if (base::EqualFold(base::Unqualified(imp), base)) return imp + std::string(generic);
  }
  for (const auto& imp : imports) {
    if (!imp.ends_with('.')) continue;
    std::string candidate = imp + std::string(base);
    // Loads any waiting classes of that name, so an on-demand catalog can match the candidate
    // against by_name_.
    Need(candidate);
    if (by_name_.count(base::Lower(candidate)) ||
        !Resolve(DotsToSlashes(candidate) + ".cls").empty()) {
      return candidate + std::string(generic);
    }
  }
  return std::string(name);
}

}  // namespace vexo::classes
