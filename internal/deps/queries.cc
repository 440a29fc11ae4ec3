// The questions asked of a loaded graph: dependents (also of a deleted file), RUN statements of a
// caller, class names and dynamic references that may reach a file.
#include <algorithm>
#include <cctype>

#include "internal/base/strings.h"
#include "internal/deps/graph.h"
#include "internal/platform/path.h"

namespace vexo::deps {
// Takes the base name, cuts it at its last dot and lowercases what is left: "src/Order.Cls" gives
// "order", and "a.b.p" gives "a.b".
std::string TargetStem(const std::string& path) {
  std::string base = platform::BaseName(path);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos) base.resize(dot);
  return base::Lower(base);
}

namespace {

// The stem always comes first. The class name is added lowercased only when one is given, so a
// file outside any class has just its stem.
std::vector<std::string> TargetNames(const std::string& target, const std::string& class_name) {
  std::vector<std::string> names{TargetStem(target)};
  if (!class_name.empty()) names.push_back(base::Lower(class_name));
  return names;
}

// Whether a dynamic string names one of the names: an occurrence that starts the string or
// follows "/", "." or ":", and ends it or is followed by "/" or ".".
bool NamesOneOf(const std::string& str, const std::vector<std::string>& names) {
  // Lowercasing and turning backslashes into slashes let "ACME\Order.cls" and "acme/order" be
  // matched by the same rule.
  std::string s = base::Lower(str);
  std::replace(s.begin(), s.end(), '\\', '/');
  for (const auto& name : names) {
    if (name.empty()) continue;
    // The search restarts one past each hit, so a rejected occurrence cannot hide a later one.
    // With the name "order", "reorder.p" fails at position 2 because 'e' comes before it, and
    // "acme.order" succeeds at position 5.
    for (size_t pos = s.find(name); pos != std::string::npos; pos = s.find(name, pos + 1)) {
      bool starts = pos == 0 || s[pos - 1] == '/' || s[pos - 1] == '.' || s[pos - 1] == ':';
      size_t end = pos + name.size();
      bool ends = end == s.size() || s[end] == '/' || s[end] == '.';
      if (starts && ends) return true;
    }
  }
  return false;
}

}  // namespace

// Expands a reference into the source files it might mean: RunNames for "run", the name itself for
// "include", and ClassFiles with the file's imports for any other kind. Each candidate is passed
// through SourceName. Absolute candidates are compared with `target_key` directly. Relative ones
// are joined to each Propath folder in turn, and the first match answers true.
bool Graph::CouldName(const std::vector<std::string>& imports, const std::string& target_key,
                      const std::string& kind, const std::string& name) const {
  std::vector<std::string> candidates;
  if (kind == "run") {
    candidates = RunNames(name);
  } else if (kind == "include") {
    candidates = {name};
  } else {
    candidates = ClassFiles(name, imports);
  }
  for (const auto& raw : candidates) {
    std::string c = SourceName(raw);
    if (platform::IsForeignAbs(c)) continue;
    if (platform::IsAbs(c)) {
      if (Normalize(c) == target_key) return true;
      continue;
    }
    for (const auto& folder : opts_.Propath) {
      if (Normalize(platform::Join(folder, c)) == target_key) return true;
    }
  }
  return false;
}

// For an existing target, this returns the edges already recorded against its key. For a missing
// (deleted) target, it rebuilds the edges from unresolved references instead.
std::vector<Edge> Graph::Dependents(const std::string& target) {
  std::vector<Edge> out;
  std::string tkey = Normalize(target);
  if (FileExists(target)) {
    if (auto it = targets_.find(tkey); it != targets_.end()) {
      for (const Referrer& e : edges_[static_cast<size_t>(it->second)]) {
        out.push_back({PathOf(e.File), *e.Kinds, e.Line});
      }
    }
  } else {
    std::string stem = TargetStem(target);
    std::map<std::string, size_t> by_file;
    for (const Unresolved& u : unresolved_) {
      // A cheap substring test on the stem runs first, so CouldName's path expansion only happens
      // for names that could plausibly match.
      if (base::Lower(u.Ref->Name).find(stem) == std::string::npos) continue;
      const std::string& file = order_[static_cast<size_t>(u.File)];
      if (!CouldName(Imports(file), tkey, u.Ref->Kind, u.Ref->Name)) continue;
      // `by_file` maps each file to its edge's index in `out`. This gives one edge per file,
      // carrying the line of its first matching reference, and each kind is added only once.
      auto [it, added] = by_file.try_emplace(file, out.size());
      if (added) out.push_back({PathOf(u.File), {}, u.Ref->Line});
      Edge& e = out[it->second];
      if (std::find(e.Kinds.begin(), e.Kinds.end(), u.Ref->Kind) == e.Kinds.end()) {
        e.Kinds.push_back(u.Ref->Kind);
      }
    }
  }
  // A stable sort orders the edges by file while keeping the order in which they were found among
  // edges of the same file.
  std::stable_sort(out.begin(), out.end(),
                   [](const Edge& a, const Edge& b) { return a.File < b.File; });
  return out;
}

int Graph::Id(const std::string& key) const {
  auto it = ids_.find(key);
  return it == ids_.end() ? -1 : it->second;
}

// Returns an empty list when the caller is unknown. A RUN that resolves counts when its normalized
// path equals the target's. An unresolved RUN counts only when the target file is missing and
// CouldName, without imports, says the name could reach it.
std::vector<RunCall> Graph::Runs(const std::string& caller, const std::string& target) {
  std::vector<RunCall> out;
  std::string tkey = Normalize(target);
  bool exists = FileExists(target);
  auto it = files_.find(Normalize(caller));
  if (it == files_.end()) return out;
  for (const Ref& r : it->second->Refs) {
    if (r.Kind != "run") continue;
    std::string resolved = ResolveRun(r.Name);
    bool runs = resolved.empty() ? (!exists && CouldName({}, tkey, "run", r.Name))
                                 : Normalize(resolved) == tkey;
    if (runs)
      out.push_back({r.Line, r.Args, r.ArgsKnown, r.InHandle, r.Conditional, r.InBranch, r.Name});
  }
  return out;
}

std::string Graph::ClassName(const std::string& path) const {
  std::string base = platform::BaseName(path);
  size_t dot = base.rfind('.');
  // Only names ending in ".cls", in any case, have a class name; every other file gives "".
  if (dot == std::string::npos || base::Lower(base.substr(dot)) != ".cls") return "";
  for (const auto& folder : opts_.Propath) {
    if (!platform::IsStrictlyUnder(path, folder)) continue;
    auto rel = platform::Rel(folder, path);
    if (!rel.ok()) continue;
    std::string name = platform::ToSlash(*rel);
    // The four characters cut here are the ".cls" checked above. For example, folder "/src" and
    // path "/src/acme/Order.cls" give "acme/Order.cls", then "acme.Order".
    name.resize(name.size() - 4);
    std::replace(name.begin(), name.end(), '/', '.');
    return name;
  }
  return "";
}

// Walks every file in `order_` and keeps each dynamic reference whose strings name the target's
// stem or class name. The results are ordered by file and then by line.
std::pair<std::vector<DynamicRef>, int> Graph::Possible(const std::string& target,
                                                        const std::string& class_name) const {
  std::vector<std::string> names = TargetNames(target, class_name);
  std::vector<DynamicRef> out;
  int count = 0;
  for (const auto& key : order_) {
    for (const Dynamic& d : files_.at(key)->Dynamic) {
      // The count covers every dynamic reference examined, whether or not it matched.
      ++count;
      bool hit = std::any_of(d.Strings.begin(), d.Strings.end(),
                             [&](const std::string& s) { return NamesOneOf(s, names); });
      if (hit) out.push_back({Display(paths_.at(key)), d.Line, d.Text});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const DynamicRef& a, const DynamicRef& b) {
    return a.File != b.File ? a.File < b.File : a.Line < b.Line;
  });
  return {out, count};
}

}  // namespace vexo::deps
