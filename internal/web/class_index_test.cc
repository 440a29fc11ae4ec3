#include "internal/web/class_index.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/platform/testkit.h"

namespace vexo::web {
namespace {

using V = std::vector<std::string>;

V Dispatches(const Route& r) {
  V out;
  for (const auto& d : r.dispatch) out.push_back(d.method + " " + d.verb + " " + std::to_string(d.line));
  return out;
}

Route WebRoute(std::string path, std::string handler, std::string service = "") {
  Route r;
  r.path = std::move(path);
  r.kind = "webHandler";
  r.handler = std::move(handler);
  r.service = std::move(service);
  return r;
}

struct Project {
  platform::testkit::ScratchDir dir;
  std::string root = dir.At("proj");
  std::string File(const std::string& rel, const std::string& text) { return dir.Write("proj/" + rel, text); }
};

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
  Project p;
  p.File("src/acme/CustomerHandler.cls", kHandler);
  ClassIndex ix(p.root, {p.root + "/src"}, {});
  Route list = WebRoute("/web/customers", "acme.CustomerHandler");
  ix.Complete(list);
  EXPECT_EQ(list.handlerFile, "src/acme/CustomerHandler.cls");
  EXPECT_EQ(Dispatches(list), V{"HandleGet GET 4"});
  EXPECT_EQ(list.methods, V{"GET"});

  Route one = WebRoute("/web/customers/{id}/", "acme.customerhandler");
  ix.Complete(one);
  EXPECT_EQ(Dispatches(one), (V{"HandleGet GET 5", "DoHandlePut PUT 10"}));
  EXPECT_EQ(one.methods, (V{"GET", "PUT"}));

  Route service = WebRoute("/web/Orders/customers", "acme.CustomerHandler", "Orders");
  ix.Complete(service);
  EXPECT_EQ(Dispatches(service), V{"HandleGet GET 4"});

  Handler h = ix.Describe("acme.CustomerHandler");
  EXPECT_EQ(h.inherits, "OpenEdge.Web.WebHandler");
  EXPECT_EQ(h.methods, (V{"HandleGet:2", "DoHandlePut:9"}));
}

TEST(ClassIndexTest, MethodStatementsWithoutParenthesesKeepTheCurrentMethod) {
  ParsedClass c;
  ParseClass("'/top'\nMETHOD PUBLIC VOID HandleGet():\n END METHOD.\n'/a'\n"
             "METHOD PUBLIC VOID x.\n'/b'\nMETHOD a b c d e f g h i j k l (\n'/c'",
             c);
  ASSERT_TRUE(c.strings);
  EXPECT_EQ(c.strings->at("/top")[0].method, "");
  EXPECT_EQ(c.strings->at("/a")[0].method, "HandleGet");
  EXPECT_EQ(c.strings->at("/b")[0].method, "HandleGet");
  EXPECT_EQ(c.strings->at("/c")[0].method, "HandleGet");
  EXPECT_EQ(c.methods.size(), 1u);
}

TEST(ClassIndexTest, FindsClassesByPackagePathAndNamesOpenEdgeClasses) {
  Project p;
  std::string a = p.File("web/one/acme/Api.cls", "CLASS acme.Api: END.");
  std::string b = p.File("web/two/acme/Api.cls", "CLASS acme.Api: END.");
  std::string c = p.File("web/x/acme/Only.cls", "CLASS acme.Only: END.");
  ClassIndex ix(p.root, {p.root + "/src"}, {a, b, c});
  EXPECT_EQ(ix.Class("acme.Only").note, "not on the environment's PROPATH: source found by its package path");
  const ParsedClass& api = ix.Class("acme.Api");
  EXPECT_EQ(api.file, "web/one/acme/Api.cls");
  EXPECT_EQ(api.note,
            "not on the environment's PROPATH: 2 files of the project match its package path, this "
            "is the first");
  Route oe = WebRoute("/web/x", "OpenEdge.Web.CompatibilityHandler");
  ix.Complete(oe);
  EXPECT_EQ(oe.handlerFile, "");
  EXPECT_EQ(ix.Describe("OpenEdge.Web.CompatibilityHandler").problem, "an OpenEdge class");
}

TEST(ClassIndexTest, DataObjectProceduresResolveOnlyInsideTheirFolders) {
  Project p;
  p.File("src/be/orders.p", "");
  p.dir.Write("secret.p", "");
  ClassIndex ix(p.root, {p.root + "/src"}, {});
  Route r;
  r.kind = "dataObject";
  r.handler = "be/orders.p";
  ix.Complete(r);
  EXPECT_EQ(r.handlerFile, "src/be/orders.p");
  // A name from a route file that climbs out of the PROPATH is not looked up.
  Route out = r;
  out.handlerFile.clear();
  out.handler = "../../secret.p";
  ix.Complete(out);
  EXPECT_EQ(out.handlerFile, "");
  EXPECT_EQ(ix.Resolve("/etc/hostname"), "");
}

TEST(FollowTest, FollowsAtMostTwentyRoutes) {
  Project p;
  p.File("src/acme/H.cls",
         "CLASS acme.H:\n  METHOD PUBLIC VOID HandleGet():\n    IF x = '/r' THEN RUN a.p.\n"
         "  END METHOD.\nEND CLASS.\n");
  p.File("src/a.p", "");
  ClassIndex ix(p.root, {p.root + "/src"}, {});
  std::vector<Route> routes;
  for (int i = 0; i < 25; ++i) {
    Route r = WebRoute("/web/r", "acme.H");
    ix.Complete(r);
    routes.push_back(r);
  }
  Route skipped = WebRoute("/web/none", "acme.H");  // no dispatch: not followed, not counted
  routes.insert(routes.begin(), skipped);
  classes::Options opts;
  opts.Root = p.root;
  opts.Propath = {p.root + "/src"};
  classes::Catalog cat = classes::Load(opts);
  std::vector<Route> twenty(routes.begin(), routes.begin() + 21);
  EXPECT_EQ(Follow(cat, twenty), "");
  EXPECT_EQ(Follow(cat, routes),
            "only the first 20 routes were followed: narrow them with path or handler");
  EXPECT_FALSE(routes[1].dispatch[0].calls.empty() && routes[1].dispatch[0].followError.empty());
  EXPECT_TRUE(routes[21].dispatch[0].calls.empty());
}

}  // namespace
}  // namespace vexo::web
