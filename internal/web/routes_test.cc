/*
 * Tests how web handler configuration becomes a list of routes. FormatOf picks a reader from a
 * file name and flags backup or example copies as inactive. ReadHandlers, ReadProperties and
 * ReadDataObjects turn each format's text into routes that keep their source lines. Find walks a
 * project tree, sorts, filters and pages those routes, and reports each file as a source with its
 * route count and problem, plus the files git ignores. The Project fixture writes files under a
 * scratch directory and calls Find with that directory as both root and only search path, failing
 * the test on any error.
 */
#include "internal/web/routes.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/process.h"
#include "internal/platform/testkit.h"

namespace vexo::web {
namespace {

using V = std::vector<std::string>;

// Routes as "path handler line".
V List(const std::vector<Route>& routes) {
  V out;
  // Joining the fields gives one string per route, so a whole list compares in one EXPECT_EQ and a
  // failure prints every route with its line.
  for (const auto& r : routes)
    out.push_back(r.Path + " " + r.Handler + " " + std::to_string(r.Line));
  return out;
}

TEST(RouteFormatTest, NamesGiveTheFormatAndSetAsideCopies) {
  struct Case {
    const char* Name;
    const char* Format;
    // The flag expected for a copy with a .bak or .example suffix; names with no format still
    // expect false.
    bool Inactive;
  } cases[] = {{"root.handlers", "handlers", false},
               {"root.handlers.bak", "handlers", true},
               {"openedge.properties", "openedgeProperties", false},
               {"service.properties", "serviceProperties", false},
               {"customer.map", "dataObjectMap", false},
               {"customer.map.example", "dataObjectMap", true},
               {"x.gen", "dataObjectMap", false},
               {"notes.txt", "", false},
               {"mapper.p", "", false}};
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value proves FormatOf writes the flag in every
    // case instead of leaving it untouched.
    bool inactive = !c.Inactive;
    // Names that match no route file kind, such as notes.txt and mapper.p, expect an empty format.
    EXPECT_EQ(FormatOf(c.Name, &inactive), c.Format) << c.Name;
    EXPECT_EQ(inactive, c.Inactive) << c.Name;
  }
}

TEST(ReadHandlersTest, ReadsObjectAndTextEntriesWithTheirLines) {
  // The service name /Orders/ loses its slashes and prefixes routes as /web/Orders/, and the JSON
  // escape \/ is a plain slash, so the object entry and the text entry give the same path. The
  // entry with an empty URI and the bare 42 give no route, and each route carries the line of its
  // entry (4 and 5).
  auto r = ReadHandlers(
      "{\n  \"serviceName\": \"/Orders/\",\n  \"handlers\": [\n"
      "    {\"uri\": \"customers\\/{id}\", \"class\": \"acme.CustomerHandler\"},\n"
      "    \"/customers/{id}: acme.Other\",\n"
      "    {\"URI\": \"\", \"class\": \"x\"},\n"
      "    42\n  ]\n}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(List(*r), (V{"/web/Orders/customers/{id} acme.CustomerHandler 4",
                         "/web/Orders/customers/{id} acme.Other 5"}));
  EXPECT_EQ((*r)[0].Service, "Orders");
  // A top-level array instead of an object refuses the whole file, with the message prefixed "not
  // a valid .handlers file: ".
  auto bad = ReadHandlers("[1]");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().message().starts_with("not a valid .handlers file: "));
}

TEST(ReadPropertiesTest, ReadsHandlerPropertiesOfWebSectionsAndContinuedLines) {
  std::string text =
      "# comment\n"
      "[inst.ROOT.WEB]\n"
      "defaultHandler=acme.Default\n"
      "handler1 = acme.Cust : /customers, orders/{id} \n"
      "handler2=acme.Long: /a, \\\n"
      "    /b, \\\n"
      "    /c\n"
      "handler3=acme.Two\\\\\n"
      "handler4 acme.NoSeparator\n"
      "[inst.ROOT.REST]\n"
      "handler1=acme.Rest: /rest\n";
  EXPECT_EQ(
      List(ReadProperties(text, "openedgeProperties")),
      (V{"/web/* acme.Default 3", "/web/customers acme.Cust 4", "/web/orders/{id} acme.Cust 4",
         "/web/a acme.Long 5", "/web/b acme.Long 5", "/web/c acme.Long 5"}));
  // The web app comes from the section header inst.ROOT.WEB.
  EXPECT_EQ(ReadProperties(text, "openedgeProperties")[0].WebApp, "ROOT");
  // Sections don't matter in service.properties, and there is no defaultHandler.
  auto service = ReadProperties(text, "serviceProperties");
  // Six routes: the five WEB handler paths plus /rest from the REST section, with defaultHandler
  // not read.
  EXPECT_EQ(service.size(), 6u);
  EXPECT_EQ(service.back().Path, "/web/rest");
  // With sections ignored, no web app is recorded.
  EXPECT_EQ(service.back().WebApp, "");
}

TEST(ReadDataObjectsTest, ReadsServicesOperationsAndVerbsInOrder) {
  auto r = ReadDataObjects(
      "{\"services\": {\n"
      " \"Orders\": {\"operations\": {\n"
      "   \"/order\": {\"get\": {\"entity\": {\"type\": \"procedure\", \"name\": \"be/orders\", "
      "\"function\": \"\"}},\n"
      "              \"PUT\": {\"entity\": {\"type\": \"class\", \"name\": \"acme.OrderBE\", "
      "\"function\": \"Update\"}}}\n"
      " }},\n"
      " \"Cust\": {\"operations\": {\"/\": {\"get\": {\"entity\": {\"type\": \"procedure\", "
      "\"name\": \"c.p\"}}}}}\n"
      "}}");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(List(*r), (V{"/web/pdo/Cust/ c.p 6", "/web/pdo/Orders/order acme.OrderBE 3",
                         "/web/pdo/Orders/order be/orders.p 3"}));
  // Verbs come out upper-cased: get becomes GET, and PUT stays as it is.
  EXPECT_EQ((*r)[1].Methods, V{"PUT"});
  EXPECT_EQ((*r)[1].Function, "Update");
  EXPECT_EQ((*r)[2].Methods, V{"GET"});
  // services given as an array instead of an object refuses the whole map.
  EXPECT_FALSE(ReadDataObjects("{\"services\": []}").ok());
}

// A versioned data service lists one entry per version under its name; each version's paths
// get the lines of that version, and a malformed version is reported without losing the rest.
TEST(ReadDataObjectsTest, ReadsEveryVersionOfAVersionedService) {
  std::string text =
      "{\"services\": {\n"
      " \"Orders\": [\n"
      "  {\"version\": \"1.0.0\", \"operations\": {\n"
      "   \"/order\": {\"get\": {\"entity\": {\"type\": \"class\", \"name\": \"acme.OrderV1\", "
      "\"function\": \"Read\"}}}}},\n"
      "  {\"version\": \"2.0.0\", \"operations\": \"none\"},\n"
      "  {\"version\": \"3.0.0\", \"operations\": {\n"
      "   \"/order\": {\"get\": {\"entity\": {\"type\": \"procedure\", \"name\": "
      "\"be/orderv3\"}}}}},\n"
      "  7\n"
      " ],\n"
      " \"Cust\": {\"operations\": {\"/\": {\"get\": {\"entity\": {\"type\": \"procedure\", "
      "\"name\": \"c.p\"}}}}}\n"
      "}}";
  std::vector<std::string> problems;
  // The problems vector collects per-entry messages with a location such as
  // services.Orders[1].operations, counting versions from zero, while the result stays ok.
  auto r = ReadDataObjects(text, &problems);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(List(*r), (V{"/web/pdo/Cust/ c.p 10", "/web/pdo/Orders/order acme.OrderV1 4",
                         "/web/pdo/Orders/order be/orderv3.p 7"}));
  EXPECT_EQ(problems, (V{"not a valid service map entry: services.Orders[1].operations: expected "
                         "object, got string",
                         "not a valid service map entry: services.Orders[3]: expected object, got "
                         "integer"}));
  // A service that is neither an entry nor a list still refuses the map.
  EXPECT_FALSE(ReadDataObjects("{\"services\": {\"Orders\": \"x\"}}").ok());
}

struct Project {
  platform::testkit::ScratchDir Dir;
  // Root is initialized after Dir because members initialize in declaration order; swapping them
  // would call At on a ScratchDir not yet built.
  std::string Root = Dir.At("proj");
  void File(const std::string& rel, const std::string& text) { Dir.Write("proj/" + rel, text); }
  Result Find(Query q = {}) {
    auto r = web::Find(Root, {Root}, q);
    EXPECT_TRUE(r.ok()) << r.error().message();
    // On error an empty Result is returned, so later expectations fail instead of reading a failed
    // result.
    return r.ok() ? *r : Result{};
  }
};

TEST(FindRoutesTest, AnEmptyProjectGivesEmptyLists) {
  Project p;
  p.File("notes.txt", "");
  Result r = p.Find();
  std::string json = base::json::Dump(base::json::Encode(r));
  // Even with no route files the encoding keeps empty arrays and a zero total, and the note still
  // begins with "Read from"; notes.txt is not counted as a source.
  EXPECT_TRUE(json.starts_with("{\"routes\":[],\"total\":0,\"sources\":[],\"note\":\"Read from"))
      << json;
}

// A procedure named without extension gets ".p"; a dot in a folder name is no extension.
TEST(FindRoutesTest, ProcedureDataObjectsGetTheirExtensionAndFile) {
  // Both slash and backslash separators work, and an existing .p or .w extension is kept.
  // HandlerFile is checked only where the resolved name equals the project file
  // my.folder/custproc.p written below.
  const std::pair<std::string, std::string> cases[] = {
      {"my.folder/custproc", "my.folder/custproc.p"},
      {"my.folder\\custproc", "my.folder\\custproc.p"},
      {"custproc", "custproc.p"},
      {"my.folder/custproc.p", "my.folder/custproc.p"},
      {"my.folder/custproc.w", "my.folder/custproc.w"},
  };
  for (const auto& [name, want] : cases) {
    Project p;
    p.File("my.folder/custproc.p", "");
    p.File("svc/cust.map",
           "{\"services\": {\"Cust\": {\"operations\": {\"/\": {\"get\": {\"entity\": "
           "{\"type\": \"procedure\", \"name\": " +
               base::json::Dump(base::json::Value(name)) + "}}}}}}}");
    Result r = p.Find();
    ASSERT_EQ(r.Routes.size(), 1u) << name;
    EXPECT_EQ(r.Routes[0].Handler, want);
    if (want == "my.folder/custproc.p") EXPECT_EQ(r.Routes[0].HandlerFile, want);
  }
}

TEST(FindRoutesTest, AMalformedVersionIsTheFilesProblemBesideTheOtherRoutes) {
  Project p;
  p.File("svc/versioned.map",
         "{\"services\": {\"V\": [{\"operations\": {\"/v\": {\"get\": {\"entity\": "
         "{\"type\": \"class\", \"name\": \"h.V\"}}}}}, []]}}");
  Result r = p.Find();
  EXPECT_EQ(List(r.Routes), (V{"/web/pdo/V/v h.V 1"}));
  ASSERT_EQ(r.Sources.size(), 1u);
  EXPECT_EQ(r.Sources[0].Routes, 1);
  EXPECT_EQ(r.Sources[0].Problem,
            "not a valid service map entry: services.V[1]: expected object, got array");
}

TEST(FindRoutesTest, WalksSortsFiltersAndPages) {
  Project p;
  p.File("conf/a.handlers",
         "{\"handlers\": [{\"uri\": \"/B\", \"class\": \"h.One\"}, "
         "{\"uri\": \"/a\", \"class\": \"h.Two\"}]}");
  // The .bak copy is still read, with its routes marked Inactive.
  p.File("conf/z.handlers.bak", "{\"handlers\": [{\"uri\": \"/a\", \"class\": \"h.Old\"}]}");
  p.File(".services/s.handlers", "{\"handlers\": [{\"uri\": \"/svc\", \"class\": \"h.Svc\"}]}");
  p.File(".git/x.handlers", "{\"handlers\": [{\"uri\": \"/git\", \"class\": \"h.Git\"}]}");
  // .services is walked while .git and node_modules are skipped, as the expected list without /git
  // and /nm shows.
  p.File("node_modules/x.handlers", "{\"handlers\": [{\"uri\": \"/nm\", \"class\": \"h.Nm\"}]}");
  // broken.map is listed as a source with a problem and gives no route.
  p.File("broken.map", "not json");
  Result r = p.Find();
  // Paths sort without regard to case, so /a comes before /B, and h.Two from a.handlers precedes
  // h.Old from the .bak copy.
  EXPECT_EQ(List(r.Routes),
            (V{"/web/a h.Two 1", "/web/a h.Old 1", "/web/B h.One 1", "/web/svc h.Svc 1"}));
  EXPECT_TRUE(r.Routes[1].Inactive);
  EXPECT_EQ(r.Routes[1].Source, "conf/z.handlers.bak:1");
  // Four sources in path order: .services/s.handlers, broken.map, conf/a.handlers and
  // conf/z.handlers.bak.
  ASSERT_EQ(r.Sources.size(), 4u);
  EXPECT_EQ(r.Sources[0].File, ".services/s.handlers");
  EXPECT_EQ(r.Sources[1].File, "broken.map");
  EXPECT_TRUE(r.Sources[1].Problem.starts_with("not a valid service map: "));
  // No class source for h.Two exists in the scratch project, so its handler entry carries this
  // lookup problem.
  EXPECT_EQ(r.Handlers.at("h.Two").Problem, "class source not found on PROPATH nor in the project");

  // Filters ignore case: TWO matches h.Two, and /WEB/A matches both /web/a routes.
  EXPECT_EQ(p.Find({.Handler = "TWO"}).Total, 1);
  EXPECT_EQ(p.Find({.Path = "/WEB/A"}).Total, 2);

  // 120 more one-route files bring the total to 124.
  for (int i = 0; i < 120; ++i)
    p.File(base::Format("many/r%03d.handlers", i), "{\"handlers\": [\"/m: h.M\"]}");
  struct Case {
    int Offset, Limit;
    size_t Page;
    int Next;
  } cases[] = {{150, 10, 0, 0}, {0, 0, 100, 100}, {0, 5000, 124, 0}, {120, 100, 4, 0}};
  for (const auto& c : cases) {
    Result page = p.Find({.Offset = c.Offset, .Limit = c.Limit});
    EXPECT_EQ(page.Total, 124);
    EXPECT_EQ(page.Routes.size(), c.Page) << c.Offset << "/" << c.Limit;
    EXPECT_EQ(page.NextOffset, c.Next) << c.Offset << "/" << c.Limit;
  }
}

TEST(FindRoutesTest, RouteFilesGitIgnoresAreListedApartUnlessAsked) {
  Project p;
  p.File(".gitignore", "build/\n*.gen\n");
  p.File("build/deep/x.handlers", "{\"handlers\": [\"/built: h.B\"]}");
  p.File("copy.gen", "{\"services\": {}}");
  p.File("live.handlers", "{\"handlers\": [\"/live: h.L\"]}");
  // git init makes the scratch project a repository so its .gitignore applies; the file under
  // build/ and copy.gen then go to Ignored instead of being read.
  auto init = platform::Run(base::Context::Background(), {"git", {"-C", p.Root, "init", "-q"}});
  ASSERT_TRUE(init.ok() && init->Success());
  Result r = p.Find();
  EXPECT_EQ(List(r.Routes), V{"/web/live h.L 1"});
  EXPECT_EQ(r.Ignored, (V{"build/deep/x.handlers", "copy.gen"}));
  EXPECT_TRUE(
      r.Note.ends_with(" 2 route files in folders git ignores were left out (see "
                       "'ignored'): pass includeIgnored to read them."));
  // With IncludeIgnored the build route is read too; copy.gen has no services, so Total is 2, and
  // Ignored stays empty.
  Result all = p.Find({.IncludeIgnored = true});
  EXPECT_EQ(all.Total, 2);
  EXPECT_TRUE(all.Ignored.empty());
}

}  // namespace
}  // namespace vexo::web
