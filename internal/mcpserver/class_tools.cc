// The class, procedure and class-documentation tools.
#include <optional>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/classdoc/refresh.h"
#include "internal/classes/procedure.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/mcpserver/tools.h"
#include "internal/worker/session.h"

namespace vexo::mcpserver {
namespace {

using base::json::Field;

// The env argument's description, shared by all four tools' input schemas, so their schemas
// describe env alike.
constexpr const char* kClassEnvDescription =
    "environment name, for its PROPATH; the project's default environment if omitted";

// The member kinds a class description or search accepts. They are built once on first call, and
// their order is the order the unknown-kind error lists them in. The "kinds" field descriptions
// repeat this list, so the two change together.
const std::vector<std::string>& MemberKinds() {
  static const std::vector<std::string> kKinds = {
      "constructor", "destructor", "method",  "property", "variable",
      "event",       "temp-table", "dataset", "buffer",   "enum-member"};
  return kKinds;
}

// The kinds a procedure description accepts. They are in the order its unknown-kind error lists
// them.
const std::vector<std::string>& ProcedureKinds() {
  static const std::vector<std::string> kKinds = {"procedure", "function", "variable", "temp-table",
                                                  "dataset"};
  return kKinds;
}

// Items separated by ", ", with no separator before the first; {"a","b"} gives "a, b", and an
// empty list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

// The first given kind that is not one of `known`, as the error `format` says.
base::Error CheckKinds(const std::vector<std::string>& kinds, const std::vector<std::string>& known,
                       const char* format) {
  // Each kind is compared exactly, so "Method" or "methods" is refused. Only the first unknown
  // kind is reported, with the whole known list, e.g. "unknown kind \"method\": expected one of
  // procedure, function, …".
  for (const auto& k : kinds) {
    if (std::find(known.begin(), known.end(), k) == known.end()) {
      return base::Errorf(format, k, Joined(known));
    }
  }
  // An empty error means every kind is known, or none was given; callers test the result as a
  // boolean.
  return {};
}

// The arguments of vexo-class-describe. Only "class" lacks OmitEmpty, which makes it the one
// required argument of the schema.
struct ClassDescribeInput {
  std::string Class;
  std::string Member;
  std::vector<std::string> Kinds;
  bool Inherited = false;
  bool Outline = false;
  bool Source = false;
  // Offset and Limit of 0 (not given) become the defaults through MembersPage; a negative offset
  // also becomes 0.
  int64_t Offset = 0;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  // Each Field binds a JSON name to a member, and its Describe text becomes that argument's
  // description in the tool's input schema.
  static auto JsonFields() {
    using I = ClassDescribeInput;
    return std::tuple{
        Field("class", &I::Class)
            .Describe("class name: qualified (a.b.Customer) or, when unique in the project, "
                      "unqualified (Customer)"),
        Field("member", &I::Member)
            .OmitEmpty()
            .Describe("only the members with this name (or, if none, containing it)"),
        Field("kinds", &I::Kinds)
            .OmitEmpty()
            .Describe("only these member kinds: constructor, destructor, method, property, "
                      "variable, event, temp-table, dataset, buffer, enum-member"),
        Field("inherited", &I::Inherited)
            .OmitEmpty()
            .Describe("also list the non-private members inherited from parent classes"),
        Field("outline", &I::Outline)
            .OmitEmpty()
            .Describe("return the class in short form: header and one 'line: signature' per "
                      "member, no doc comments or details"),
        Field("source", &I::Source)
            .OmitEmpty()
            .Describe("with member: also return the source of each matching method, constructor "
                      "or destructor (from its definition to its END, with its line range; at "
                      "most 400 lines)"),
        Field("offset", &I::Offset).OmitEmpty().Describe("number of members to skip (default 0)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum members to return (default 500, at most 2000)"),
        Field("env", &I::Env).OmitEmpty().Describe(kClassEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

/// The short form of a class description.
struct ClassOutline {
  // Source tells where the description came from; the handler tests it for "source" (code can be
  // attached) and "reflection" (described by OpenEdge).
  std::string Name, Kind, File, Source;
  // Members holds one formatted line per member of the current page, as Outline builds it.
  std::vector<std::string> Inherits, Implements, Modifiers, Inheritance, Members;
  static auto JsonFields() {
    using O = ClassOutline;
    // Name, kind, source and members are always written; the file and the lists are left out when
    // empty.
    return std::tuple{Field("name", &O::Name),
                      Field("kind", &O::Kind),
                      Field("file", &O::File).OmitEmpty(),
                      Field("source", &O::Source),
                      Field("inherits", &O::Inherits).OmitEmpty(),
                      Field("implements", &O::Implements).OmitEmpty(),
                      Field("modifiers", &O::Modifiers).OmitEmpty(),
                      Field("inheritance", &O::Inheritance).OmitEmpty(),
                      Field("members", &O::Members)};
  }
};

// The handler fills exactly one of Class, Outline and BuiltIn. BuiltIn is filled when the answer
// is a reference page, with only Notes beside it. Outline is filled when the outline was asked
// for, and Class otherwise.
struct ClassDescribeOutput {
  std::optional<classes::Description> Class;
  std::optional<ClassOutline> Outline;
  base::json::Value BuiltIn;
  int64_t Total = 0;  ///< the class's members that match, in all pages
  // Offset is where the page really began, after MembersPage turned a negative offset into 0.
  int64_t Offset = 0;
  // NextOffset is 0 on the last page. With 7 members, offset 0 and limit 3 give 3; offset 5 and
  // limit 3 give 0.
  int64_t NextOffset = 0;  ///< while members remain after this page
  std::vector<std::string> Notes;
  static auto JsonFields() {
    using O = ClassDescribeOutput;
    return std::tuple{
        Field("class", &O::Class).OmitEmpty(),     Field("outline", &O::Outline).OmitEmpty(),
        Field("builtIn", &O::BuiltIn).OmitEmpty(), Field("total", &O::Total).OmitEmpty(),
        Field("offset", &O::Offset).OmitEmpty(),   Field("nextOffset", &O::NextOffset).OmitEmpty(),
        Field("notes", &O::Notes).OmitEmpty()};
  }
};

// The arguments of vexo-class-search. At least one of query and member must hold more than spaces,
// which the handler checks, since neither is required in the schema.
struct ClassSearchInput {
  std::string Query;
  std::string Member;
  std::vector<std::string> Kinds;
  // The handler cuts Limit at 200; any lower value, 0 included, reaches Search as it is.
  int Limit = 0;
  // OpenEdge adds the library classes to the search, after the project's own.
  bool OpenEdge = false;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = ClassSearchInput;
    return std::tuple{
        Field("query", &I::Query)
            .OmitEmpty()
            .Describe("class name or part of it (case-insensitive)"),
        Field("member", &I::Member)
            .OmitEmpty()
            .Describe("member name or part of it: lists the classes having such members"),
        Field("kinds", &I::Kinds)
            .OmitEmpty()
            .Describe("for a member search, only these member kinds (method, property, "
                      "event\xe2\x80\xa6)"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum classes to return (default 20, at most 200)"),
        Field("openedge", &I::OpenEdge)
            .OmitEmpty()
            .Describe("also search OpenEdge's library classes (OpenEdge.Core, OpenEdge.Net, "
                      "ABLUnit\xe2\x80\xa6), after the project's"),
        Field("env", &I::Env).OmitEmpty().Describe(kClassEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The result of vexo-class-search. Classes, total and scannedClasses are always written.
// DidYouMean and Note are filled only when nothing matched.
struct ClassSearchOutput {
  std::vector<classes::ClassHit> Classes;
  int Total = 0;
  // ScannedClasses is the count of classes the catalog holds, whatever the query matched.
  int ScannedClasses = 0;
  std::vector<std::string> Problems;
  std::vector<std::string> DidYouMean;
  std::string Note;
  static auto JsonFields() {
    using O = ClassSearchOutput;
    return std::tuple{Field("classes", &O::Classes),
                      Field("total", &O::Total),
                      Field("scannedClasses", &O::ScannedClasses),
                      Field("problems", &O::Problems).OmitEmpty(),
                      Field("didYouMean", &O::DidYouMean).OmitEmpty(),
                      Field("note", &O::Note).OmitEmpty()};
  }
};

// The arguments of vexo-procedure-describe. Only "file" is required; procedures have no paging and
// no outline.
struct ProcedureDescribeInput {
  std::string File;
  std::string Member;
  std::vector<std::string> Kinds;
  bool Source = false;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = ProcedureDescribeInput;
    return std::tuple{
        Field("file", &I::File)
            .Describe("procedure file (.p, .w): relative to the project root, or as RUN names "
                      "it (found through PROPATH)"),
        Field("member", &I::Member)
            .OmitEmpty()
            .Describe("only the internal procedures, functions and definitions with this name "
                      "(or, if none, containing it)"),
        Field("kinds", &I::Kinds)
            .OmitEmpty()
            .Describe("only these kinds: procedure, function, variable, temp-table, dataset"),
        Field("source", &I::Source)
            .OmitEmpty()
            .Describe("with member: also return the source of each matching internal procedure "
                      "and function (from its definition to its END, with its line range; at "
                      "most 400 lines)"),
        Field("env", &I::Env).OmitEmpty().Describe(kClassEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The arguments of vexo-refresh-class-docs; every argument is optional.
struct RefreshClassDocsInput {
  std::string Dir;
  // AddKeys lets the tool edit openedge-project.json, which is why its description tells the
  // client to ask the user first.
  bool AddKeys = false;
  bool DryRun = false;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = RefreshClassDocsInput;
    return std::tuple{
        Field("dir", &I::Dir)
            .OmitEmpty()
            .Describe("folder for new documentation files, relative to the project root "
                      "(default: the folder of the existing ones, or doc)"),
        Field("addKeys", &I::AddKeys)
            .OmitEmpty()
            .Describe("also add the documentation key of new files to their buildPath entry in "
                      "openedge-project.json (ask the user first)"),
        Field("dryRun", &I::DryRun)
            .OmitEmpty()
            .Describe("write nothing: report the files and keys it would write"),
        Field("env", &I::Env).OmitEmpty().Describe(kClassEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

ClassOutline Outline(const classes::Description& d) {
  ClassOutline o{d.Name,       d.Kind,      d.File,        d.Source, d.Inherits,
                 d.Implements, d.Modifiers, d.Inheritance, {}};
  for (const auto& m : d.Members) {
    // A line of 0 or less is taken as unknown, so the line is the signature alone.
    std::string line = m.Line > 0 ? base::Format("%d: %s", m.Line, m.Signature) : m.Signature;
    // The suffixes are appended in this order: file, declaring class, then deprecation, e.g. "…
    // (in x.i) (from acme.Base) [deprecated]".
    if (!m.File.empty()) line += " (in " + m.File + ")";
    if (!m.DeclaredIn.empty()) line += " (from " + m.DeclaredIn + ")";
    if (m.Deprecated) line += " [deprecated]";
    o.Members.push_back(std::move(line));
  }
  return o;
}

// The text the client reads to choose this tool. It promises the paging defaults (500, at most
// 2000) that kMembersPage and kMaxMembersPage hold, and the error hints the handler produces, so
// it must follow them.
constexpr const char* kClassDescribeDescription =
    "Describes an ABL class, interface or enum: what it inherits and implements, its modifiers, "
    "its doc comment, and its members (methods, constructors, properties, variables, events, "
    "temp-tables, datasets, buffers, enum members), each with its ABL signature, doc comment and "
    "line. Read from the source (no OpenEdge, works on code that doesn't compile), including "
    "include files, or from the project's PCT JsonDocumentation files. OpenEdge's library "
    "classes (OpenEdge.Core, OpenEdge.Net, ABLUnit...) come from their public source (Progress's "
    "ADE repository, for the environment's OpenEdge version), with doc comments; other compiled "
    "classes are described by OpenEdge itself (reflection: signatures, no comments). "
    "'inherited' adds the non-private members of the parent classes, each with the class that "
    "declares it; 'member' keeps the members with that name (or, if none, containing it); "
    "'kinds' keeps those kinds. A built-in class (Progress.Lang.Object, "
    "Progress.Json.ObjectModel.JsonObject\xe2\x80\xa6) is described by OpenEdge with a pointer "
    "to its ABL reference entry, or returns that entry when OpenEdge isn't available. The first "
    "use for an OpenEdge version downloads its ADE source (about 15 MB, once; adeSource can "
    "point to a local clone instead). An unknown class or member gets the closest names in the "
    "error (or the class's members), so retry with one rather than searching the files. "
    "'member' with 'source' also returns the code of each matching method, constructor or "
    "destructor, from its definition to its END with its line range (at most 400 lines). "
    "'outline' returns its header and one line per member (line number and signature), without "
    "doc comments or details: use it to get a large class's shape for few tokens, then describe "
    "one member in full with 'member'. Members come in pages: 'offset' and 'limit' (default 500, "
    "at most 2000); 'total' counts them and 'nextOffset' is where the next page begins.";

// The search tool's description. It promises the default and maximum limits (20 and 200) and the
// ranking; the handler enforces only the 200 cap, and the rest is left to the catalog's Search.
constexpr const char* kClassSearchDescription =
    "Searches the project's classes, interfaces and enums by name ('query': a full or partial "
    "name, e.g. 'Customer' or 'shapes.'), and/or by member name ('member': the classes having a "
    "method, property or event with that name or containing it, with the matching member "
    "signatures). Ranked: exact name, then names starting with the query, then containing it. "
    "Covers the classes in the environment's PROPATH folders inside the project and its PCT "
    "JsonDocumentation files; 'openedge' adds OpenEdge's library classes. When nothing matches, "
    "'didYouMean' gives the closest class names and 'note' says what was searched. Reads the "
    "source: no OpenEdge needed.";

// The procedure tool's description; the 400-line cap it states on returned code belongs to
// AttachCode, not to this file.
constexpr const char* kProcedureDescribeDescription =
    "Describes an ABL procedure file (.p, .w): its parameters (DEFINE PARAMETER statements of "
    "the main block) and the RUN statement passing them, its name for RUN (relative to its "
    "PROPATH folder), its header comment, and its internal procedures (with their parameters) "
    "and functions (with return type and parameters), each with its signature, doc comment and "
    "line, plus the temp-tables, datasets and shared variables it defines. 'file' is relative to "
    "the project root or the name RUN uses (found through PROPATH). Read from the source, "
    "include files expanded: no OpenEdge, works on code that doesn't compile. An unknown "
    "'member' gets the closest names in the error, or the list of what the file defines. Use it "
    "before RUNning a procedure or one of its internal procedures, rather than reading its "
    "source. 'member' with 'source' also returns the code of each matching internal procedure "
    "and function, from its definition to its END with its line range (at most 400 lines).";

// The refresh tool's description. It tells the client to ask the user before calling again with
// addKeys.
constexpr const char* kRefreshClassDocsDescription =
    "Writes (or refreshes) the class documentation of the project as PCT JsonDocumentation "
    "files, the format the VS Code ABL extension reads for code completion and hover "
    "documentation (buildPath[].documentation in openedge-project.json). One file per PROPATH "
    "folder of the project with classes, from the source (no compilation, no PCT, works on code "
    "that doesn't compile): each class with its parent, interfaces, methods, constructors, "
    "properties and temp-tables, types qualified as the compiler resolves them, and doc "
    "comments of every style. A folder's file is the one the classDocumentation setting names, "
    "else a new file in 'dir' (default: the folder of the existing ones, or doc). 'keys' says "
    "which buildPath entry needs \"documentation\" and what to add: ask the user, then call "
    "again with addKeys to add it (only the key is inserted; the file keeps its layout). Files "
    "whose content didn't change aren't rewritten. 'typeIssues' lists the types it couldn't "
    "qualify. 'dryRun' writes nothing.";

// A call's configuration and environment.
struct ClassCall {
  // The project's model; its Root is the folder every relative path of the call resolves against.
  config::Model Model;
  config::Environment Env;
};

// Resolves the call's project and environment through Tools with the kClassReads purpose. A
// failure is passed on unchanged, and the resulting pair is split into a ClassCall.
base::Result<ClassCall> CallEnvironment(const Tools& tools, const base::Context& ctx,
                                        const std::string& project, const std::string& env) {
  auto e = tools.Environment(ctx, project, env, kClassReads);
  if (!e.ok()) return e.error();
  return ClassCall{std::move(e->first), std::move(e->second)};
}

// The class catalog of a call's environment.
auto CallCatalog(const Tools& tools, const base::Context& ctx, const ClassCall& c,
                 bool on_demand = false) {
  // The forced installation and the shared worker pool come from the server's options. The catalog
  // keeps ctx, which is safe here because each handler uses its catalog only during the request.
  return ClassCatalog(ctx, c.Model.Root, c.Env, tools.options().ForcedDLC, tools.options().Workers,
                      on_demand);
}

// The argument checks run before any environment is resolved or file read, so a call with a bad
// kind or a bad combination fails even for an unknown class.
void AddClassDescribeTool(Server& server, Tools& tools) {
  server.AddTool<ClassDescribeInput, ClassDescribeOutput>(
      {"vexo-class-describe",
       "Describe a class",
       kClassDescribeDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = true}},
      [&tools](const Request& req,
               const ClassDescribeInput& in) -> base::Result<ClassDescribeOutput> {
        // Kinds are checked first, so a call with both an unknown kind and source without a member
        // reports the kind.
        if (base::Error err =
                CheckKinds(in.Kinds, MemberKinds(), "unknown member kind %q: expected one of %s")) {
          return err;
        }
        if (in.Source && in.Member.empty()) {
          return base::Error::New("source needs a member: the method whose code to return");
        }
        if (in.Source && in.Outline) {
          return base::Error::New(
              "outline and source don't go together: outline is the short form, source the code "
              "of a member");
        }
        auto call = CallEnvironment(tools, req.Ctx, in.Project, in.Env);
        if (!call.ok()) return call.error();
        // Only the classes the answer needs are read.
        auto cat = CallCatalog(tools, req.Ctx, *call, true);
        if (!cat.ok()) return cat.error();
        const std::string& root = call->Model.Root;
        const std::string& forced = tools.options().ForcedDLC;
        const config::Settings& settings = call->Env.Settings;
        ClassDescribeOutput out;
        // The page is passed in and out. MembersPage sets its offset and limit, and Describe cuts
        // the members and fills Total. For example, offset -4 and limit 2 give offset 0; with 6
        // matches, the next offset is 2.
        classes::MemberPage page = MembersPage(in.Offset, in.Limit);
        auto d = cat->Describe(in.Class, in.Member, in.Kinds, in.Inherited, &page);
        if (!d.ok()) {
          // Only "class not found" falls back to the ABL reference. Other errors, such as text
          // withheld for a file outside the project, end the call as they are.
          if (!d.error().Is(base::ErrClassNotFound())) return d.error();
          // The note's tail is the same for every entry, so the callback ignores the entry id.
          auto builtin = DescribeBuiltIn(root, forced, settings, in.Class, [](const std::string&) {
            return "use vexo-ref-show with nextOffset for the rest";
          });
          // With no reference entry either, ClassNotFound adds, on its own line, why the library
          // classes weren't looked in, when loading them failed.
          if (!builtin) return ClassNotFound(*cat, in.Class, d.error());
          out.BuiltIn = std::move(builtin->Page.Page);
          out.Notes = std::move(builtin->Notes);
          return out;
        }
        // Code exists only for a class read from a source file. For example, a class described
        // from reflection gets "no source: X is described from reflection" rather than an error.
        if (in.Source) {
          if (d->Source == "source") {
            auto notes = classes::AttachCode(root, cat->TextRoots(), d->File, d->Members);
            out.Notes.insert(out.Notes.end(), notes.begin(), notes.end());
          } else {
            out.Notes.push_back(
                base::Format("no source: %s is described from %s", d->Name, d->Source));
          }
        }
        // A class OpenEdge described by reflection, which the reference lists as built in, gets a
        // pointer to its reference entry, where its documentation lies.
        if (d->Source == "reflection") {
          if (auto page = BuiltInClass(root, forced, settings, d->Name)) {
            out.Notes.push_back(base::Format(
                "a built-in class: its documentation is in the ABL reference (vexo-ref-show %s)",
                page->Id));
          }
        }
        // For each name in Unresolved (classes the description names but the catalog couldn't
        // find, such as a built-in parent), the note either points to the reference or says its
        // members are missing.
        for (const auto& name : d->Unresolved) {
          if (auto page = BuiltInClass(root, forced, settings, name)) {
            out.Notes.push_back(base::Format(
                "%s is built in: its members are in the ABL reference (vexo-ref-show %s)", name,
                page->Id));
          } else {
            out.Notes.push_back(base::Format(
                "%s: not found in the source, the class documentation, OpenEdge's library source "
                "or through OpenEdge: its members aren't listed",
                name));
          }
        }
        // The catalog's notes on withheld text follow the notes on unresolved classes.
        for (auto& note : cat->Withheld()) out.Notes.push_back(std::move(note));
        // As the search lists it among its problems: the class's parents may be library classes.
        if (std::string note = LibraryNote(*cat); !note.empty()) out.Notes.push_back(note);
        // Total and Offset come from the page after Describe; they are size_t there, hence the
        // casts.
        out.Total = static_cast<int64_t>(page.Total);
        out.Offset = static_cast<int64_t>(page.Offset);
        out.NextOffset = NextMembersOffset(page);
        // The outline replaces the class object; both carry the same page fields set above.
        if (in.Outline) {
          out.Outline = Outline(*d);
        } else {
          out.Class = std::move(*d);
        }
        return out;
      });
}

void AddClassSearchTool(Server& server, Tools& tools) {
  server.AddTool<ClassSearchInput, ClassSearchOutput>(
      {"vexo-class-search",
       "Search classes",
       kClassSearchDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = true}},
      [&tools](const Request& req, const ClassSearchInput& in) -> base::Result<ClassSearchOutput> {
        // Both arguments are trimmed, so a query of spaces alone counts as none.
        if (base::TrimSpace(in.Query).empty() && base::TrimSpace(in.Member).empty()) {
          return base::Error::New("give a query (class name) or a member name");
        }
        if (base::Error err =
                CheckKinds(in.Kinds, MemberKinds(), "unknown member kind %q: expected one of %s")) {
          return err;
        }
        auto call = CallEnvironment(tools, req.Ctx, in.Project, in.Env);
        if (!call.ok()) return call.error();
        auto cat = CallCatalog(tools, req.Ctx, *call);
        if (!cat.ok()) return cat.error();
        // For example, a limit of 1000 becomes 200, and 0 passes through unchanged.
        int limit = std::min(in.Limit, 200);
        // Search returns at most limit hits, with the count of all matches; in the tests, query
        // "cust" finds 1 of the 2 scanned classes.
        auto [hits, total] = cat->Search(in.Query, in.Member, in.Kinds, limit, in.OpenEdge);
        ClassSearchOutput out;
        out.Classes = std::move(hits);
        out.Total = total;
        out.ScannedClasses = static_cast<int>(cat->Count());
        // Problems are reported whether or not anything matched.
        out.Problems = SearchProblems(*cat);
        // Only an empty result asks for suggestions, with the same arguments. For example, query
        // "Custmer" suggests acme.Customer, and the note begins "No class of the 2 scanned".
        if (total == 0) {
          std::tie(out.DidYouMean, out.Note) =
              cat->EmptySearch(in.Query, in.Member, in.Kinds, limit, in.OpenEdge);
        }
        return out;
      });
}

// Needs no catalog, and the tool is marked closed-world: ProcedureOptions carries the root,
// PROPATH, text roots and scope that DescribeProcedure uses to find the file and refuse one
// outside the project.
void AddProcedureDescribeTool(Server& server, Tools& tools) {
  server.AddTool<ProcedureDescribeInput, classes::Procedure>(
      {"vexo-procedure-describe",
       "Describe a procedure",
       kProcedureDescribeDescription,
       {.ReadOnly = true, .Idempotent = true, .OpenWorld = false}},
      [&tools](const Request& req,
               const ProcedureDescribeInput& in) -> base::Result<classes::Procedure> {
        if (base::Error err =
                CheckKinds(in.Kinds, ProcedureKinds(), "unknown kind %q: expected one of %s")) {
          return err;
        }
        // The environment is resolved here before the source/member check, so a failure to resolve
        // the project is reported before that check.
        auto call = CallEnvironment(tools, req.Ctx, in.Project, in.Env);
        if (!call.ok()) return call.error();
        if (in.Source && in.Member.empty()) {
          return base::Error::New(
              "source needs a member: the internal procedure or function whose code to return");
        }
        classes::Options o =
            ProcedureOptions(call->Model.Root, tools.options().ForcedDLC, call->Env.Settings);
        // Errors such as "x.p is outside the project", or an unknown member with the closest
        // names, come from DescribeProcedure and are returned as they are.
        auto p = classes::DescribeProcedure(in.File, in.Member, in.Kinds, o);
        if (!p.ok()) return p.error();
        if (in.Source) {
          // Code is read through the same root and text roots the description used, so it comes
          // only from the folders the options allow.
          auto notes = classes::AttachCode(o.Root, o.TextRoots, p->File, p->Members);
          p->Notes.insert(p->Notes.end(), notes.begin(), notes.end());
        }
        return p;
      });
}

// This tool writes files, so it is not marked read-only. It is idempotent because an unchanged
// file isn't rewritten.
void AddRefreshClassDocsTool(Server& server, Tools& tools) {
  server.AddTool<RefreshClassDocsInput, classdoc::Result>(
      {"vexo-refresh-class-docs",
       "Write the class documentation files",
       kRefreshClassDocsDescription,
       {.Idempotent = true, .OpenWorld = true}},
      [&tools](const Request& req,
               const RefreshClassDocsInput& in) -> base::Result<classdoc::Result> {
        auto call = CallEnvironment(tools, req.Ctx, in.Project, in.Env);
        if (!call.ok()) return call.error();
        // The catalog loads in full (not on demand), since each class of the project is
        // documented.
        auto cat = CallCatalog(tools, req.Ctx, *call);
        if (!cat.ok()) return cat.error();
        const std::string& root = call->Model.Root;
        // The built-in predicate lets Refresh name a built-in type such as
        // Progress.Json.ObjectModel.JsonObject in full, rather than listing it among typeIssues.
        auto builtin = BuiltInClasses(root, tools.options().ForcedDLC, call->Env.Settings);
        return classdoc::Refresh(root, call->Model, call->Env, *cat, builtin, in.Dir, in.AddKeys,
                                 in.DryRun);
      });
}

}  // namespace

// Registers the four class tools on the server. Each handler captures `tools` by reference, so the
// Tools object must outlive the server.
void AddClassTools(Server& server, Tools& tools) {
  AddClassDescribeTool(server, tools);
  AddClassSearchTool(server, tools);
  AddProcedureDescribeTool(server, tools);
  AddRefreshClassDocsTool(server, tools);
}

}  // namespace vexo::mcpserver
