#include "internal/deps/dependents.h"

#include <algorithm>
#include <deque>
#include <set>

#include "internal/base/format.h"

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

base::Result<Result> Find(const std::string& root, const std::vector<std::string>& propath,
                          const std::string& target, int depth, int limit) {
  if (limit <= 0) limit = 200;
  Graph g = Graph::Load({root, propath});
  auto located = g.Locate(target);
  if (!located.ok()) return located.error();
  const auto& [path, class_name] = *located;

  Result r;
  r.Target = g.Display(path);
  r.Class = class_name;
  r.Scanned = static_cast<int>(g.Files());
  r.Note = kMethodNote;

  // Breadth first over the reverse edges; each file once, at its smallest depth. The walk keys
  // files by path; the edges give the paths as found on disk.
  std::set<std::string> seen{Normalize(path)};
  std::deque<std::pair<std::string, int>> queue{{path, 0}};
  while (!queue.empty()) {
    auto [file, d] = queue.front();
    queue.pop_front();
    if (depth > 0 && d >= depth) continue;
    std::vector<Edge> referrers = g.Dependents(file);
    std::sort(referrers.begin(), referrers.end(),
              [](const Edge& a, const Edge& b) { return Normalize(a.File) < Normalize(b.File); });
    for (Edge& e : referrers) {
      if (!seen.insert(Normalize(e.File)).second) continue;
      Dependent dep;
      dep.File = g.Display(e.File);
      dep.Depth = d + 1;
      if (d > 0) dep.Via = g.Display(file);
      dep.Kinds = e.Kinds;
      dep.Line = e.Line;
      ++r.Total;
      if (dep.Depth == 1) ++r.Direct;
      if (static_cast<int>(r.Dependents.size()) < limit) {
        r.Dependents.push_back(std::move(dep));
      } else {
        r.Truncated = true;
      }
      queue.emplace_back(e.File, d + 1);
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
