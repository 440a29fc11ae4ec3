#include "internal/deps/graph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <deque>
#include <span>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/deps/parallel.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"
#include "internal/project/root.h"

namespace vexo::deps {
namespace {

bool KeptExtension(const std::string& path) {
  std::string ext = platform::Extension(path);
  return ext == ".p" || ext == ".w" || ext == ".cls" || ext == ".i";
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The stem of the file a reference may resolve to (TargetStem): that of its name cleaned for an
// include or a RUN (whose names differ from the name only in the extension), the last part of the
// dotted name for a class. "" when that can't be told.
std::string RefStem(std::string_view kind, std::string_view name) {
  if (kind == "include" || kind == "run") {
    return TargetStem(platform::Clean(SourceName(std::string(name))));
  }
  const size_t dot = name.rfind('.');
  return base::Lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// A file system may keep modification times this coarsely (FAT: 2 seconds; others one clock
// tick), so a change this near to a stamp taken may leave the stamp as it was.
constexpr auto kStampGrain = std::chrono::seconds(2);

}  // namespace

std::string Normalize(const std::string& path) { return platform::Clean(path); }

bool FileExists(const std::string& path) {
  return !platform::IsForeignAbs(path) && platform::FileExists(path);
}

std::string SourceName(const std::string& name) { return platform::FromWindowsText(name); }

std::vector<std::string> RunNames(const std::string& name) {
  std::string ext = platform::Extension(name);
  if (ext.empty()) return {name + ".p", name + ".w"};
  if (ext == ".r") {
    std::string stem = platform::WithoutExtension(name);
    return {stem + ".p", stem + ".w"};
  }
  return {name};
}

std::vector<std::string> ClassFiles(const std::string& name,
                                    const std::vector<std::string>& imports) {
  if (name.find_first_of("/\\") != std::string::npos) return {};
  std::vector<std::string> names;
  if (name.find('.') != std::string::npos) {
    names.push_back(name);
  } else {
    std::string lname = base::Lower(name);
    for (const auto& imp : imports) {
      if (EndsWith(imp, ".")) {
        names.push_back(imp + name);
      } else {
        std::string limp = base::Lower(imp);
        if (limp == lname || EndsWith(limp, "." + lname)) names.push_back(imp);
      }
    }
    names.push_back(name);
  }
  for (auto& n : names) {
    std::replace(n.begin(), n.end(), '.', '/');
    n += ".cls";
  }
  return names;
}

Graph::Stamp Graph::StampOf(const base::Result<platform::FileInfo>& info) {
  if (!info.ok() || !info->Exists) return {};
  return {true, info->IsDir, info->IsDir ? 0 : info->Size, info->Mtime};
}

Graph::Stamp Graph::StampOf(const std::string& path) { return StampOf(platform::Stat(path)); }

void Graph::Note(Stamp s) {
  if (s.Exists && s.Mtime + kStampGrain > loaded_) racy_ = true;
}

Graph::FolderCheck& Graph::CheckOf(const std::string& folder) {
  auto [it, added] = check_of_.try_emplace(folder, checks_.size());
  if (added) {
    checks_.emplace_back();
    checks_.back().Folder = folder;
  }
  return checks_[it->second];
}

// A folder whose entries decide the graph: one that was listed, or in which a name was looked up
// (adding or removing an entry changes the folder's modification time; a folder that did not
// exist is noted as missing, so that making it is seen too).
void Graph::NoteFolder(const std::string& folder) {
  FolderCheck& check = CheckOf(folder);
  if (check.Noted) return;
  check.Noted = true;
  check.Stamp = StampOf(folder);
  Note(check.Stamp);
}

bool Graph::MayLook(const std::string& path) const { return !look_ || look_->MayLook(path); }

// FileExists, noting the folder looked in; nothing is looked at where the graph may not look.
bool Graph::Exists(const std::string& path) {
  std::string p = platform::Clean(path);
  if (!MayLook(p)) return false;
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) NoteFolder(slash == 0 ? "/" : p.substr(0, slash));
  if (listings_ && !platform::IsForeignAbs(p)) return listings_->FileExists(p);
  return FileExists(p);
}

bool Graph::Unchanged() const {
  if (racy_ || partial_) return false;
  // One metadata read per file is most of what a repeated query costs on a large project, and a
  // system call is dear on some machines: each folder's files are read through one handle on it,
  // in runs shared by a few threads when there are many, and the first change stops them all.
  constexpr size_t kRun = 256;
  struct Run {
    const FolderCheck* Check;
    size_t Begin, End;
  };
  std::vector<Run> runs;
  size_t files = 0;
  for (const auto& c : checks_) {
    files += c.Names.size();
    size_t b = 0;
    do {
      runs.push_back({&c, b, std::min(c.Names.size(), b + kRun)});
      b += kRun;
    } while (b < c.Names.size());
  }
  std::atomic<bool> changed{false};
  // Threads only pay where there are thousands of files.
  ParallelFor(runs.size(), std::min(runs.size(), PassThreads(files, 1000)), [&](size_t r) {
    if (changed.load(std::memory_order_relaxed)) return;
    const Run& run = runs[r];
    const FolderCheck& c = *run.Check;
    std::span<const std::string> names(c.Names.data() + run.Begin, run.End - run.Begin);
    platform::StatInFolder(c.Folder, names, [&](ptrdiff_t i, const auto& info) {
      bool same = i < 0 ? run.Begin > 0 || !c.Noted || StampOf(info) == c.Stamp
                        : StampOf(info) == c.Stamps[run.Begin + static_cast<size_t>(i)];
      if (!same) changed = true;
      return same && !changed.load(std::memory_order_relaxed);
    });
  });
  return !changed;
}

Graph Graph::Bare(const Options& opts) {
  Graph g;
  g.loaded_ = std::chrono::system_clock::now();
  g.opts_ = opts;
  g.opts_.Root = platform::Clean(opts.Root);
  for (auto& p : g.opts_.Propath) p = platform::Clean(p);
  if (!opts.Look.empty()) g.look_ = std::make_shared<const platform::LookCheck>(opts.Look);
  return g;
}

Graph Graph::Load(const Options& opts) {
  Graph g = Bare(opts);
  g.listings_ = std::make_unique<platform::FolderListings>();
  g.Build(g.Walk(), nullptr);
  g.Link();
  g.listings_.reset();
  return g;
}

// The files of the PROPATH folders inside the root with a kept extension, in walk order.
std::vector<std::string> Graph::Walk() {
  std::vector<std::string> out;
  // A PROPATH folder may lie in another (the project root is often last): each file once.
  std::unordered_set<std::string> listed;
  for (const auto& folder : opts_.Propath) {
    if (!platform::HasPathPrefix(folder, opts_.Root) || !MayLook(folder)) continue;
    NoteFolder(folder);
    auto info = platform::Stat(folder);
    if (!info.ok() || !info->Exists || !info->IsDir) continue;
    (void)platform::WalkDir(folder, [&](const platform::DirEntry& e) -> base::Error {
      if (e.Error) return {};  // unreadable: passed over
      if (e.IsDir) {
        if (e.Path != folder && !e.Name.empty() && e.Name[0] == '.') return platform::ErrSkipDir();
        NoteFolder(Normalize(e.Path));  // before its entries are read
        return {};
      }
      if (e.IsSymlink && !MayLook(e.Path)) return {};  // leads out: not even opened
      if (KeptExtension(e.Name) && listed.insert(Normalize(e.Path)).second) {
        out.push_back(e.Path);
      }
      return {};
    });
  }
  return out;
}

void Graph::Build(std::vector<std::string> queue, const Selection* only,
                  std::unordered_map<std::string, Text>* texts,
                  const std::unordered_set<std::string>* stems) {
  static const auto kNothing = std::make_shared<const Scanned>();
  // The walked files are scanned side by side first (each stamped before its scan: a change
  // after it is seen next time); the include files found on the way are scanned as they come.
  struct Prepared {
    Stamp At;
    std::shared_ptr<const Scanned> Scan;  // none when not scanned or not read
  };
  auto wanted = [&](const std::string& key) { return !only || only->Scan.contains(key); };
  // A linked file of the tree is read only when it leads to a file of the project.
  platform::InsideReader reader({opts_.Root});
  // With `stems`, a scan keeps only the references that may resolve to a file of those stems,
  // and isn't kept in the scan cache, which holds whole scans.
  auto scan = [&](std::string_view text) { return ScanFor(text, *stems); };
  auto prepare = [&](const std::string& path, Prepared& p) {
    const std::string key = Normalize(path);
    if (!wanted(key)) return;
    if (texts != nullptr) {
      if (auto t = texts->find(key); t != texts->end()) {
        p.At = {true, false, t->second.Read.Size, t->second.Read.Mtime};
        p.Scan = t->second.Scan ? t->second.Scan
                 : stems        ? scan(t->second.Bytes)
                                : ScanText(path, t->second.Bytes, t->second.Read);
        t->second.Bytes = std::string();  // scanned: its bytes are no longer needed
        return;
      }
    }
    p.At = StampOf(path);
    if (stems) {
      if (auto text = reader.Read(path, platform::FileKind::kSource); text.ok()) {
        p.Scan = scan(*text);
      }
    } else if (auto scanned = ScanFile(path, reader); scanned.ok()) {
      p.Scan = *scanned;
    }
  };
  std::vector<Prepared> walked(queue.size());
  // Threads only for the files scanned (a build toward a target scans few of those walked).
  std::vector<size_t> scanned;
  for (size_t i = 0; i < queue.size(); ++i) {
    if (!only || wanted(Normalize(queue[i]))) scanned.push_back(i);
  }
  ParallelFor(scanned.size(), PassThreads(scanned.size(), 16),
              [&](size_t k) { prepare(queue[scanned[k]], walked[scanned[k]]); });
  for (size_t i = 0; i < queue.size(); ++i) {
    const std::string path = queue[i];
    std::string key = Normalize(path);
    if (files_.contains(key)) continue;
    Prepared later;  // an include file found on the way
    if (i >= walked.size()) prepare(path, later);
    Prepared& p = i < walked.size() ? walked[i] : later;
    if (!wanted(key)) {
      if (only->Read.contains(key)) {
        files_[key] = kNothing;
        paths_[key] = path;
        order_.push_back(key);
      }
      continue;
    }
    if (!p.Scan) continue;
    Note(p.At);
    std::shared_ptr<const Scanned> scanned = p.Scan;
    files_[key] = scanned;
    paths_[key] = path;
    order_.push_back(key);
    size_t slash = path.rfind('/');
    FolderCheck& check = CheckOf(slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash));
    check.Names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    check.Stamps.push_back(p.At);
    for (const Ref& r : scanned->Refs) {
      if (r.Kind != "include") continue;
      std::string inc = Resolve(r.Name);
      if (inc.empty() || !platform::IsStrictlyUnder(inc, opts_.Root)) continue;
      std::string inc_key = Normalize(inc);
      if (!files_.contains(inc_key)) queue.push_back(inc);
      includes_[inc_key].push_back(key);
    }
  }
}

std::shared_ptr<const Scanned> Graph::ScanFor(std::string_view text,
                                              const std::unordered_set<std::string>& stems) {
  return std::make_shared<const Scanned>(
      Scan(base::StripBOM(text), [&stems](std::string_view kind, std::string_view name) {
        const std::string stem = RefStem(kind, name);
        return stem.empty() || stems.contains(stem);
      }));
}

std::string FindOnPropath(const std::vector<std::string>& propath, const std::string& name,
                          const std::function<bool(const std::string&)>& exists) {
  if (platform::IsForeignAbs(name)) return "";
  if (platform::IsAbs(name)) return exists(name) ? name : "";
  for (const auto& folder : propath) {
    std::string p = platform::Join(folder, name);
    if (exists(p)) return p;
  }
  return "";
}

std::string Graph::Resolve(const std::string& raw) {
  std::string name = SourceName(raw);
  const bool relative = !platform::IsForeignAbs(name) && !platform::IsAbs(name);
  if (relative) {
    if (auto it = found_.find(name); it != found_.end()) return it->second;
  }
  std::string answer =
      FindOnPropath(opts_.Propath, name, [this](const std::string& p) { return Exists(p); });
  if (relative) found_[name] = answer;
  return answer;
}

std::string Graph::ResolveRun(const std::string& name) {
  for (const auto& n : RunNames(name)) {
    std::string p = Resolve(n);
    if (!p.empty()) return p;
  }
  return "";
}

std::string Graph::ResolveClass(const std::string& name, const std::vector<std::string>& imports) {
  for (const auto& n : ClassFiles(name, imports)) {
    std::string p = Resolve(n);
    if (!p.empty()) return p;
  }
  return "";
}

std::string Graph::Target(const Ref& r, const std::vector<std::string>& imports) {
  if (r.Kind == "run") return ResolveRun(r.Name);
  if (r.Kind == "include") return Resolve(r.Name);
  return ResolveClass(r.Name, imports);
}

std::vector<std::string> Graph::Imports(const std::string& key) const {
  std::vector<std::string> out;
  if (auto it = files_.find(key); it != files_.end()) out = it->second->Imports;
  if (auto it = includes_.find(key); it != includes_.end()) {
    for (const auto& includer : it->second) {
      auto f = files_.find(includer);
      if (f != files_.end())
        out.insert(out.end(), f->second->Imports.begin(), f->second->Imports.end());
    }
  }
  return out;
}

namespace {

// The kinds of reference, numbered from 1 in the order of this list; an edge keeps its kinds as
// four bits each, in the order first seen.
constexpr std::array<std::string_view, 8> kKinds = {"include", "run",      "new",        "type",
                                                    "using",   "inherits", "implements", "static"};

uint32_t KindCode(std::string_view kind) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == kind) return static_cast<uint32_t>(i + 1);
  }
  return 0;
}

// A reference's name as the resolution of one file sees it: resolved alike for every file when
// it runs or includes, alike for the files with the same imports when it names a class.
struct NameKey {
  int Group;  // 0: run, 1: include, 2 and up: a class name through imports numbered Group - 2
  std::string_view Name;
  bool operator==(const NameKey&) const = default;
};
struct NameKeyHash {
  size_t operator()(const NameKey& k) const {
    return std::hash<std::string_view>()(k.Name) * 31 + static_cast<size_t>(k.Group);
  }
};

}  // namespace

void Graph::Link(const std::unordered_set<std::string>* stems) {
  // Scanned files are targets by their own numbers; other files get numbers as they are met.
  for (size_t i = 0; i < order_.size(); ++i) ids_.emplace(order_[i], static_cast<int>(i));
  targets_ = ids_;
  struct Open {
    int File = -1;
    uint32_t Kinds = 0;  // four bits a kind
    int Line = 0;
  };
  std::vector<std::vector<Open>> open(order_.size());
  // A name's target number, -1 when it resolves to nothing, kLeftOut when it isn't looked for.
  constexpr int kLeftOut = -2;
  std::unordered_map<NameKey, int, NameKeyHash> resolved;
  std::unordered_map<std::string, int> import_sets;
  for (size_t i = 0; i < order_.size(); ++i) {
    const int file = static_cast<int>(i);
    const std::string& key = order_[i];
    std::vector<std::string> imports = Imports(key);
    std::string joined;
    for (const auto& imp : imports) joined += imp + '\0';
    const int imports_id =
        import_sets.try_emplace(joined, static_cast<int>(import_sets.size())).first->second;
    for (const Ref& r : files_[key]->Refs) {
      const uint32_t code = KindCode(r.Kind);
      const int group = code == 2 ? 0 : code == 1 ? 1 : 2 + imports_id;
      auto [at, added] = resolved.try_emplace(NameKey{group, r.Name}, -1);
      if (added && stems != nullptr) {
        const std::string stem = RefStem(r.Kind, r.Name);
        if (!stem.empty() && !stems->contains(stem)) at->second = kLeftOut;
      }
      if (added && at->second != kLeftOut) {
        std::string target = Target(r, imports);
        if (!target.empty()) {
          auto [t, fresh] = targets_.try_emplace(Normalize(target), static_cast<int>(open.size()));
          if (fresh) open.emplace_back();
          at->second = t->second;
        }
      }
      const int t = at->second;
      if (t == kLeftOut) continue;
      if (t < 0) {
        unresolved_.push_back({file, &r});
        continue;
      }
      if (t == file || code == 0) continue;
      std::vector<Open>& list = open[static_cast<size_t>(t)];
      if (list.empty() || list.back().File != file) list.push_back({file, 0, r.Line});
      Open& e = list.back();
      bool known = false;
      uint32_t n = 0;
      for (uint32_t k = e.Kinds; k != 0; k >>= 4, ++n) known = known || (k & 15) == code;
      if (!known) e.Kinds |= code << (4 * n);
      e.Line = std::min(e.Line, r.Line);
    }
  }
  // Each target's referrers in their keys' order, with their kinds as text.
  std::vector<int> rank(order_.size());
  {
    std::vector<int> by_key(order_.size());
    for (size_t i = 0; i < by_key.size(); ++i) by_key[i] = static_cast<int>(i);
    std::sort(by_key.begin(), by_key.end(), [&](int a, int b) {
      return order_[static_cast<size_t>(a)] < order_[static_cast<size_t>(b)];
    });
    for (size_t i = 0; i < by_key.size(); ++i)
      rank[static_cast<size_t>(by_key[i])] = static_cast<int>(i);
  }
  edges_.resize(open.size());
  for (size_t t = 0; t < open.size(); ++t) {
    std::vector<Open>& list = open[t];
    std::sort(list.begin(), list.end(), [&](const Open& a, const Open& b) {
      return rank[static_cast<size_t>(a.File)] < rank[static_cast<size_t>(b.File)];
    });
    edges_[t].reserve(list.size());
    for (const Open& e : list) {
      auto [kinds, added] = kinds_.try_emplace(e.Kinds);
      if (added) {
        for (uint32_t k = e.Kinds; k != 0; k >>= 4)
          kinds->second.emplace_back(kKinds[(k & 15) - 1]);
      }
      edges_[t].push_back({e.File, &kinds->second, e.Line});
    }
  }
}

std::string Graph::Display(const std::string& path) const {
  return platform::DisplayPath(opts_.Root, path);
}

base::Result<std::pair<std::string, std::string>> Graph::Locate(const std::string& target,
                                                                const CallerScope& scope) {
  std::string name = SourceName(target);
  // A file named through a link to the project is the project's own, as the graph holds it.
  std::string path = platform::IsAbs(name) ? project::UnderRoot(opts_.Root, name)
                                           : platform::Join(opts_.Root, name);
  std::string found, class_name;
  // A name that leads out of where the graph may look, through ".." or a link of the project,
  // is refused as outside, whatever lies there.
  const bool looks = !platform::IsForeignAbs(name) && MayLook(path);
  if (looks && FileExists(path)) {
    found = path;
  } else {
    std::string cls = ResolveClass(name, {});
    if (!cls.empty() && target.find_first_of("/\\") == std::string::npos &&
        !EndsWith(target, ".cls")) {
      found = cls;
      class_name = target;
    } else {
      found = Resolve(name);
      if (found.empty() && !looks && !platform::IsForeignAbs(name)) found = path;
      if (found.empty()) {
        return base::Errorf("%s: no such file in the project or on PROPATH", base::Bounded(target));
      }
    }
  }
  // The same rule as every other command: the project's real tree, and the roots outside it
  // that the user's own configuration file sets, never those of a file in the project.
  const std::vector<std::string> root_only = {opts_.Root};
  if (!MayLook(found) ||
      !platform::ResolvesInside(found, scope.Folders.empty() ? root_only : scope.Folders)) {
    return platform::NotInside(found, target, "the project",
                               scope.OutsideNote ? scope.OutsideNote(found) : "");
  }
  return std::pair{found, class_name};
}

}  // namespace vexo::deps
