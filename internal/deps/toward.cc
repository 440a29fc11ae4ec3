// The part of the graph that the dependents of one file need, found by a literal search of every
// file's bytes before any is lexed.
#include <algorithm>
#include <optional>

#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/deps/graph.h"
#include "internal/deps/literals.h"
#include "internal/deps/parallel.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"

namespace vexo::deps {
namespace {

// What the text of a file that refers to the file `key` (a cleaned path) must hold, folded, when
// its stem is one a search finds. A name that resolves to the file is, cleaned and joined to a
// PROPATH folder, the file's path: its element of the file's base name follows, as written, the
// file's folder's name, a "." or "..", or an empty element ("//"), after "/" or "\"; or nothing
// at all, when the name is the base name alone, which only a PROPATH folder that holds the file
// itself (or the root folder) leads to: then the stem alone is all a text must hold.
std::vector<std::string> TargetPatterns(const std::string& key,
                                        const std::vector<std::string>& propath) {
  const std::string stem = TargetStem(key);
  const size_t slash = key.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : key.substr(0, slash);
  const std::string parent = base::Lower(platform::BaseName(folder));
  const bool alone = folder.empty() || parent == "/" || parent == "." ||
                     parent.find_first_of("~\\/") != std::string::npos ||
                     std::any_of(propath.begin(), propath.end(), [&](const std::string& p) {
                       return platform::Clean(p) == folder;
                     });
  if (alone) return {stem};
  std::vector<std::string> out;
  for (const std::string& before :
       {parent, std::string("."), std::string("/"), std::string("\\")}) {
    for (const char* sep : {"/", "\\"}) out.push_back(before + sep + stem);
  }
  return out;
}

}  // namespace

void Graph::LoadToward(const std::string& target, int depth) {
  partial_ = true;
  listings_ = std::make_unique<platform::FolderListings>();
  std::vector<std::string> files = Walk();
  const size_t walked = files.size();
  auto is_class = [](const std::string& path) { return platform::Extension(path) == ".cls"; };
  // The direct dependents of a file that is no class are among the files that hold its own name:
  // no other name is searched for.
  const bool one_level = depth == 1 && !is_class(target);
  // A reference that resolves to a file holds the file's stem in its name, so the names searched
  // are the stems of the files. One that a search can't find (empty, or with a tilde, which the
  // search reads as an escape) leads to every file.
  std::vector<std::string> names;
  std::unordered_map<std::string, int> name_of;
  std::vector<int> name_ix;  // by file: its stem's number, -1 for one no search finds
  auto stem_of = [&](const std::string& path) {
    std::string stem = TargetStem(path);
    if (stem.empty() || stem.find('~') != std::string::npos) return -1;
    auto [it, added] = name_of.try_emplace(stem, static_cast<int>(names.size()));
    if (added) names.push_back(stem);
    return it->second;
  };
  const int target_name = stem_of(target);
  // The names that stand for the target: its stem, or for the direct dependents alone what must
  // stand before it (see TargetPatterns).
  std::vector<char> names_target;
  if (one_level && target_name >= 0) {
    names = TargetPatterns(Normalize(target), opts_.Propath);
    names_target.assign(names.size(), 1);
  }
  for (const auto& f : files) name_ix.push_back(one_level ? -1 : stem_of(f));
  const size_t searched = names.size();
  NameSearch search(names);
  names_target.resize(names.size(), 0);
  if (target_name >= 0) names_target[static_cast<size_t>(target_name)] = 1;

  // What the pass keeps of each file, and of each thread: the text read last, and the include
  // names its files' brace constructs hold, each once (most files share their includes).
  struct Seen {
    bool Read = false;
    bool Scan = false;            // holds a dynamic reference, or the pass can't tell its includes
    bool Includes = false;        // includes a file the walk doesn't reach
    uint32_t Worker = 0;          // the thread that read it, whose include names it holds
    uint32_t Begin = 0, End = 0;  // its include names: in its thread's Held
    std::vector<int> Names;
  };
  struct Worker {
    std::string Bytes;
    std::unordered_map<std::string, int> IncludeOf;
    std::vector<const std::string*> Include;  // by number
    std::vector<int> Held;                    // the files' include names, file after file
  };
  // The stems of the target and of the files that lead to it: the references the answer follows
  // resolve to files of those stems, and only those are scanned for and linked. For the direct
  // dependents alone they are known now, and the files scanned whatever else holds are scanned
  // by the pass rather than kept.
  std::unordered_set<std::string> stems{TargetStem(target)};
  std::vector<Seen> seen(files.size());
  platform::InsideReader reader({opts_.Root});
  // The bytes of the files that are scanned whatever else holds, kept for the scan (few: those
  // that name the target or may hold a dynamic reference).
  std::vector<std::optional<Text>> kept(files.size());
  std::vector<Worker> workers(PassThreads(walked, 16));
  auto pass = [&](size_t i, size_t w) {
    Worker& worker = workers[w];
    Text t;
    if (reader.ReadInto(files[i], platform::FileKind::kSource, worker.Bytes, &t.Read)) return;
    Seen& f = seen[i];
    f.Read = true;
    Literals l = search.Pass(base::StripBOM(worker.Bytes));
    f.Names = std::move(l.Names);
    f.Scan = l.Dynamic || l.Unknown;
    f.Worker = static_cast<uint32_t>(w);
    f.Begin = static_cast<uint32_t>(worker.Held.size());
    for (auto& name : l.Includes) {
      auto [it, added] =
          worker.IncludeOf.try_emplace(std::move(name), static_cast<int>(worker.Include.size()));
      if (added) worker.Include.push_back(&it->first);
      worker.Held.push_back(it->second);
    }
    f.End = static_cast<uint32_t>(worker.Held.size());
    if (f.Scan || std::any_of(f.Names.begin(), f.Names.end(),
                              [&](int n) { return names_target[static_cast<size_t>(n)]; })) {
      if (one_level) {
        t.Scan = ScanFor(worker.Bytes, stems);
      } else {
        t.Bytes = worker.Bytes;
      }
      kept[i] = std::move(t);
    }
  };
  bool all = !search.ok() || target_name < 0;
  if (!all) ParallelFor(walked, workers.size(), pass);

  // The include files beyond the walk that a file's brace constructs may reach, followed as far
  // as they lead.
  std::unordered_map<std::string, size_t> at;  // by key
  for (size_t i = 0; i < walked; ++i) at.try_emplace(Normalize(files[i]), i);
  // What each include name leads to, told once per name: the file's place in `files`, or -1 for
  // none inside the root.
  std::unordered_map<std::string, ptrdiff_t> led;
  for (size_t i = 0; i < files.size() && !all; ++i) {
    for (uint32_t k = seen[i].Begin; k < seen[i].End; ++k) {
      const Worker& worker = workers[seen[i].Worker];
      const std::string& name = *worker.Include[static_cast<size_t>(worker.Held[k])];
      auto [to, fresh] = led.try_emplace(name, -1);
      if (fresh) {
        std::string inc = Resolve(name);
        if (inc.empty() || !platform::IsStrictlyUnder(inc, opts_.Root)) continue;
        auto [it, added] = at.try_emplace(Normalize(inc), files.size());
        to->second = static_cast<ptrdiff_t>(it->second);
        if (added) {
          files.push_back(inc);
          seen.emplace_back();
          kept.emplace_back();
          name_ix.push_back(one_level ? -1 : stem_of(inc));
          if (!one_level && name_ix.back() < 0) all = true;
          pass(files.size() - 1, 0);
        }
      }
      if (to->second >= static_cast<ptrdiff_t>(walked)) seen[i].Includes = true;
    }
  }
  // Their stems that no walked file has are searched for in every file too.
  if (names.size() > searched && !all) {
    NameSearch more({names.begin() + static_cast<std::ptrdiff_t>(searched), names.end()});
    all = !more.ok();
    if (!all) {
      workers.resize(std::max(workers.size(), PassThreads(files.size(), 16)));
      ParallelFor(files.size(), workers.size(), [&](size_t i, size_t w) {
        if (!seen[i].Read) return;
        std::string& bytes = workers[w].Bytes;
        if (!kept[i] && reader.ReadInto(files[i], platform::FileKind::kSource, bytes)) return;
        for (int n : more.Pass(base::StripBOM(kept[i] ? kept[i]->Bytes : bytes)).Names) {
          seen[i].Names.push_back(n + static_cast<int>(searched));
        }
      });
    }
  }

  // The files that may lead to the target, level by level: those that hold its name, then those
  // that hold the name of one of them, and so on. Within `depth` levels the answer walks the
  // referrers of the files of the levels before the last, which are among the files of the
  // levels up to it; a class reference among them resolves through the USING imports of its
  // file's includers, which hold that file's name: one level more when a class may be referred
  // to.
  std::vector<char> leads(files.size(), 0);
  if (!all) {
    names_target.resize(names.size(), 0);  // the stems the pass for include files added
    std::vector<std::vector<size_t>> holders(names.size());
    for (size_t i = 0; i < files.size(); ++i) {
      for (int n : seen[i].Names) {
        // Every name that stands for the target counts as its own.
        holders[static_cast<size_t>(names_target[static_cast<size_t>(n)] ? target_name : n)]
            .push_back(i);
      }
    }
    std::vector<char> named(names.size(), 0);
    std::vector<int> level{target_name};
    named[static_cast<size_t>(target_name)] = 1;
    bool classes = is_class(target);
    for (int at = 1; !level.empty() && !all; ++at) {
      if (depth > 0 && at > depth + (classes ? 1 : 0)) break;
      // The names of the last level's files lead nowhere the answer goes.
      const bool last = depth > 0 && at == depth + (classes ? 1 : 0);
      std::vector<int> next;
      for (int n : level) {
        for (size_t i : holders[static_cast<size_t>(n)]) {
          if (leads[i]) continue;
          leads[i] = 1;
          if (at < depth && is_class(files[i])) classes = true;
          if (last) continue;
          const int own = name_ix[i];
          if (own < 0) {
            all = true;
          } else if (!named[static_cast<size_t>(own)]) {
            named[static_cast<size_t>(own)] = 1;
            next.push_back(own);
          }
        }
      }
      level = std::move(next);
    }
    for (size_t k = 0; k < names.size() && !one_level; ++k) {
      if (named[k]) stems.insert(names[k]);
    }
  }
  // Build follows the includes itself.
  std::vector<std::string> extra(files.begin() + static_cast<std::ptrdiff_t>(walked), files.end());
  files.resize(walked);
  if (all) {
    // Nothing to go by: the whole graph.
    Build(std::move(files), nullptr);
    Link();
    listings_.reset();
    return;
  }
  Selection only;
  std::unordered_map<std::string, Text> texts;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i].Read) continue;
    std::string key = Normalize(i < walked ? files[i] : extra[i - walked]);
    if (leads[i] || seen[i].Scan || seen[i].Includes) {
      only.Scan.insert(key);
      if (kept[i]) texts.emplace(key, std::move(*kept[i]));
    }
    only.Read.insert(std::move(key));
  }
  kept.clear();
  Build(std::move(files), &only, &texts, &stems);
  Link(&stems);
  listings_.reset();
}

}  // namespace vexo::deps
