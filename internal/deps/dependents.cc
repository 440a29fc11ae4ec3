#include "internal/deps/dependents.h"

#include <algorithm>
#include <deque>

#include "internal/base/format.h"
#include "internal/deps/graph_cache.h"
#include "internal/worker/session.h"

namespace vexo::deps {
namespace {

constexpr const char* kMethodNote =
    "Static analysis: names are resolved through PROPATH as the compiler does; dynamic references "
    "(RUN VALUE, DYNAMIC-NEW, include names built from preprocessor names) can't be resolved and "
    "are counted, those mentioning the target listed under 'possible'.";

}  // namespace

std::string Unused(int mention_files, int possible) {
  if (mention_files == 0 && possible == 0) {
    return "No file references it by name, and no other file mentions its name anywhere (code, "
           "strings, comments, preprocessor definitions): it looks unused.";
  }
  if (possible > 0) {
    return "No file references it by name, but dynamic references may use it: see 'possible'.";
  }
  return base::Format(
      "No file references it by name; %d file(s) mention its name otherwise (see 'mentions'): "
      "check whether they build its name, e.g. an include name from preprocessor names.",
      mention_files);
}

CallerScope ScopeFor(const std::string& root, const config::Settings& settings) {
  worker::Session s;
  s.Root = root;
  s.Settings = settings;
  std::vector<std::string> roots = s.ConfiguredSourceRoots();
  roots.insert(roots.end(), settings.TestRoots.begin(), settings.TestRoots.end());
  roots.insert(roots.end(), settings.RunnableRoots.begin(), settings.RunnableRoots.end());
  return {s.CallerFolders(),
          [s, roots](const std::string& path) { return s.OutsideRootNote(path, roots); },
          worker::TextRoots(root, settings, "")};
}

base::Result<Result> Find(const std::string& root, const std::vector<std::string>& propath,
                          const std::string& target, int depth, int limit,
                          const CallerScope& scope) {
  if (limit <= 0) limit = 200;
  // The graph of the last query of this project when no file changed since: a repeated query
  // then costs a metadata check of the files rather than resolving every reference again. The
  // first query of a project scans only the files that may lead to the target.
  const Options opts{root, propath, scope.Look};
  std::optional<GraphCache::Lease> lease = SharedGraphs().GetKnown(opts);
  std::optional<Graph> own;
  if (!lease) own.emplace(Graph::Bare(opts));
  Graph& g = lease ? **lease : *own;
  auto located = g.Locate(target, scope);
  if (!located.ok()) return located.error();
  const auto& [path, class_name] = *located;
  if (own) own->LoadToward(path, depth);
  return Answer(g, path, class_name, depth, limit);
}

Result Answer(Graph& g, const std::string& path, const std::string& class_name, int depth,
              int limit) {
  if (limit <= 0) limit = 200;
  Result r;
  r.Target = g.Display(path);
  r.Class = class_name;
  r.Scanned = static_cast<int>(g.Files());
  r.Note = kMethodNote;

  // Breadth first over the reverse edges; each file once, at its smallest depth. Beyond the
  // target the walk goes by the numbers of the scanned files (a large project's walk meets every
  // reference of every file that depends on the target). The target's own referrers come from
  // Dependents, which also answers for a target deleted since Locate.
  struct Item {
    int ID;  // -1 for the target when it wasn't scanned
    int Depth;
  };
  std::vector<char> seen(g.Files(), 0);
  int target_id = g.Id(Normalize(path));
  if (target_id >= 0) seen[target_id] = 1;
  std::deque<Item> queue;
  auto visit = [&](const Item& from, int id, const std::vector<std::string>& kinds, int line) {
    if (seen[id]) return;
    seen[id] = 1;
    int d = from.Depth + 1;
    ++r.Total;
    if (d == 1) ++r.Direct;
    if (static_cast<int>(r.Dependents.size()) < limit) {
      Dependent dep;
      dep.File = g.Display(g.PathOf(id));
      dep.Depth = d;
      if (from.Depth > 0) dep.Via = g.Display(g.PathOf(from.ID));
      dep.Kinds = kinds;
      dep.Line = line;
      r.Dependents.push_back(std::move(dep));
    } else {
      r.Truncated = true;
    }
    queue.push_back({id, d});
  };
  std::vector<Edge> edges = g.Dependents(path);  // depth 0 is always expanded
  std::vector<std::pair<std::string, const Edge*>> first;
  for (const Edge& e : edges) first.emplace_back(Normalize(e.File), &e);
  std::sort(first.begin(), first.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, e] : first) {
    if (int id = g.Id(key); id >= 0) visit({target_id, 0}, id, e->Kinds, e->Line);
  }
  while (!queue.empty()) {
    Item item = queue.front();
    queue.pop_front();
    if (depth > 0 && item.Depth >= depth) continue;
    for (const Graph::Referrer& ref : g.Referrers(item.ID)) {
      visit(item, ref.File, *ref.Kinds, ref.Line);
    }
  }

  auto [possible, count] = g.Possible(path, class_name);
  r.Possible = std::move(possible);
  r.DynamicRefs = count;
  if (r.Total == 0) {
    auto [mentions, files] = g.Mentions(path, class_name, 20);
    r.Mentions = std::move(mentions);
    r.MentionFiles = files;
    r.Note = Unused(files, static_cast<int>(r.Possible.size())) + " " + kMethodNote;
  }
  return r;
}

}  // namespace vexo::deps
