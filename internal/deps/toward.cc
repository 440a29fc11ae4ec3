// The part of the graph that the dependents of one file need, found by a literal search of every
// file's bytes before any is lexed.
#include <algorithm>
#include <optional>

#include "internal/base/utf8.h"
#include "internal/deps/graph.h"
#include "internal/deps/literals.h"
#include "internal/deps/parallel.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"

namespace vexo::deps {

void Graph::LoadToward(const std::string& target, int depth) {
  partial_ = true;
  listings_ = std::make_unique<platform::FolderListings>();
  std::vector<std::string> files = Walk();
  const size_t walked = files.size();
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
  for (const auto& f : files) name_ix.push_back(stem_of(f));
  const int target_name = stem_of(target);
  const size_t searched = names.size();
  NameSearch search(names);

  struct Seen {
    bool Read = false;
    bool Includes = false;  // includes a file the walk doesn't reach
    Literals L;
  };
  std::vector<Seen> seen(files.size());
  platform::InsideReader reader({opts_.Root});
  // The bytes of the files that are scanned whatever else holds, kept for the scan (few: those
  // that name the target or may hold a dynamic reference).
  std::vector<std::optional<Text>> kept(files.size());
  auto pass = [&](size_t i) {
    Text t;
    auto text = reader.Read(files[i], platform::FileKind::kSource, &t.Read);
    if (!text.ok()) return;
    seen[i].Read = true;
    const Literals& l = seen[i].L = search.Pass(base::StripBOM(*text));
    if (l.Dynamic || l.Unknown ||
        std::find(l.Names.begin(), l.Names.end(), target_name) != l.Names.end()) {
      t.Bytes = std::move(*text);
      kept[i] = std::move(t);
    }
  };
  bool all = !search.ok() || target_name < 0;
  if (!all) ParallelFor(walked, PassThreads(walked, 16), pass);

  // The include files beyond the walk that a file's brace constructs may reach, followed as far
  // as they lead.
  std::unordered_map<std::string, size_t> at;  // by key
  for (size_t i = 0; i < walked; ++i) at.try_emplace(Normalize(files[i]), i);
  // What each include name leads to, told once per name (most files share their includes): the
  // file's place in `files`, or -1 for none inside the root.
  std::unordered_map<std::string, ptrdiff_t> led;
  for (size_t i = 0; i < files.size() && !all; ++i) {
    for (const auto& name : seen[i].L.Includes) {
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
          name_ix.push_back(stem_of(inc));
          if (name_ix.back() < 0) all = true;
          pass(files.size() - 1);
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
      ParallelFor(files.size(), PassThreads(files.size(), 16), [&](size_t i) {
        if (!seen[i].Read) return;
        auto text = kept[i] ? base::Result<std::string>(kept[i]->Bytes)
                            : reader.Read(files[i], platform::FileKind::kSource);
        if (!text.ok()) return;
        for (int n : more.Pass(base::StripBOM(*text)).Names) {
          seen[i].L.Names.push_back(n + static_cast<int>(searched));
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
    std::vector<std::vector<size_t>> holders(names.size());
    for (size_t i = 0; i < files.size(); ++i) {
      for (int n : seen[i].L.Names) holders[static_cast<size_t>(n)].push_back(i);
    }
    auto is_class = [](const std::string& path) { return platform::Extension(path) == ".cls"; };
    std::vector<char> named(names.size(), 0);
    std::vector<int> level{target_name};
    named[static_cast<size_t>(target_name)] = 1;
    bool classes = is_class(target);
    for (int at = 1; !level.empty() && !all; ++at) {
      if (depth > 0 && at > depth + (classes ? 1 : 0)) break;
      std::vector<int> next;
      for (int n : level) {
        for (size_t i : holders[static_cast<size_t>(n)]) {
          if (leads[i]) continue;
          leads[i] = 1;
          if (at < depth && is_class(files[i])) classes = true;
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
    const Literals& l = seen[i].L;
    if (leads[i] || l.Dynamic || l.Unknown || seen[i].Includes) {
      only.Scan.insert(key);
      if (kept[i]) texts.emplace(key, std::move(*kept[i]));
    }
    only.Read.insert(std::move(key));
  }
  kept.clear();
  Build(std::move(files), &only, &texts);
  Link();
  listings_.reset();
}

}  // namespace vexo::deps
