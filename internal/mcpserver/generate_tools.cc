// The generate tool: new ABL files from templates, compile-checked, never written.
#include <optional>

#include "internal/base/format.h"
#include "internal/classes/procedure.h"
#include "internal/generate/project.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/path.h"
#include "internal/schema/catalog.h"
#include "internal/worker/compile.h"
#include "internal/worker/generated.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

// One input for all four kinds: each field's description names the kinds that read it, and the
// handler below ignores fields that the chosen kind doesn't use.
struct GenerateInput {
  std::string Kind;
  std::string File;
  std::string Description;
  std::vector<generate::Param> Parameters;
  std::vector<generate::Routine> Procedures;
  std::string Inherits;
  std::vector<std::string> Implements;
  bool Abstract = false;
  bool Final = false;
  bool IsStatic = false;
  bool Singleton = false;
  std::string Target;
  std::string Name;
  std::vector<generate::DatasetTable> Tables;
  std::string Prefix;
  bool Like = false;
  bool BeforeTables = false;
  bool NoCompile = false;
  std::string ShowTemplate;
  std::string Env;
  std::string Project;

  // Maps each member to its JSON name and description, which together make the tool's input
  // schema; every field is marked OmitEmpty, so a client may leave any of them out.
  static auto JsonFields() {
    using G = GenerateInput;
    return std::tuple{
        Field("kind", &G::Kind).OmitEmpty().Describe("procedure, class, test or dataset"),
        Field("file", &G::File)
            .OmitEmpty()
            .Describe("the file to create, relative to the project root: .p/.w, .cls, the test "
                      "(optional), or the dataset include (.i; the temp-table includes go beside "
                      "it)"),
        Field("description", &G::Description)
            .OmitEmpty()
            .Describe("procedure, class: what it does, for its header comment"),
        Field("parameters", &G::Parameters)
            .OmitEmpty()
            .Describe("procedure: its parameters, each {mode: INPUT (default), OUTPUT or "
                      "INPUT-OUTPUT; name; type: a data type, a class, TABLE-HANDLE or "
                      "DATASET-HANDLE}"),
        Field("procedures", &G::Procedures)
            .OmitEmpty()
            .Describe("procedure: internal procedures, each {name, parameters}"),
        Field("inherits", &G::Inherits)
            .OmitEmpty()
            .Describe("class: the parent class; its abstract members are stubbed"),
        Field("implements", &G::Implements)
            .OmitEmpty()
            .Describe("class: interfaces; their members are stubbed"),
        Field("abstract", &G::Abstract).OmitEmpty().Describe("class: ABSTRACT"),
        Field("final", &G::Final).OmitEmpty().Describe("class: FINAL"),
        Field("static", &G::IsStatic)
            .OmitEmpty()
            .Describe("class: static members only (FINAL, private constructor)"),
        Field("singleton", &G::Singleton)
            .OmitEmpty()
            .Describe("class: a singleton (static Instance property, private constructor)"),
        Field("target", &G::Target)
            .OmitEmpty()
            .Describe("test: the class (name) or procedure (.p, .w file) to test"),
        Field("name", &G::Name)
            .OmitEmpty()
            .Describe("dataset: its name (default ds + the first table)"),
        Field("tables", &G::Tables)
            .OmitEmpty()
            .Describe("dataset: its tables, parents first, each {table: Table or db.Table; name: "
                      "the temp-table's (default prefix + table); fields: default all}"),
        Field("prefix", &G::Prefix)
            .OmitEmpty()
            .Describe("dataset: temp-table name prefix (default tt)"),
        Field("like", &G::Like)
            .OmitEmpty()
            .Describe("dataset: define the temp-tables LIKE the database's tables or fields "
                      "(needs the database connected to compile)"),
        Field("beforeTables", &G::BeforeTables)
            .OmitEmpty()
            .Describe("dataset: give each temp-table a BEFORE-TABLE, to save changes"),
        Field("noCompile", &G::NoCompile)
            .OmitEmpty()
            .Describe("don't compile the result (no OpenEdge needed)"),
        Field("showTemplate", &G::ShowTemplate)
            .OmitEmpty()
            .Describe("instead of generating: return this built-in template's text, to copy to "
                      ".vexo/templates and adapt"),
        Field("env", &G::Env)
            .OmitEmpty()
            .Describe("environment name; the project's default environment if omitted"),
        Field("project", &G::Project)
            .OmitEmpty()
            .Describe("project root directory; the server's project if omitted")};
  }
};

// Success and Compile are optional so that a result never compiled (noCompile, no session, or a
// failed check) carries neither, rather than a false that would read as code that doesn't compile.
struct GenerateOutput {
  std::vector<generate::File> Files;
  std::optional<bool> Success;
  std::optional<worker::CheckSyntaxResult> Compile;
  std::string TemplateText;
  std::vector<std::string> Notes;

  static auto JsonFields() {
    using G = GenerateOutput;
    return std::tuple{
        Field("files", &G::Files).OmitEmpty(), Field("success", &G::Success).OmitEmpty(),
        Field("compile", &G::Compile).OmitEmpty(), Field("template", &G::TemplateText).OmitEmpty(),
        Field("notes", &G::Notes).OmitEmpty()};
  }
};

// The tool's description as the client reads it; it states the defaults and template lookup that
// the generate library applies, so a change there must be mirrored here.
constexpr const char* kGenerateDescription =
    "Writes the text of a new ABL file, compiled to show it's valid, and writes nothing to disk: "
    "create the files it returns (check 'exists' first). 'procedure': a .p/.w with its header, "
    "BLOCK-LEVEL ON ERROR UNDO, THROW, the 'parameters' and the internal 'procedures' given. "
    "'class': the class name comes from the file's path under its PROPATH folder; with "
    "'inherits' and 'implements' every member of the interfaces and every abstract member "
    "inherited is stubbed with its exact signature, the interfaces' USINGs added; 'abstract', "
    "'final', 'static' (FINAL, private constructor) or 'singleton' (static Instance property "
    "created on first use, private constructor). 'test': an ABLUnit test of 'target' (a class "
    "name or a .p/.w file), one @Test stub per public method or internal procedure and "
    "function, failing until written, the subject created in @Setup; default file in the first "
    "test root, ClassTest.cls or name_test.p. 'dataset': from the database schema, one include "
    "per temp-table ('tables', parents first), fields with their type, format and label or "
    "'like' the database's, the indexes on the selected fields, and the dataset include 'file' "
    "with its DATA-RELATIONs from the unique keys the tables share. Every file is compiled from "
    "a scratch folder put first on PROPATH, as it will be once created: 'compile' gives the "
    "diagnostics, 'success' says if they compile. A project's own template at "
    ".vexo/templates/<name>.tmpl (procedure, class, test-class, test-procedure, temp-table, "
    "dataset), written in Go's text/template syntax, is used instead of the built-in one; "
    "'template' says which was used. 'showTemplate' returns the built-in one with the data it "
    "gets, to start from.";

constexpr const char* kTemplateLanguage =
    "Go text/template syntax: {{.Field}}, {{if .X}}...{{else}}...{{end}}, "
    "{{range .List}}...{{end}}, {{- and -}} trim white space";

// Answers showTemplate without generating anything: the built-in template's text and two notes,
// where to put a copy and the data it is given. An unknown name fails with BuiltInTemplate's own
// error.
base::Result<GenerateOutput> ShowTemplate(const std::string& name) {
  auto builtin = generate::BuiltInTemplate(name);
  if (!builtin.ok()) return builtin.error();
  GenerateOutput out;
  out.TemplateText = builtin->Text;
  out.Notes.push_back("copy it to .vexo/templates/" + name + ".tmpl in the project and adapt it (" +
                      kTemplateLanguage + "; functions: join, comment text indent, quote)");
  out.Notes.push_back("its data: " + builtin->Data);
  return out;
}

// Keeps absolute paths as they are and joins the rest under root, in order: with root /proj, "src"
// becomes Join("/proj", "src") and "/lib" stays "/lib".
std::vector<std::string> Absolute(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(platform::IsAbs(p) ? p : platform::Join(root, p));
  return out;
}

}  // namespace

// Registered as read-only and closed-world, as it only reads the project and returns text. The
// handler holds `tools` by reference, so `tools` must outlive every call the server makes to it.
void AddGenerateTool(Server& server, Tools& tools) {
  server.AddTool<GenerateInput, GenerateOutput>(
      {"vexo-generate",
       "Generate an ABL file",
       kGenerateDescription,
       {.ReadOnly = true, .OpenWorld = false}},
      [&tools](const Request& req, const GenerateInput& in) -> base::Result<GenerateOutput> {
        // showTemplate is checked before anything else, so it works even with no kind or file
        // given, and those fields are then ignored.
        if (!in.ShowTemplate.empty()) return ShowTemplate(in.ShowTemplate);
        if (in.Kind != "procedure" && in.Kind != "class" && in.Kind != "test" &&
            in.Kind != "dataset") {
          return base::Errorf("kind %q: expected procedure, class, test or dataset", in.Kind);
        }
        // Only a test may omit its file; the library then picks a default in the first test root.
        if (in.Kind != "test" && in.File.empty()) {
          return base::Error::New("give the file to create");
        }
        // The classes and procedures it describes, the roots it writes in and the schema.
        Reads reads = kClassReads;
        reads.push_back("databases");
        auto me = tools.Environment(req.Ctx, in.Project, in.Env, reads);
        if (!me.ok()) return me.error();
        const config::Model& model = me->first;
        const config::Environment& env = me->second;
        const std::string root = model.Root;

        generate::Project project;
        project.Root = root;
        config::Settings settings = env.Settings;
        // Root and a copy of the settings are captured by value, so the closure holds no reference
        // into `me` or `env`.
        project.RunName = [root, settings](const std::string& path) {
          return worker::PropathRel(root, path, settings);
        };
        std::vector<std::string> source_roots;
        for (const auto& sr : env.Settings.SourceRoots) source_roots.push_back(sr.Path);
        project.SourceRoots = Absolute(root, source_roots);
        project.TestRoots = Absolute(root, env.Settings.TestRoots);
        project.Look = worker::TextRoots(root, env.Settings, "");
        // Project-level templates are only trusted when the environment's settings don't mark its
        // origins untrusted.
        project.Trusted = !env.Settings.Origins.Untrusted();

        const base::Context& ctx = req.Ctx;
        // Builds a class catalog on each call, so only the kinds that describe a class (test,
        // class) pay for it; a failed lookup is turned into the catalog's not-found error, which
        // may name near matches.
        auto describe_class = [&](const std::string& name) -> base::Result<classes::Description> {
          auto cat =
              ClassCatalog(ctx, root, env, tools.options().ForcedDLC, tools.options().Workers);
          if (!cat.ok()) return cat.error();
          auto d = cat->Describe(name, "", {}, true);
          if (!d.ok()) return cat->NotFound(name, d.error());
          return d;
        };
        auto describe_procedure = [&](const std::string& file) {
          return classes::DescribeProcedure(
              file, "", {}, ProcedureOptions(root, tools.options().ForcedDLC, env.Settings));
        };

        // Starts as an empty success and every branch replaces it; since kind was checked above,
        // the last branch can only be "procedure".
        base::Result<generate::Result> generated = generate::Result{};
        if (in.Kind == "test") {
          if (in.Target.empty()) {
            return base::Error::New("give the target: the class or procedure to test");
          }
          generated = project.Test(in.File, in.Target, describe_class, describe_procedure);
        } else if (in.Kind == "class") {
          generate::ClassFlags flags{in.Abstract, in.Final, in.IsStatic, in.Singleton};
          generated = project.Class(in.File, in.Description, in.Inherits, in.Implements, flags,
                                    describe_class);
        } else if (in.Kind == "dataset") {
          // The schema catalog is built only for datasets. Each table is looked up with no
          // database named, so "Customer" or "db.Customer" resolve as the catalog does, and the
          // database it came from is kept for the includes.
          schema::Catalog catalog = schema::NewCatalog(root, env.Name, env.Settings);
          auto lookup = [&catalog](const std::string& table) -> base::Result<generate::FoundTable> {
            auto t = catalog.GetTable("", table, {});
            if (!t.ok()) return t.error();
            return generate::FoundTable{std::move(t->Table), t->Database};
          };
          generated = project.Dataset(in.File, in.Name, in.Tables, in.Prefix, in.Like,
                                      in.BeforeTables, lookup);
        } else {
          generated = project.Procedure(in.File, in.Description, in.Parameters, in.Procedures);
        }
        if (!generated.ok()) return generated.error();

        GenerateOutput out;
        out.Files = generated->Files;
        out.Notes = generated->Notes;
        // A file that already exists is still returned, with a note: this tool writes nothing, so
        // replacing it is left to the client.
        for (const auto& f : out.Files) {
          if (f.Exists)
            out.Notes.push_back(f.Path + " already exists: read it before replacing it");
        }
        // Returns before a session is asked for, so no OpenEdge is needed; Success and Compile
        // stay unset.
        if (in.NoCompile) return out;

        auto session = tools.Session(req.Ctx, in.Project, in.Env, kSessionOnly);
        // A missing session isn't a failure of the tool: the generated files are still returned,
        // with the reason in the notes. The same holds for a failed check below.
        if (!session.ok()) {
          out.Notes.push_back("not compiled: " + session.error().message());
          return out;
        }
        std::vector<worker::GeneratedFile> files;
        for (const auto& f : out.Files) files.push_back({f.Abs(), f.Content, f.Compile});
        // The path reported for the check is the first file's, and only when the generator asked
        // for a check and made at least one file; otherwise it is empty.
        const std::string check_path =
            generated->Check.empty() || out.Files.empty() ? "" : out.Files.front().Path;
        // The compile runs under a timing context, whose figures are stored in the result once it
        // succeeds.
        auto [tctx, timing] = worker::WithTiming(req.Ctx);
        auto compiled =
            worker::CheckGenerated(tctx, **session, files, generated->Check, check_path);
        if (!compiled.ok()) {
          out.Notes.push_back("not compiled: " + compiled.error().message());
          return out;
        }
        compiled->Timing = worker::Done(timing);
        out.Success = compiled->Success;
        out.Compile = std::move(*compiled);
        // Code that doesn't compile is still a successful answer: the files, the diagnostics and a
        // note that points at the usual cause.
        if (!*out.Success) {
          out.Notes.push_back(
              "the generated code doesn't compile: see compile's diagnostics (often a class or "
              "table the project's PROPATH or databases don't provide)");
        }
        return out;
      });
}

}  // namespace vexo::mcpserver
