// What compiling a file reads or looks for on the PROPATH, told from the texts alone.
#include <deque>
#include <set>

#include "internal/deps/graph.h"

namespace vexo::deps {

CompileInputs InputsOf(const std::string& file, const std::vector<std::string>& propath,
                       const std::vector<std::string>& roots) {
  CompileInputs in;
  std::set<std::string> read, missing;
  auto exists = [&](const std::string& p) {
    if (FileExists(p)) return true;
    if (missing.insert(Normalize(p)).second) in.Missing.push_back(p);
    return false;
  };
  auto found = [&](const std::string& p) {
    return !p.empty() && read.insert(Normalize(p)).second && (in.Read.push_back(p), true);
  };
  // The compile unit: the file and its include files, nested; the class names anywhere in it
  // are resolved through the USING imports of the whole unit.
  found(file);
  std::deque<std::string> unit{file};
  std::vector<std::shared_ptr<const Scanned>> scans;
  std::vector<std::string> imports;
  while (!unit.empty()) {
    std::string path = std::move(unit.front());
    unit.pop_front();
    auto s = ScanFile(path, roots);
    if (!s.ok()) {
      in.Known = false;
      continue;
    }
    scans.push_back(*s);
    imports.insert(imports.end(), (*s)->Imports.begin(), (*s)->Imports.end());
    for (const Dynamic& d : (*s)->Dynamic) {
      if (d.Include) in.Known = false;
    }
    for (const Ref& r : (*s)->Refs) {
      if (r.Kind != "include") continue;
      std::string inc = FindOnPropath(propath, SourceName(r.Name), exists);
      if (found(inc)) unit.push_back(inc);
    }
  }
  for (const auto& s : scans) {
    for (const Ref& r : s->Refs) {
      if (r.Kind == "include" || r.Kind == "run") continue;
      for (const auto& candidate : ClassFiles(r.Name, imports)) {
        std::string cls = FindOnPropath(propath, SourceName(candidate), exists);
        if (cls.empty()) continue;
        found(cls);
        break;
      }
    }
  }
  return in;
}

}  // namespace vexo::deps
