/*
 * Checks the class index on small scratch projects: how URI template strings in a handler class
 * give routes their dispatch methods, verbs and handler file, how ParseClass ties template strings
 * to METHOD statements, how classes off the PROPATH are found by package path, how data object
 * procedures resolve, and how Follow caps the routes it follows.
 */
#include "internal/web/class_index.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/testkit.h"

namespace vexo::web {
namespace {

using V = std::vector<std::string>;

V Dispatches(const Route& r) {
  V out;
  for (const auto& d : r.Dispatch)
    out.push_back(d.Method + " " + d.Verb + " " + std::to_string(d.Line));
  return out;
}

Route WebRoute(std::string path, std::string handler, std::string service = "") {
  Route r;
  r.Path = std::move(path);
  r.Kind = "webHandler";
  r.Handler = std::move(handler);
  r.Service = std::move(service);
  return r;
}

// A scratch project rooted at "proj" in a temporary folder; File writes a file under that root and
// returns its path, which some tests pass on as a class file.
struct IndexProject {
  platform::testkit::ScratchDir Dir;
  std::string Root = Dir.At("proj");
  std::string File(const std::string& rel, const std::string& text) {
    return Dir.Write("proj/" + rel, text);
  }
};

// Lines count from 1 at CLASS: HandleGet is on 2, its templates on 4 and 5, Helper on 8,
// DoHandlePut on 9 and its template on 10; the expectations below rest on these numbers.
constexpr const char* kHandler =
    "CLASS acme.CustomerHandler INHERITS OpenEdge.Web.WebHandler:\n"
    "  METHOD OVERRIDE PROTECTED INTEGER HandleGet(poRequest AS IWebRequest):\n"
    "    CASE poRequest:UriTemplate:\n"
    "      WHEN '/customers/' THEN RUN list.p.\n"
    "      WHEN \"/Customers/{id}\" THEN RUN one.p.\n"
    "    END CASE.\n"
    "  END METHOD.\n"
    "  METHOD PUBLIC VOID Helper.\n"
    "  METHOD PROTECTED INTEGER DoHandlePut(p AS IWebRequest):\n"
    "    IF p:UriTemplate = '/customers/{id}' THEN RETURN 1.\n"
    "  END METHOD.\n"
    "END CLASS.\n";

TEST(ClassIndexTest, TemplateStringsGiveDispatchMethodsAndVerbs) {
  IndexProject p;
  p.File("src/acme/CustomerHandler.cls", kHandler);
  ClassIndex ix(p.Root, {p.Root + "/src"}, {});
  Route list = WebRoute("/web/customers", "acme.CustomerHandler");
  ix.Complete(list);
  EXPECT_EQ(list.HandlerFile, "src/acme/CustomerHandler.cls");
  EXPECT_EQ(Dispatches(list), V{"HandleGet GET 4"});
  EXPECT_EQ(list.Methods, V{"GET"});

  Route one = WebRoute("/web/customers/{id}/", "acme.customerhandler");
  ix.Complete(one);
  EXPECT_EQ(Dispatches(one), (V{"HandleGet GET 5", "DoHandlePut PUT 10"}));
  EXPECT_EQ(one.Methods, (V{"GET", "PUT"}));

  Route service = WebRoute("/web/Orders/customers", "acme.CustomerHandler", "Orders");
  ix.Complete(service);
  EXPECT_EQ(Dispatches(service), V{"HandleGet GET 4"});

  // Helper, whose name gives no verb, is left out: only HandleGet and DoHandlePut are listed, each
  // at its METHOD line.
  Handler h = ix.Describe("acme.CustomerHandler");
  EXPECT_EQ(h.Inherits, "OpenEdge.Web.WebHandler");
  EXPECT_EQ(h.Methods, (V{"HandleGet:2", "DoHandlePut:9"}));
}

TEST(ClassIndexTest, MethodStatementsWithoutParenthesesKeepTheCurrentMethod) {
  ParsedClass c;
  // '/top' comes before any METHOD, so its method is empty; neither "METHOD PUBLIC VOID x." nor
  // the long word run before "(" starts or counts as a method, so '/a', '/b' and '/c' all stay
  // with HandleGet.
  ParseClass(
      "'/top'\nMETHOD PUBLIC VOID HandleGet():\n END METHOD.\n'/a'\n"
      "METHOD PUBLIC VOID x.\n'/b'\nMETHOD a b c d e f g h i j k l (\n'/c'",
      c);
  ASSERT_TRUE(c.Strings);
  EXPECT_EQ(c.Strings->at("/top")[0].Method, "");
  EXPECT_EQ(c.Strings->at("/a")[0].Method, "HandleGet");
  EXPECT_EQ(c.Strings->at("/b")[0].Method, "HandleGet");
  EXPECT_EQ(c.Strings->at("/c")[0].Method, "HandleGet");
  EXPECT_EQ(c.Methods.size(), 1u);
}

TEST(ClassIndexTest, FindsClassesByPackagePathAndNamesOpenEdgeClasses) {
  IndexProject p;
  std::string a = p.File("web/one/acme/Api.cls", "CLASS acme.Api: END.");
  std::string b = p.File("web/two/acme/Api.cls", "CLASS acme.Api: END.");
  std::string c = p.File("web/x/acme/Only.cls", "CLASS acme.Only: END.");
  // The PROPATH folder src holds no classes here, so each class is found only among the listed
  // class files, by its package path acme/<Name>.cls.
  ClassIndex ix(p.Root, {p.Root + "/src"}, {a, b, c});
  EXPECT_EQ(ix.Class("acme.Only").Note,
            "not on the environment's PROPATH: source found by its package path");
  const ParsedClass& api = ix.Class("acme.Api");
  EXPECT_EQ(api.File, "web/one/acme/Api.cls");
  EXPECT_EQ(api.Note,
            "not on the environment's PROPATH: 2 files of the project match its package path, this "
            "is the first");
  Route oe = WebRoute("/web/x", "OpenEdge.Web.CompatibilityHandler");
  ix.Complete(oe);
  EXPECT_EQ(oe.HandlerFile, "");
  EXPECT_EQ(ix.Describe("OpenEdge.Web.CompatibilityHandler").Problem, "an OpenEdge class");
}

TEST(ClassIndexTest, DataObjectProceduresResolveOnlyInsideTheirFolders) {
  IndexProject p;
  p.File("src/be/orders.p", "");
  // secret.p lies beside the project folder, two levels above src/be, so only a name that climbs
  // could reach it.
  p.Dir.Write("secret.p", "");
  ClassIndex ix(p.Root, {p.Root + "/src"}, {});
  Route r;
  r.Kind = "dataObject";
  r.Handler = "be/orders.p";
  ix.Complete(r);
  EXPECT_EQ(r.HandlerFile, "src/be/orders.p");
  // A name from a route file that climbs out of the PROPATH is not looked up.
  Route out = r;
  out.HandlerFile.clear();
  out.Handler = "../../secret.p";
  ix.Complete(out);
  EXPECT_EQ(out.HandlerFile, "");
  EXPECT_EQ(ix.Resolve("/etc/hostname"), "");
}

TEST(FollowTest, FollowsAtMostTwentyRoutes) {
  IndexProject p;
  p.File("src/acme/H.cls",
         "CLASS acme.H:\n  METHOD PUBLIC VOID HandleGet():\n    IF x = '/r' THEN RUN a.p.\n"
         "  END METHOD.\nEND CLASS.\n");
  p.File("src/a.p", "");
  ClassIndex ix(p.Root, {p.Root + "/src"}, {});
  std::vector<Route> routes;
  for (int i = 0; i < 25; ++i) {
    Route r = WebRoute("/web/r", "acme.H");
    ix.Complete(r);
    routes.push_back(r);
  }
  Route skipped = WebRoute("/web/none", "acme.H");  // no dispatch: not followed, not counted
  routes.insert(routes.begin(), skipped);
  classes::Options opts;
  opts.Root = p.Root;
  opts.Propath = {p.Root + "/src"};
  classes::Catalog cat = classes::Load(opts);
  // These 21 entries are the route without dispatch plus exactly twenty that have one, so no note
  // is given; all 26 exceed the cap.
  std::vector<Route> twenty(routes.begin(), routes.begin() + 21);
  EXPECT_EQ(Follow(cat, twenty), "");
  EXPECT_EQ(Follow(cat, routes),
            "only the first 20 routes were followed: narrow them with path or handler");
  // The first dispatching route was followed, giving calls or a follow error, while the
  // twenty-first dispatching one, at index 21, was left alone.
  EXPECT_FALSE(routes[1].Dispatch[0].Calls.empty() && routes[1].Dispatch[0].FollowError.empty());
  EXPECT_TRUE(routes[21].Dispatch[0].Calls.empty());
}

}  // namespace
}  // namespace vexo::web
