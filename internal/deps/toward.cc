// The part of the graph that the dependents of one file need, found by a literal search of every
// file's bytes before any is lexed.
#include <deque>

#include "internal/base/utf8.h"
#include "internal/deps/graph.h"
#include "internal/deps/literals.h"
#include "internal/deps/parallel.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"

namespace vexo::deps {

void Graph::LoadToward(const std::string& target) {
  partial_ = true;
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
  auto pass = [&](size_t i) {
    auto text = platform::ReadInside(files[i], {opts_.Root}, platform::FileKind::kSource);
    if (!text.ok()) return;
    seen[i].Read = true;
    seen[i].L = search.Pass(base::StripBOM(*text));
  };
  bool all = !search.ok() || target_name < 0;
  if (!all) ParallelFor(walked, PassThreads(walked, 16), pass);

  // The include files beyond the walk that a file's brace constructs may reach, followed as far
  // as they lead.
  std::unordered_map<std::string, size_t> at;  // by key
  for (size_t i = 0; i < walked; ++i) at.try_emplace(Normalize(files[i]), i);
  for (size_t i = 0; i < files.size() && !all; ++i) {
    for (const auto& name : seen[i].L.Includes) {
      std::string inc = Resolve(name);
      if (inc.empty() || !platform::IsStrictlyUnder(inc, opts_.Root)) continue;
      auto [it, added] = at.try_emplace(Normalize(inc), files.size());
      if (it->second < walked) continue;
      seen[i].Includes = true;
      if (!added) continue;
      files.push_back(inc);
      seen.emplace_back();
      name_ix.push_back(stem_of(inc));
      if (name_ix.back() < 0) all = true;
      pass(files.size() - 1);
    }
  }
  // Their stems that no walked file has are searched for in every file too.
  if (names.size() > searched && !all) {
    NameSearch more({names.begin() + static_cast<std::ptrdiff_t>(searched), names.end()});
    all = !more.ok();
    if (!all) {
      ParallelFor(files.size(), PassThreads(files.size(), 16), [&](size_t i) {
        if (!seen[i].Read) return;
        auto text = platform::ReadInside(files[i], {opts_.Root}, platform::FileKind::kSource);
        if (!text.ok()) return;
        for (int n : more.Pass(base::StripBOM(*text)).Names) {
          seen[i].L.Names.push_back(n + static_cast<int>(searched));
        }
      });
    }
  }

  // The files that may lead to the target: those that hold its name, then those that hold the
  // name of one of them, and so on.
  std::vector<char> leads(files.size(), 0);
  if (!all) {
    std::vector<std::vector<size_t>> holders(names.size());
    for (size_t i = 0; i < files.size(); ++i) {
      for (int n : seen[i].L.Names) holders[static_cast<size_t>(n)].push_back(i);
    }
    std::vector<char> named(names.size(), 0);
    std::deque<int> queue{target_name};
    named[static_cast<size_t>(target_name)] = 1;
    while (!queue.empty() && !all) {
      const int n = queue.front();
      queue.pop_front();
      for (size_t i : holders[static_cast<size_t>(n)]) {
        if (leads[i]) continue;
        leads[i] = 1;
        const int own = name_ix[i];
        if (own < 0) {
          all = true;
        } else if (!named[static_cast<size_t>(own)]) {
          named[static_cast<size_t>(own)] = 1;
          queue.push_back(own);
        }
      }
    }
  }
  // Build follows the includes itself.
  std::vector<std::string> extra(files.begin() + static_cast<std::ptrdiff_t>(walked), files.end());
  files.resize(walked);
  if (all) {
    // Nothing to go by: the whole graph.
    Build(std::move(files), nullptr);
    Link();
    return;
  }
  Selection only;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (!seen[i].Read) continue;
    std::string key = Normalize(i < walked ? files[i] : extra[i - walked]);
    const Literals& l = seen[i].L;
    if (leads[i] || l.Dynamic || l.Unknown || seen[i].Includes) only.Scan.insert(key);
    only.Read.insert(std::move(key));
  }
  Build(std::move(files), &only);
  Link();
}

}  // namespace vexo::deps
