/*
 * Renders new project files from built-in or project-supplied templates, and maps project paths to
 * absolute, displayed and class names. Kinds lists each template kind with a description of the
 * data its template receives, and BuiltInTemplate pairs that description with the embedded text
 * named after the kind. Render uses the project's override where it may be read, else the built-in
 * text. It parses the text with the three helper functions from Functions, executes it on the data
 * and removes carriage returns that come before line feeds. NewFile checks that the target lies
 * inside the project, renders it, and records whether something already exists at that path,
 * without writing anything.
 */
#include "internal/generate/project.h"

#include <algorithm>

#include "internal/base/embed.h"
#include "internal/base/format.h"
#include "internal/generate/template.h"
#include "internal/generate/text.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/root.h"

namespace vexo::generate {

// The built-in templates, carried inside the executable (see CMakeLists.txt).
const std::vector<base::EmbeddedFile>& EmbeddedTemplates();

namespace {

using Value = base::json::Value;

// A template kind: its name, which also names the embedded file "<Name>.tmpl", and a description
// of the fields its template receives, which is handed back as BuiltIn::Data.
struct Kind {
  std::string Name;
  std::string Data;
};

// Built once on first use; the order here is the order of TemplateKinds and of the "expected one
// of" list in BuiltInTemplate's error.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"procedure",
       ".File (relative to the project), .RunName, .Description, .Parameters (each .Mode .Name "
       ".Type .Definition: its DEFINE PARAMETER statement), .Procedures (each .Name .Parameters)"},
      {"class",
       ".File, .Name (qualified), .ShortName, .Package, .Description, .Usings, .Inherits, "
       ".Implements, .Modifiers (ABSTRACT, FINAL), .ConstructorAccess, .Static, .Singleton, "
       ".Stubs (each member's whole text, indented 4 spaces)"},
      {"test-class",
       ".File, .Name, .ShortName, .Target (the class tested), .Subject (instance methods "
       "tested), .Create (the statement creating the subject, or a comment), .Tests (each .Name "
       ".Member .Signature .Static)"},
      {"test-procedure",
       ".File, .Target (the procedure's RUN name), .Subject (internal routines tested: run it "
       "PERSISTENT SET hSubject), .Create, .Tests (each .Name .Member .Signature)"},
      {"temp-table",
       ".File, .Include (its include name), .Name, .Table (db.Table), .Like, .BeforeTable, "
       ".Lines (its FIELD and INDEX phrases)"},
      {"dataset",
       ".File, .Name, .TempTables (each as temp-table's data), .Relations (each .Name .Parent "
       ".Child .Fields: the RELATION-FIELDS pairs)"},
  };
  return kinds;
}

// Reads argument i as a string. The message numbers arguments from 1, so i = 0 reports "argument
// 1". Callers check the count with ArgCount first, because i must be below args.size().
base::Result<std::string> TextArg(const std::vector<Value>& args, size_t i, std::string_view fn) {
  if (!args[i].is_string()) {
    return base::Errorf("%s: argument %d is not a text", fn, i + 1);
  }
  return args[i].get<std::string>();
}

// Returns an empty error when exactly n arguments were passed, so callers test it in an
// if-condition that is true only on a wrong count.
base::Error ArgCount(const std::vector<Value>& args, size_t n, std::string_view fn) {
  if (args.size() == n) return {};
  return base::Errorf("%s takes %d arguments, not %d", fn, n, args.size());
}

// The functions templates may call besides the executor's built-ins. Each one returns an error
// instead of a value on a wrong argument count or type, and the executor prefixes that error with
// the template name, line and function name.
const FuncMap& Functions() {
  static const FuncMap funcs = {
      {"join",
       [](const std::vector<Value>& args) -> base::Result<Value> {
         if (base::Error err = ArgCount(args, 2, "join")) return err;
         // A null list is accepted and joins to the empty text, because a null value has size 0
         // and the loop below never runs.
         if (!args[0].is_array() && !args[0].is_null()) {
           return base::Error::New("join: argument 1 is not a list");
         }
         auto sep = TextArg(args, 1, "join");
         if (!sep.ok()) return sep.error();
         std::string out;
         for (size_t i = 0; i < args[0].size(); ++i) {
           if (!args[0][i].is_string()) return base::Error::New("join: the list holds a non-text");
           // The separator goes between items only: ["a","b","c"] with ", " gives "a, b, c".
           if (i) out += *sep;
           out += args[0][i].get<std::string>();
         }
         return Value(out);
       }},
      {"comment",
       [](const std::vector<Value>& args) -> base::Result<Value> {
         if (base::Error err = ArgCount(args, 2, "comment")) return err;
         auto text = TextArg(args, 0, "comment");
         if (!text.ok()) return text.error();
         auto indent = TextArg(args, 1, "comment");
         if (!indent.ok()) return indent.error();
         return Value(Comment(*text, *indent));
       }},
      {"quote",
       [](const std::vector<Value>& args) -> base::Result<Value> {
         if (base::Error err = ArgCount(args, 1, "quote")) return err;
         auto text = TextArg(args, 0, "quote");
         if (!text.ok()) return text.error();
         return Value(AblString(*text));
       }},
  };
  return funcs;
}

// Drops each carriage return that directly precedes a line feed, so "a\r\nb" becomes "a\nb", while
// a lone "\r" is kept. This keeps File::Content at "\n" line ends even when an override template
// was saved with CRLF.
std::string ReplaceCRLF(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

}  // namespace

// Built once from Kinds, in the same order.
const std::vector<std::string>& TemplateKinds() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& k : Kinds()) out.push_back(k.Name);
    return out;
  }();
  return names;
}

// Finds the kind first and then its embedded file, so a known kind whose file is absent gives a
// different error from an unknown kind.
base::Result<BuiltIn> BuiltInTemplate(std::string_view kind) {
  for (const auto& k : Kinds()) {
    if (k.Name != kind) continue;
    const std::string file = k.Name + ".tmpl";
    for (const auto& e : EmbeddedTemplates()) {
      if (e.Name == file) return BuiltIn{std::string(e.Data), k.Data};
    }
    return base::Errorf("the built-in template %s is missing from the executable", file);
  }
  std::string list;
  // Joins the kind names with ", " for the error message, adding no separator before the first.
  for (const auto& k : Kinds()) list += (list.empty() ? "" : ", ") + k.Name;
  return base::Errorf("no template %q: expected one of %s", kind, list);
}

std::string Project::AbsPath(const std::string& path) const {
  // A file named through a link to the project is the project's own.
  if (platform::IsAbs(path)) return project::UnderRoot(Root, path);
  // A Windows absolute path names nothing here: it is kept as it is, and so lies outside.
  if (platform::IsForeignAbs(path)) return platform::Clean(path);
  return platform::Join(Root, path);
}

std::string Project::Display(const std::string& path) const {
  return platform::DisplayPath(Root, path);
}

std::pair<std::string, bool> Project::NameOnPropath(const std::string& abs) const {
  // Without a RunName function no path counts as on the PROPATH, so ClassName then always fails.
  if (!RunName) return {"", false};
  return RunName(abs);
}

// The class name is the PROPATH-relative name without its extension and with slashes turned to
// dots: "acme/util/Strings.cls" becomes "acme.util.Strings". Each dotted part is then checked on
// its own, so one bad folder name fails the whole class.
base::Result<std::string> Project::ClassName(const std::string& abs) const {
  auto [name, ok] = NameOnPropath(abs);
  if (!ok) {
    return base::Errorf(
        "%s is not under any PROPATH entry: a class must be, its package is its folder there",
        Display(abs));
  }
  name = platform::WithoutExtension(name);
  std::replace(name.begin(), name.end(), '/', '.');
  // Each pass takes the text from start up to the next dot, or to the end, and checks it. The loop
  // stops after checking the last part.
  for (size_t start = 0;;) {
    size_t dot = name.find('.', start);
    std::string part = name.substr(start, dot == std::string::npos ? dot : dot - start);
    if (base::Error err = CheckName(part, "class name part")) {
      return base::Errorf("%s: %w", Display(abs), err);
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return name;
}

bool Project::MayLook(const std::string& path) const {
  // An empty Look means the project root is the only place allowed.
  return platform::MayLook(path, Look.empty() ? std::vector<std::string>{Root} : Look);
}

// Returns the rendered text and a label for its source: "built-in" or the override's displayed
// path. The same label prefixes parse and execution errors.
base::Result<std::pair<std::string, std::string>> Project::Render(const std::string& kind,
                                                                  const Value& data) const {
  auto builtin = BuiltInTemplate(kind);
  if (!builtin.ok()) return builtin.error();
  std::string text = builtin->Text;
  std::string label = "built-in";
  const std::string override_path = platform::Join({Root, ".vexo", "templates", kind + ".tmpl"});
  // Its text becomes the generated file: an untrusted project's own template only, and one that
  // leads out of where the generators may look is refused whether anything lies there or not. A
  // trusted project's is read wherever its links lead.
  const std::vector<std::string> from = {Trusted ? "/" : Root};
  auto own = MayLook(override_path)
                 ? platform::ReadInside(override_path, from, platform::FileKind::kSource)
                 : platform::ReadInsideOnly(override_path, from, platform::FileKind::kSource);
  // A missing override falls back silently to the built-in text; any other read error stops
  // rendering.
  if (own.ok()) {
    text = std::move(*own);
    // Removes a leading three-byte marker so that it does not reach the first line of the
    // generated file.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    label = Display(override_path);
  } else if (!own.error().Is(platform::ErrNotExist())) {
    return own.error();
  }
  // The template is parsed again on every call; nothing is cached between renders.
  auto tmpl = Template::Parse(kind, text, Functions());
  if (!tmpl.ok()) return base::Errorf("template %s: %w", label, tmpl.error());
  auto out = tmpl->Execute(data);
  if (!out.ok()) return base::Errorf("template %s: %w", label, out.error());
  return std::make_pair(ReplaceCRLF(std::move(*out)), label);
}

// Before rendering, refuses any target that is the root itself, its parent, or anything whose
// relative path climbs out with "../". It also refuses a target outside Look, and one that
// resolves outside Root.
base::Result<File> Project::NewFile(const std::string& abs, const std::string& kind,
                                    const Value& data, bool compile) const {
  auto rel = platform::Rel(Root, abs);
  if (!rel.ok() || *rel == "." || *rel == ".." || rel->rfind("../", 0) == 0 || !MayLook(abs) ||
      !platform::ResolvesInside(abs, Root)) {
    return platform::NotInside(abs, platform::ToSlash(abs), "the project");
  }
  auto rendered = Render(kind, data);
  if (!rendered.ok()) return rendered.error();
  File f;
  f.Path = Display(abs);
  f.Content = std::move(rendered->first);
  // Exists only reports what is there now; a failing Stat counts as nothing there.
  auto st = platform::Stat(abs);
  f.Exists = st.ok() && st->Exists;
  f.Template = std::move(rendered->second);
  f.Compile = compile;
  // abs_ is private to File and can only be set here, which is why File names Project as its
  // friend.
  f.abs_ = abs;
  return f;
}

}  // namespace vexo::generate
