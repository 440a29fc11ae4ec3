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

struct GenerateInput {
  std::string kind;
  std::string file;
  std::string description;
  std::vector<generate::Param> parameters;
  std::vector<generate::Routine> procedures;
  std::string inherits;
  std::vector<std::string> implements;
  bool abstract = false;
  bool final = false;
  bool is_static = false;
  bool singleton = false;
  std::string target;
  std::string name;
  std::vector<generate::DatasetTable> tables;
  std::string prefix;
  bool like = false;
  bool before_tables = false;
  bool no_compile = false;
  std::string show_template;
  std::string env;
  std::string project;

  static auto JsonFields() {
    using G = GenerateInput;
    return std::tuple{
        Field("kind", &G::kind).OmitEmpty().Describe("procedure, class, test or dataset"),
        Field("file", &G::file)
            .OmitEmpty()
            .Describe("the file to create, relative to the project root: .p/.w, .cls, the test "
                      "(optional), or the dataset include (.i; the temp-table includes go beside "
                      "it)"),
        Field("description", &G::description)
            .OmitEmpty()
            .Describe("procedure, class: what it does, for its header comment"),
        Field("parameters", &G::parameters)
            .OmitEmpty()
            .Describe("procedure: its parameters, each {mode: INPUT (default), OUTPUT or "
                      "INPUT-OUTPUT; name; type: a data type, a class, TABLE-HANDLE or "
                      "DATASET-HANDLE}"),
        Field("procedures", &G::procedures)
            .OmitEmpty()
            .Describe("procedure: internal procedures, each {name, parameters}"),
        Field("inherits", &G::inherits)
            .OmitEmpty()
            .Describe("class: the parent class; its abstract members are stubbed"),
        Field("implements", &G::implements)
            .OmitEmpty()
            .Describe("class: interfaces; their members are stubbed"),
        Field("abstract", &G::abstract).OmitEmpty().Describe("class: ABSTRACT"),
        Field("final", &G::final).OmitEmpty().Describe("class: FINAL"),
        Field("static", &G::is_static)
            .OmitEmpty()
            .Describe("class: static members only (FINAL, private constructor)"),
        Field("singleton", &G::singleton)
            .OmitEmpty()
            .Describe("class: a singleton (static Instance property, private constructor)"),
        Field("target", &G::target)
            .OmitEmpty()
            .Describe("test: the class (name) or procedure (.p, .w file) to test"),
        Field("name", &G::name)
            .OmitEmpty()
            .Describe("dataset: its name (default ds + the first table)"),
        Field("tables", &G::tables)
            .OmitEmpty()
            .Describe("dataset: its tables, parents first, each {table: Table or db.Table; name: "
                      "the temp-table's (default prefix + table); fields: default all}"),
        Field("prefix", &G::prefix)
            .OmitEmpty()
            .Describe("dataset: temp-table name prefix (default tt)"),
        Field("like", &G::like)
            .OmitEmpty()
            .Describe("dataset: define the temp-tables LIKE the database's tables or fields "
                      "(needs the database connected to compile)"),
        Field("beforeTables", &G::before_tables)
            .OmitEmpty()
            .Describe("dataset: give each temp-table a BEFORE-TABLE, to save changes"),
        Field("noCompile", &G::no_compile)
            .OmitEmpty()
            .Describe("don't compile the result (no OpenEdge needed)"),
        Field("showTemplate", &G::show_template)
            .OmitEmpty()
            .Describe("instead of generating: return this built-in template's text, to copy to "
                      ".vexo/templates and adapt"),
        Field("env", &G::env)
            .OmitEmpty()
            .Describe("environment name; the project's default environment if omitted"),
        Field("project", &G::project)
            .OmitEmpty()
            .Describe("project root directory; the server's project if omitted")};
  }
};

struct GenerateOutput {
  std::vector<generate::File> files;
  std::optional<bool> success;
  std::optional<worker::CheckSyntaxResult> compile;
  std::string template_text;
  std::vector<std::string> notes;

  static auto JsonFields() {
    using G = GenerateOutput;
    return std::tuple{
        Field("files", &G::files).OmitEmpty(), Field("success", &G::success).OmitEmpty(),
        Field("compile", &G::compile).OmitEmpty(), Field("template", &G::template_text).OmitEmpty(),
        Field("notes", &G::notes).OmitEmpty()};
  }
};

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

base::Result<GenerateOutput> ShowTemplate(const std::string& name) {
  auto builtin = generate::BuiltInTemplate(name);
  if (!builtin.ok()) return builtin.error();
  GenerateOutput out;
  out.template_text = builtin->Text;
  out.notes.push_back("copy it to .vexo/templates/" + name + ".tmpl in the project and adapt it (" +
                      kTemplateLanguage + "; functions: join, comment text indent, quote)");
  out.notes.push_back("its data: " + builtin->Data);
  return out;
}

std::vector<std::string> Absolute(const std::string& root, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(platform::IsAbs(p) ? p : platform::Join(root, p));
  return out;
}

}  // namespace

void AddGenerateTool(Server& server, Tools& tools) {
  server.AddTool<GenerateInput, GenerateOutput>(
      {"vexo-generate",
       "Generate an ABL file",
       kGenerateDescription,
       {.read_only = true, .open_world = false}},
      [&tools](const Request& req, const GenerateInput& in) -> base::Result<GenerateOutput> {
        if (!in.show_template.empty()) return ShowTemplate(in.show_template);
        if (in.kind != "procedure" && in.kind != "class" && in.kind != "test" &&
            in.kind != "dataset") {
          return base::Errorf("kind %q: expected procedure, class, test or dataset", in.kind);
        }
        if (in.kind != "test" && in.file.empty()) {
          return base::Error::New("give the file to create");
        }
        auto me = tools.Environment(in.project, in.env);
        if (!me.ok()) return me.error();
        const config::Model& model = me->first;
        const config::Environment& env = me->second;
        const std::string root = model.Root;

        generate::Project project;
        project.Root = root;
        config::Settings settings = env.Settings;
        project.RunName = [root, settings](const std::string& path) {
          return worker::PropathRel(root, path, settings);
        };
        std::vector<std::string> source_roots;
        for (const auto& sr : env.Settings.SourceRoots) source_roots.push_back(sr.Path);
        project.SourceRoots = Absolute(root, source_roots);
        project.TestRoots = Absolute(root, env.Settings.TestRoots);

        const base::Context& ctx = req.ctx;
        auto describe_class = [&](const std::string& name) -> base::Result<classes::Description> {
          auto cat =
              ClassCatalog(ctx, root, env, tools.options().ForcedDLC, tools.options().Workers);
          if (!cat.ok()) return cat.error();
          auto d = cat->Describe(name, "", {}, true);
          if (!d.ok()) return cat->NotFound(name, d.error());
          return d;
        };
        auto describe_procedure = [&](const std::string& file) {
          classes::Options o;
          o.Root = root;
          o.Propath = worker::LocalPropath(root, env.Settings);
          return classes::DescribeProcedure(file, "", {}, o);
        };

        base::Result<generate::Result> generated = generate::Result{};
        if (in.kind == "test") {
          if (in.target.empty()) {
            return base::Error::New("give the target: the class or procedure to test");
          }
          generated = project.Test(in.file, in.target, describe_class, describe_procedure);
        } else if (in.kind == "class") {
          generate::ClassFlags flags{in.abstract, in.final, in.is_static, in.singleton};
          generated = project.Class(in.file, in.description, in.inherits, in.implements, flags,
                                    describe_class);
        } else if (in.kind == "dataset") {
          schema::Catalog catalog;
          catalog.Root = root;
          catalog.Env = env.Name;
          catalog.Databases = env.Settings.Databases.List;
          catalog.Relations = env.Settings.Relations;
          auto lookup = [&catalog](const std::string& table) -> base::Result<generate::FoundTable> {
            auto t = catalog.GetTable("", table, {});
            if (!t.ok()) return t.error();
            return generate::FoundTable{std::move(t->Table), t->Database};
          };
          generated = project.Dataset(in.file, in.name, in.tables, in.prefix, in.like,
                                      in.before_tables, lookup);
        } else {
          generated = project.Procedure(in.file, in.description, in.parameters, in.procedures);
        }
        if (!generated.ok()) return generated.error();

        GenerateOutput out;
        out.files = generated->Files;
        out.notes = generated->Notes;
        for (const auto& f : out.files) {
          if (f.Exists)
            out.notes.push_back(f.Path + " already exists: read it before replacing it");
        }
        if (in.no_compile) return out;

        auto session = tools.Session(in.project, in.env);
        if (!session.ok()) {
          out.notes.push_back("not compiled: " + session.error().message());
          return out;
        }
        std::vector<worker::GeneratedFile> files;
        for (const auto& f : out.files) files.push_back({f.Abs(), f.Content, f.Compile});
        const std::string check_path =
            generated->Check.empty() || out.files.empty() ? "" : out.files.front().Path;
        auto [tctx, timing] = worker::WithTiming(req.ctx);
        auto compiled =
            worker::CheckGenerated(tctx, **session, files, generated->Check, check_path);
        if (!compiled.ok()) {
          out.notes.push_back("not compiled: " + compiled.error().message());
          return out;
        }
        compiled->timing = worker::Done(timing);
        out.success = compiled->success;
        out.compile = std::move(*compiled);
        if (!*out.success) {
          out.notes.push_back(
              "the generated code doesn't compile: see compile's diagnostics (often a class or "
              "table the project's PROPATH or databases don't provide)");
        }
        return out;
      });
}

}  // namespace vexo::mcpserver
