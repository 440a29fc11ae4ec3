// Shared set-up of this package's tests: a project folder whose PROPATH is a list of its
// folders, and canned class and procedure descriptions.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/generate/project.h"
#include "internal/platform/path.h"
#include "internal/platform/testkit.h"

namespace vexo::generate::testkit {

/// An INPUT parameter of a canned description.
inline classes::Parameter InputParameter(const std::string& name, const std::string& type) {
  classes::Parameter p;
  p.Mode = "INPUT";
  p.Name = name;
  p.Type = type;
  return p;
}

/// A project in a scratch folder; a path's run name is taken from the first of `propath` (folders
/// relative to the root) that holds it.
struct Fixture {
  platform::testkit::ScratchDir Dir;
  generate::Project Project;

  explicit Fixture(std::vector<std::string> propath = {"src"}) {
    Dir.Write("proj/.keep", "");
    Project.Root = Dir.At("proj");
    std::vector<std::string> folders;
    for (const auto& p : propath) folders.push_back(platform::Join(Project.Root, p));
    Project.RunName = [folders](const std::string& abs) -> std::pair<std::string, bool> {
      for (const auto& f : folders) {
        auto rel = platform::Rel(f, abs);
        if (rel.ok() && *rel != ".") return {*rel, true};
      }
      return {"", false};
    };
  }
  /// Writes a file of the project.
  std::string Write(const std::string& rel, const std::string& text) {
    return Dir.Write("proj/" + rel, text);
  }
};

/// A class look-up over a fixed set of descriptions, by name; others are "class not found".
inline ClassLookup Classes(std::vector<classes::Description> list) {
  return [list = std::move(list)](const std::string& name) -> base::Result<classes::Description> {
    for (const auto& d : list) {
      if (d.Name == name) return d;
    }
    return base::Errorf("%s: %w", name, base::ErrClassNotFound());
  };
}

/// A class description of a kind with members; each member is signed.
inline classes::Description Described(const std::string& name, const std::string& kind,
                                      std::vector<classes::Member> members,
                                      std::vector<std::string> modifiers = {}) {
  classes::Description d;
  d.Name = name;
  d.Kind = kind;
  d.Source = "source";
  d.Modifiers = std::move(modifiers);
  for (auto& m : members) {
    m.Sign();
    d.Members.push_back(std::move(m));
  }
  return d;
}

/// A member of a kind and name with the access PUBLIC.
inline classes::Member Member(const std::string& kind, const std::string& name,
                              std::vector<std::string> modifiers = {},
                              std::vector<classes::Parameter> params = {},
                              const std::string& type = "") {
  classes::Member m;
  m.Kind = kind;
  m.Name = name;
  m.Access = "PUBLIC";
  m.Modifiers = std::move(modifiers);
  m.Parameters = std::move(params);
  m.Type = type;
  if (kind == "method" && type.empty()) m.Type = "VOID";
  return m;
}

}  // namespace vexo::generate::testkit
