// New class files.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/generate/data.h"
#include "internal/generate/project.h"
#include "internal/generate/text.h"

namespace vexo::generate {

namespace {

using base::EqualFold;

// Adds the USING entries of a described class that the new class lacks; a package entry is
// held as "pkg." and written "pkg.*".
void AddUsings(std::vector<std::string>& usings, const std::vector<std::string>& imports) {
  // A trailing dot marks a package entry, so "Progress.Lang." is written "Progress.Lang.*". The
  // duplicate check uses that written form, so an entry shared by the parent and an interface
  // (acme.util.Log in the tests) is added once, in first-seen order.
  for (std::string u : imports) {
    if (!u.empty() && u.back() == '.') u += "*";
    if (!base::Contains(usings, u)) usings.push_back(u);
  }
}

// A member the new class has (inherited or stubbed): the same kind, name and number of
// parameters is the same member.
struct Present {
  std::string Kind;
  std::string Name;
  // Only the count of parameters is compared, not their types or names, so overloads with equal
  // arity count as one member.
  size_t Params;
};

// Kind must match exactly and the name without regard to case, so the interface's Load(INPUT k)
// matches the parent's Load(INPUT pcKey) and gets no second stub.
bool IsPresent(const std::vector<Present>& present, const classes::Member& m) {
  return std::any_of(present.begin(), present.end(), [&](const Present& p) {
    return p.Kind == m.Kind && EqualFold(p.Name, m.Name) && p.Params == m.Parameters.size();
  });
}

}  // namespace

bool HasModifier(const std::vector<std::string>& modifiers, std::string_view word) {
  return std::any_of(modifiers.begin(), modifiers.end(),
                     [&](const std::string& m) { return EqualFold(m, word); });
}

// Returns the stub text and whether there is one. Static members and kinds other than method,
// property and event give ("", false). An empty access becomes PUBLIC, and `override` appends
// OVERRIDE to it.
std::pair<std::string, bool> MemberStub(bool override, const classes::Member& m) {
  if (HasModifier(m.Modifiers, "STATIC")) return {"", false};
  const std::string word = m.Access.empty() ? "PUBLIC" : m.Access;
  const std::string access = override ? word + " OVERRIDE" : word;
  const std::string extent = classes::ExtentText(m.Extent);
  std::string body;
  // A method's stub compiles but throws an AppError naming the member when called. The name goes
  // through AblString, so a quote in it cannot end the literal. A missing return type is written
  // VOID.
  if (m.Kind == "method") {
    const std::string type = m.Type.empty() ? "VOID" : m.Type;
    body = base::Format("    METHOD %s %s%s %s%s:\n", access, type, extent, m.Name,
                        classes::ParamsText(m.Parameters));
    body += "        UNDO, THROW NEW Progress.Lang.AppError(" +
            AblString("Not implemented: " + m.Name) + ", 0).\n";
    body += "    END METHOD.\n";
  } else if (m.Kind == "property") {
    body =
        base::Format("    DEFINE %s PROPERTY %s AS %s%s NO-UNDO\n", access, m.Name, m.Type, extent);
    // An accessor whose access is empty, or equal to the property's own (case-insensitive), is
    // written bare. Otherwise its access precedes it: property PROTECTED with Get "PUBLIC" gives
    // "PUBLIC GET.".
    if (m.Get.empty() || EqualFold(m.Get, word)) {
      body += "        GET.\n";
    } else {
      body += "        " + m.Get + " GET.\n";
    }
    // Unlike GET, a missing SET access is written PRIVATE SET, so the stubbed property can be set
    // only from inside the class.
    if (m.Set.empty()) {
      body += "        PRIVATE SET.\n";
    } else if (EqualFold(m.Set, word)) {
      body += "        SET.\n";
    } else {
      body += "        " + m.Set + " SET.\n";
    }
  } else if (m.Kind == "event") {
    // An event with parameters or no delegate type gets a SIGNATURE VOID list. One with a type and
    // no parameters is declared by DELEGATE.
    if (m.Type.empty() || !m.Parameters.empty()) {
      body = base::Format("    DEFINE %s EVENT %s SIGNATURE VOID%s.\n", access, m.Name,
                          classes::ParamsText(m.Parameters));
    } else {
      body = base::Format("    DEFINE %s EVENT %s DELEGATE %s.\n", access, m.Name, m.Type);
    }
  } else {
    return {"", false};
  }
  // The member's doc is written as a comment indented four spaces, above the stub.
  std::string doc = m.Doc.empty() ? "" : Comment(m.Doc, "    ");
  return {doc + body, true};
}

base::Result<Result> Project::Class(const std::string& file, const std::string& description,
                                    const std::string& inherits,
                                    const std::vector<std::string>& implements, ClassFlags flags,
                                    const ClassLookup& describe) const {
  // The path, name and flag checks all run before any look-up, so a refused request calls
  // `describe` zero times.
  if (base::Error err = CheckExt(file, {".cls"})) return err;
  const std::string abs = AbsPath(file);
  auto name = ClassName(abs);
  if (!name.ok()) return name.error();
  if (flags.Static && flags.Singleton) {
    return base::Error::New("static and singleton don't go together: a singleton has an instance");
  }
  if (flags.Abstract && (flags.Static || flags.Singleton || flags.Final)) {
    return base::Error::New("an abstract class can't be static, singleton or final");
  }
  ClassData data;
  data.File = Display(abs);
  data.Name = *name;
  data.ShortName = std::string(base::Unqualified(*name));
  if (size_t dot = name->rfind('.'); dot != std::string::npos) data.Package = name->substr(0, dot);
  data.Description = description;
  data.Static = flags.Static;
  data.Singleton = flags.Singleton;
  data.ConstructorAccess = "PUBLIC";
  // Abstract gives a PROTECTED constructor. Static and singleton give FINAL and a PRIVATE
  // constructor. Final alone keeps it PUBLIC. The combinations refused above never reach here.
  if (flags.Abstract) {
    data.Modifiers = {"ABSTRACT"};
    data.ConstructorAccess = "PROTECTED";
  } else if (flags.Static || flags.Singleton) {
    data.Modifiers = {"FINAL"};
    data.ConstructorAccess = "PRIVATE";
  } else if (flags.Final) {
    data.Modifiers = {"FINAL"};
  }

  Result out;
  std::vector<Present> present;
  if (!inherits.empty()) {
    // With no look-up function, naming a parent fails with an error rather than producing an
    // unchecked INHERITS.
    auto parent = describe
                      ? describe(inherits)
                      : base::Result<classes::Description>(base::Error::New("no class look-up"));
    if (!parent.ok()) {
      return base::Errorf("inherits %s: %w", base::Bounded(inherits), parent.error());
    }
    if (parent->Kind != "class") {
      return base::Errorf("inherits %s: it is an %s, not a class (use implements)", parent->Name,
                          parent->Kind);
    }
    if (HasModifier(parent->Modifiers, "FINAL")) {
      return base::Errorf("inherits %s: it is FINAL", parent->Name);
    }
    data.Inherits = parent->Name;
    AddUsings(data.Usings, parent->Imports);
    // Abstract parent members get OVERRIDE stubs unless the new class is itself abstract. Every
    // parent member, stubbed or not, is recorded as present, so an interface member the parent
    // already has is skipped.
    for (const classes::Member& m : parent->Members) {
      if (HasModifier(m.Modifiers, "ABSTRACT") && !flags.Abstract) {
        if (auto [stub, ok] = MemberStub(true, m); ok) data.Stubs.push_back(std::move(stub));
      }
      present.push_back({m.Kind, m.Name, m.Parameters.size()});
    }
    // The class is still produced. The warning goes to out.Notes.
    if (parent->Source == "reflection" || !parent->Unresolved.empty()) {
      out.Notes.push_back(base::Format(
          "%s's parents aren't all known: check the class compiles (abstract members of unknown "
          "parents aren't stubbed)",
          parent->Name));
    }
  }
  for (const std::string& iname : implements) {
    auto iface = describe
                     ? describe(iname)
                     : base::Result<classes::Description>(base::Error::New("no class look-up"));
    if (!iface.ok()) return base::Errorf("implements %s: %w", base::Bounded(iname), iface.error());
    if (iface->Kind != "interface") {
      return base::Errorf("implements %s: it is a %s, not an interface (use inherits)", iface->Name,
                          iface->Kind);
    }
    // A repeated interface is still looked up, then skipped, so it appears once after IMPLEMENTS.
    if (std::find(data.Implements.begin(), data.Implements.end(), iface->Name) !=
        data.Implements.end()) {
      continue;
    }
    data.Implements.push_back(iface->Name);
    AddUsings(data.Usings, iface->Imports);
    for (const classes::Member& m : iface->Members) {
      // Interface stubs carry no OVERRIDE and are recorded as present, so a later interface with
      // the same member does not stub it again.
      if (IsPresent(present, m)) continue;
      if (auto [stub, ok] = MemberStub(false, m); ok) {
        data.Stubs.push_back(std::move(stub));
        present.push_back({m.Kind, m.Name, m.Parameters.size()});
      }
    }
  }
  auto f = NewFile(abs, "class", base::json::Encode(data), true);
  if (!f.ok()) return f.error();
  out.Files.push_back(std::move(*f));
  return out;
}

}  // namespace vexo::generate
