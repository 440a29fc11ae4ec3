#include "internal/deps/graph.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <span>
#include <thread>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"

namespace vexo::deps {
namespace {

bool KeptExtension(const std::string& path) {
  std::string ext = platform::Extension(path);
  return ext == ".p" || ext == ".w" || ext == ".cls" || ext == ".i";
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A file system may keep modification times this coarsely (FAT: 2 seconds; others one clock
// tick), so a change this near to a stamp taken may leave the stamp as it was.
constexpr auto kStampGrain = std::chrono::seconds(2);

}  // namespace

std::string Normalize(const std::string& path) { return platform::Clean(path); }

std::string DisplayPath(const std::string& root, const std::string& path) {
  if (platform::IsStrictlyUnder(path, root)) {
    auto rel = platform::Rel(root, path);
    if (rel.ok()) return platform::ToSlash(*rel);
  }
  return platform::ToSlash(path);
}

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

// FileExists, noting the folder looked in.
bool Graph::Exists(const std::string& path) {
  std::string p = platform::Clean(path);
  size_t slash = p.rfind('/');
  if (slash != std::string::npos) NoteFolder(slash == 0 ? "/" : p.substr(0, slash));
  return FileExists(p);
}

bool Graph::Unchanged() const {
  if (racy_) return false;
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
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t r = next++; r < runs.size() && !changed.load(std::memory_order_relaxed);
         r = next++) {
      const Run& run = runs[r];
      const FolderCheck& c = *run.Check;
      std::span<const std::string> names(c.Names.data() + run.Begin, run.End - run.Begin);
      platform::StatInFolder(c.Folder, names, [&](ptrdiff_t i, const auto& info) {
        bool same = i < 0 ? run.Begin > 0 || !c.Noted || StampOf(info) == c.Stamp
                          : StampOf(info) == c.Stamps[run.Begin + static_cast<size_t>(i)];
        if (!same) changed = true;
        return same && !changed.load(std::memory_order_relaxed);
      });
    }
  };
  // Threads only pay where there are thousands of files.
  constexpr size_t kFilesPerThread = 1000;
  constexpr size_t kMaxThreads = 4;
  size_t n = std::min({kMaxThreads, static_cast<size_t>(std::max(1, platform::NumCPU())),
                       runs.size(), files / kFilesPerThread});
  std::vector<std::thread> helpers;
  for (size_t i = 1; i < n; ++i) helpers.emplace_back(work);
  work();
  for (auto& t : helpers) t.join();
  return !changed;
}

Graph Graph::Load(const Options& opts) {
  Graph g;
  g.loaded_ = std::chrono::system_clock::now();
  g.opts_ = opts;
  g.opts_.Root = platform::Clean(opts.Root);
  for (auto& p : g.opts_.Propath) p = platform::Clean(p);
  g.Build();
  g.Link();
  return g;
}

void Graph::Build() {
  std::deque<std::string> queue;
  for (const auto& folder : opts_.Propath) {
    if (!platform::HasPathPrefix(folder, opts_.Root)) continue;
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
      if (KeptExtension(e.Name)) queue.push_back(e.Path);
      return {};
    });
  }
  while (!queue.empty()) {
    std::string path = std::move(queue.front());
    queue.pop_front();
    std::string key = Normalize(path);
    if (files_.contains(key)) continue;
    Stamp stamp = StampOf(path);  // before the scan: a change after it is seen next time
    // A linked file of the tree is read only when it leads to a file of the project.
    auto scanned = ScanFile(path, {opts_.Root});
    if (!scanned.ok()) continue;
    Note(stamp);
    files_[key] = *scanned;
    paths_[key] = path;
    order_.push_back(key);
    size_t slash = path.rfind('/');
    FolderCheck& check = CheckOf(slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash));
    check.Names.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
    check.Stamps.push_back(stamp);
    for (const Ref& r : (*scanned)->Refs) {
      if (r.Kind != "include") continue;
      std::string inc = Resolve(r.Name);
      if (inc.empty() || !platform::IsStrictlyUnder(inc, opts_.Root)) continue;
      std::string inc_key = Normalize(inc);
      if (!files_.contains(inc_key)) queue.push_back(inc);
      includes_[inc_key].push_back(key);
    }
  }
}

std::string Graph::Resolve(const std::string& raw) {
  std::string name = SourceName(raw);
  if (platform::IsForeignAbs(name)) return "";
  if (platform::IsAbs(name)) return Exists(name) ? name : "";
  auto it = found_.find(name);
  if (it != found_.end()) return it->second;
  std::string answer;
  for (const auto& folder : opts_.Propath) {
    std::string p = platform::Join(folder, name);
    if (Exists(p)) {
      answer = p;
      break;
    }
  }
  found_[name] = answer;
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

void Graph::Link() {
  for (const auto& key : order_) {
    std::vector<std::string> imports = Imports(key);
    for (const Ref& r : files_[key]->Refs) {
      std::string target = Target(r, imports);
      if (target.empty()) {
        unresolved_.push_back({key, &r});
        continue;
      }
      std::string tkey = Normalize(target);
      if (tkey == key) continue;
      auto& by_file = edges_[tkey];
      auto [it, added] = by_file.try_emplace(key);
      RefEdge& e = it->second;
      if (added) e.Line = r.Line;
      if (std::find(e.Kinds.begin(), e.Kinds.end(), r.Kind) == e.Kinds.end()) {
        e.Kinds.push_back(r.Kind);
      }
      e.Line = std::min(e.Line, r.Line);
    }
  }
  // The same edges by number, for walks that meet every reference of many files.
  for (size_t i = 0; i < order_.size(); ++i) ids_.emplace(order_[i], static_cast<int>(i));
  referrers_.resize(order_.size());
  for (const auto& [target, by_file] : edges_) {
    auto id = ids_.find(target);
    if (id == ids_.end()) continue;
    auto& list = referrers_[id->second];
    list.reserve(by_file.size());
    for (const auto& [file, e] : by_file) list.push_back({ids_.at(file), &e.Kinds, e.Line});
  }
}

std::string Graph::Display(const std::string& path) const { return DisplayPath(opts_.Root, path); }

base::Result<std::pair<std::string, std::string>> Graph::Locate(const std::string& target,
                                                                const CallerScope& scope) {
  std::string name = SourceName(target);
  std::string path = platform::IsAbs(name) ? name : platform::Join(opts_.Root, name);
  std::string found, class_name;
  if (!platform::IsForeignAbs(name) && FileExists(path)) {
    found = path;
  } else {
    std::string cls = ResolveClass(name, {});
    if (!cls.empty() && target.find_first_of("/\\") == std::string::npos &&
        !EndsWith(target, ".cls")) {
      found = cls;
      class_name = target;
    } else {
      found = Resolve(name);
      if (found.empty()) {
        return base::Errorf("%s: no such file in the project or on PROPATH", target);
      }
    }
  }
  // The same rule as every other command: the project's real tree, and the roots outside it
  // that the user's own configuration file sets, never those of a file in the project.
  const std::vector<std::string> root_only = {opts_.Root};
  if (!platform::ResolvesInside(found, scope.Folders.empty() ? root_only : scope.Folders)) {
    return base::Errorf("%s is outside the project%s", target,
                        scope.OutsideNote ? scope.OutsideNote(found) : "");
  }
  return std::pair{found, class_name};
}

}  // namespace vexo::deps
