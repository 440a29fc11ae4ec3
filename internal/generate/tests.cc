// New ABLUnit test files: a test class for a class, a test procedure for a procedure file.
#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/generate/data.h"
#include "internal/generate/project.h"
#include "internal/generate/text.h"
#include "internal/platform/path.h"

namespace vexo::generate {

namespace {

using base::EqualFold;

// Compares case-insensitively. The size check comes first, so the substr never reaches past a
// short modifier. With the prefix "IN " the trailing blank matters: "in x" matches but "INPUT"
// does not.
bool ModifierStarts(const std::vector<std::string>& modifiers, std::string_view prefix) {
  return std::any_of(modifiers.begin(), modifiers.end(), [&](const std::string& m) {
    return m.size() >= prefix.size() &&
           EqualFold(std::string_view(m).substr(0, prefix.size()), prefix);
  });
}

// Names tests after their members: TestFoo, then TestFoo2, TestFoo3 for overloads.
class TestNames {
 public:
  // The count is keyed by the lower-cased name, so names differing only in case share a count.
  // Next("Foo") then Next("foo") gives "TestFoo" and then "Testfoo2", each keeping its own case.
  std::string Next(const std::string& member) {
    int n = ++count_[base::Lower(member)];
    return n == 1 ? "Test" + member : base::Format("Test%s%d", member, n);
  }

 private:
  // Each Test call makes its own TestNames, so numbering restarts with every generated file.
  std::map<std::string, int> count_;
};

// Extension includes the dot, as the ".p" comparisons below show: "lib/util.p" becomes "lib/util".
// A path with no extension comes back whole.
std::string WithoutExt(const std::string& path) {
  const std::string ext = platform::Extension(path);
  return ext.empty() ? path : path.substr(0, path.size() - ext.size());
}

// The statement that creates an instance of the class under test, or a comment on how to.
std::string Creation(const classes::Description& c) {
  if (HasModifier(c.Modifiers, "ABSTRACT")) {
    return "/* " + c.Name + " is abstract: create an instance of a subclass. */";
  }
  // Records whether any constructor is declared at all, including static and non-public ones. This
  // is what separates "no constructors, so the default one exists" from "none usable".
  bool any = false;
  std::vector<std::string> with_params;
  for (const classes::Member& m : c.Members) {
    if (m.Kind != "constructor") continue;
    any = true;
    if (HasModifier(m.Modifiers, "STATIC") || m.Access != "PUBLIC") continue;
    // The first public instance constructor without parameters wins at once, even when
    // constructors with parameters were listed before it.
    if (m.Parameters.empty()) return "subject = NEW " + c.Name + "().";
    with_params.push_back(SafeComment(m.Signature));
  }
  if (!with_params.empty()) {
    std::string list;
    for (size_t i = 0; i < with_params.size(); ++i) list += (i ? "; " : "") + with_params[i];
    return "/* Create the subject with one of: " + list + " */";
  }
  if (!any) return "subject = NEW " + c.Name + "().";
  return "/* " + c.Name + " has no public constructor: get an instance as the application does. */";
}

}  // namespace

// When test roots exist, the first root is joined with the package folders. For example,
// "acme.util.Strings" goes to <root>/acme/util/<name>, and a name without a dot, or one whose only
// dot is at position 0, goes directly under the root. Without roots, the source's folder is used.
// Without either, the call fails.
base::Result<std::string> Project::DefaultTestFile(const std::string& dotted,
                                                   const std::string& source,
                                                   const std::string& name) const {
  if (!TestRoots.empty()) {
    std::string folder = TestRoots.front();
    size_t last = dotted.rfind('.');
    if (last != std::string::npos && last > 0) {
      std::string package = dotted.substr(0, last);
      std::replace(package.begin(), package.end(), '.', '/');
      folder = platform::Join(folder, package);
    }
    return platform::Join(folder, name);
  }
  if (!source.empty()) {
    const std::string abs = AbsPath(source);
    size_t slash = abs.find_last_of('/');
    return platform::Join(slash == std::string::npos ? abs : abs.substr(0, slash), name);
  }
  return base::Errorf(
      "%s has no source file in the project and the environment has no test root: give the "
      "test's file",
      dotted);
}

base::Result<Result> Project::Test(const std::string& file, const std::string& target,
                                   const ClassLookup& describe_class,
                                   const ProcedureLookup& describe_procedure) const {
  const std::string target_ext = platform::Extension(target);
  TestData data;
  TestNames names;
  std::string kind;
  std::string abs;
  // Only .p and .w targets are procedures; every other extension, or none, is described as a
  // class.
  if (target_ext == ".p" || target_ext == ".w") {
    kind = "test-procedure";
    if (!describe_procedure) return base::Error::New("no procedure look-up");
    auto proc = describe_procedure(target);
    if (!proc.ok()) return proc.error();
    const std::string name = proc->RunName.empty() ? proc->File : proc->RunName;
    std::string test_file = file;
    if (test_file.empty()) {
      // The package comes from the run name. For example, "lib/util.p" becomes "lib.util", so the
      // test lands under <root>/lib, while its file name comes from the source file:
      // "util_test.p".
      std::string dotted = WithoutExt(name);
      std::replace(dotted.begin(), dotted.end(), '/', '.');
      auto def = DefaultTestFile(dotted, proc->File,
                                 WithoutExt(platform::BaseName(proc->File)) + "_test.p");
      if (!def.ok()) return def.error();
      test_file = *def;
    }
    // A procedure test must be a .p file, even for a .w target.
    if (base::Error err = CheckExt(test_file, {".p"})) return err;
    abs = AbsPath(test_file);
    data.File = Display(abs);
    data.Target = name;
    for (const classes::Member& m : proc->Members) {
      if (m.Kind != "procedure" && m.Kind != "function") continue;
      // Private, forward-declared, and external or IN-prefixed entries are skipped, because only
      // the procedure's own callable entries get a test.
      if (m.Access == "PRIVATE" || HasModifier(m.Modifiers, "FORWARD") ||
          ModifierStarts(m.Modifiers, "IN ") || ModifierStarts(m.Modifiers, "EXTERNAL")) {
        continue;
      }
      data.Subject = true;
      data.Tests.push_back({names.Next(m.Name), m.Name, SafeComment(m.Signature), false});
    }
    if (data.Subject) {
      data.Create = proc->Parameters.empty()
                        ? "RUN " + name + " PERSISTENT SET hSubject."
                        : "/* Run it with its parameters: " + SafeComment(proc->Signature) +
                              " PERSISTENT SET hSubject */";
    } else {
      // With nothing callable to test separately, one TestRun test covers running the whole
      // procedure.
      data.Tests.push_back({"TestRun", name, SafeComment(proc->Signature), false});
    }
  } else {
    kind = "test-class";
    if (!describe_class) return base::Error::New("no class look-up");
    auto cls = describe_class(target);
    if (!cls.ok()) return cls.error();
    if (cls->Kind != "class") {
      return base::Errorf("%s is an %s: test a class implementing it", cls->Name, cls->Kind);
    }
    std::string test_file = file;
    if (test_file.empty()) {
      // The default class name drops the package: "acme.Foo" gives "FooTest.cls".
      auto def = DefaultTestFile(cls->Name, cls->File,
                                 std::string(base::Unqualified(cls->Name)) + "Test.cls");
      if (!def.ok()) return def.error();
      test_file = *def;
    }
    if (base::Error err = CheckExt(test_file, {".cls"})) return err;
    abs = AbsPath(test_file);
    auto test_name = ClassName(abs);
    if (!test_name.ok()) return test_name.error();
    data.File = Display(abs);
    data.Name = *test_name;
    data.ShortName = std::string(base::Unqualified(*test_name));
    data.Target = cls->Name;
    for (const classes::Member& m : cls->Members) {
      // Inherited members, which have a DeclaredIn, are skipped, so a test exists only for the
      // class's own public methods.
      if (m.Kind != "method" || m.Access != "PUBLIC" || !m.DeclaredIn.empty()) continue;
      const bool is_static = HasModifier(m.Modifiers, "STATIC");
      // A subject instance is needed only when at least one tested method is not static; when
      // every method is static, Create stays unset.
      if (!is_static) data.Subject = true;
      data.Tests.push_back({names.Next(m.Name), m.Name, SafeComment(m.Signature), is_static});
    }
    if (data.Tests.empty()) {
      return base::Errorf("%s has no public methods of its own to test", cls->Name);
    }
    if (data.Subject) data.Create = Creation(*cls);
  }
  // The generated file's content comes from the template chosen by kind, with data passed to it as
  // JSON.
  auto f = NewFile(abs, kind, base::json::Encode(data), true);
  if (!f.ok()) return f.error();
  Result out;
  out.Files.push_back(std::move(*f));
  return out;
}

}  // namespace vexo::generate
