#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "internal/base/context.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// A server on an enabled project whose environment dev (YAML `dev` added to it) runs on a
// stand-in installation, driven in-process.
class CodeHarness {
 public:
  explicit CodeHarness(const std::string& dev = "") : tools_(MakeOptions()) {
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml", "environments:\n  dev:\n" + dev);
    server_ = New(tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~CodeHarness() {
    client_.reset();
    tools_.options().Workers->Close();
  }

  Options MakeOptions() {
    Options o;
    o.Root = dir_.At("proj");
    o.ConfigOptions = {testkit::TrustingUserFile(dir_, dir_.At("proj"))};
    o.ForcedDLC = install_.dlc();
    o.Workers = worker::NewPool();
    return o;
  }

  std::string Write(const std::string& rel, const std::string& text) {
    return dir_.Write("proj/" + rel, text);
  }
  // A file beside the project, not in it.
  std::string WriteOutside(const std::string& rel, const std::string& text) {
    return dir_.Write("outside/" + rel, text);
  }
  // A symbolic link at `rel` in the project to `target`.
  void Link(const std::string& target, const std::string& rel) {
    EXPECT_EQ(::symlink(target.c_str(), dir_.At("proj/" + rel).c_str()), 0) << rel;
  }

  // The structured result of a tool call, or {"error": text} for an error result.
  Value Tool(const std::string& name, Value arguments) { return client_->Tool(name, arguments); }
  testkit::Client& client() { return *client_; }

 private:
  worker::testkit::StandinInstall install_;
  platform::testkit::ScratchDir dir_;
  Tools tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// A test procedure with `n` tests.
std::string Tests(int n) {
  std::string out = "BLOCK-LEVEL ON ERROR UNDO, THROW.\n";
  for (int i = 0; i < n; ++i) {
    out += "@Test.\nPROCEDURE t" + std::to_string(i) + ":\nEND PROCEDURE.\n";
  }
  return out;
}

TEST(CodeToolsTest, TheTestListLeavesOutNamesOfManyTests) {
  CodeHarness h("    sourceRoots: [{path: src}]\n");
  h.Write("src/a.p", Tests(300));
  h.Write("src/b.p", Tests(1));
  h.Write("src/suite/S.cls", "@TestSuite(procedures=\"a.p\").\nCLASS suite.S:\nEND CLASS.\n");
  Value many = h.Tool("vexo-list-tests", Value::object());
  ASSERT_FALSE(many.contains("error")) << many;
  EXPECT_EQ(many["environment"], "dev");
  EXPECT_EQ(many["testRoots"], Value({"src"}));
  EXPECT_EQ(many["tests"], 301);
  EXPECT_EQ(many["suites"], 1);
  ASSERT_EQ(many["files"].size(), 3u);
  for (const auto& f : many["files"]) EXPECT_FALSE(f.contains("tests")) << f;
  EXPECT_EQ(many["files"][0]["testCount"], 300);
  EXPECT_EQ(many["files"][2]["suite"], Value({"a.p"}));
  EXPECT_EQ(many["note"],
            "301 tests in 3 files: test names are left out (testCount kept). Pass a folder or "
            "files in paths to list theirs, or testNames: true for all.");

  Value named = h.Tool("vexo-list-tests", {{"testNames", true}});
  EXPECT_EQ(named["files"][0]["tests"].size(), 300u);
  EXPECT_FALSE(named.contains("note"));

  Value few = h.Tool("vexo-list-tests", {{"paths", {"src/b.p"}}, {"testNames", false}});
  EXPECT_EQ(few["tests"], 1);
  EXPECT_FALSE(few["files"][0].contains("tests"));
  EXPECT_FALSE(few.contains("note"));

  Value suites = h.Tool("vexo-list-tests", {{"paths", {"src/a.p"}}, {"suitesOnly", true}});
  EXPECT_EQ(suites["files"], Value::array());
  EXPECT_EQ(suites["tests"], 0);
  EXPECT_EQ(suites["suites"], 0);
}

TEST(CodeToolsTest, TestRootsFallBackToTheProject) {
  CodeHarness h;
  h.Write("t.p", Tests(1));
  Value r = h.Tool("vexo-list-tests", Value::object());
  EXPECT_EQ(r["testRoots"], Value({"."}));
  EXPECT_EQ(r["files"][0]["file"], "t.p");
}

TEST(CodeToolsTest, CompileToolsAnswerWithTiming) {
  CodeHarness h("    sourceRoots: [{path: src}]\n");
  h.Write("src/x.p", "DEFINE TEMP-TABLE tt NO-UNDO FIELD f AS INTEGER.\nFIND FIRST tt NO-ERROR.\n");
  Value xref = h.Tool("vexo-xref", {{"file", "src/x.p"}, {"offset", -10}, {"limit", 1}});
  ASSERT_FALSE(xref.contains("error")) << xref;
  EXPECT_EQ(xref["offset"], 0);
  EXPECT_EQ(xref["references"].size(), 1u);
  EXPECT_TRUE(xref["timing"]["totalMs"].is_number());
  Value listing = h.Tool("vexo-listing", {{"file", "src/x.p"}, {"maxLines", 1}});
  EXPECT_EQ(listing["startLine"], 1);
  EXPECT_EQ(listing["totalLines"], 2);
  Value missing = h.Tool("vexo-preprocess", Value::object());
  EXPECT_EQ(missing["error"].get<std::string>().rfind("validating \"arguments\": ", 0), 0u);
}

// Calls that the client gives up as soon as it sent them, while another call holds the
// environment's OpenEdge session: each waits for the session, or finds itself cancelled before it
// does, and the server goes on answering.
TEST(CodeToolsTest, CallsCancelledAtOnceLeaveTheServerAnswering) {
  CodeHarness h("    sourceRoots: [{path: src}]\n");
  h.Write("src/a.p", "MESSAGE 1.\n");
  Value check = {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {"src/a.p"}}}}};
  auto call = [&](const std::string& id) {
    return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", check}};
  };
  testkit::Client& client = h.client();
  client.Send(call("first"));
  for (int i = 0; i < 300; ++i) {
    std::string id = "cancelled-" + std::to_string(i);
    client.Send(call(id));
    client.Send({{"jsonrpc", "2.0"},
                 {"method", "notifications/cancelled"},
                 {"params", {{"requestId", id}}}});
  }
  Value first = client.AnswerTo("first");
  EXPECT_EQ(first["result"]["structuredContent"]["success"], true) << first;
  Value last = h.Tool("vexo-check-syntax", {{"files", {"src/a.p"}}});
  EXPECT_FALSE(last.contains("error")) << last;
}

TEST(CodeToolsTest, NothingOutsideTheSourceRootsIsCompiled) {
  // Links in a source root to a file and a folder outside the project: the compiler would read
  // what they point to, so each tool refuses them before any OpenEdge work.
  CodeHarness h(
      "    sourceRoots: [{path: src}]\n    policy: {run: true}\n    runnableRoots: [src]\n");
  h.Write("src/ok.p", "MESSAGE 1.\n");
  std::string secret = h.WriteOutside("secret.p", "MESSAGE \"secret\".\n");
  h.Link(secret, "src/passwd.p");
  h.Link(secret.substr(0, secret.rfind('/')), "src/ext");
  h.Link("ok.p", "src/same.p");
  struct Case {
    std::string Tool;
    Value Args;
    std::string Error;  // empty: answered
  } cases[] = {
      {"vexo-preprocess",
       {{"file", "src/passwd.p"}},
       "src/passwd.p is outside the project's source roots"},
      {"vexo-preprocess",
       {{"file", "src/ext/secret.p"}},
       "src/ext/secret.p is outside the project's source roots"},
      {"vexo-preprocess", {{"file", secret}}, secret + " is outside the project's source roots"},
      {"vexo-check-syntax",
       {{"files", {"src/ok.p", "src/passwd.p"}}},
       "src/passwd.p is outside the project's source roots"},
      {"vexo-xref",
       {{"file", "src/ext/secret.p"}},
       "src/ext/secret.p is outside the project's source roots"},
      {"vexo-listing",
       {{"file", "src/passwd.p"}},
       "src/passwd.p is outside the project's source roots"},
      {"vexo-check-impact", {{"files", {"src/passwd.p"}}}, "src/passwd.p is outside the project"},
      {"vexo-check-impact",
       {{"files", {"src/ext/gone.p"}}},
       "src/ext/gone.p is outside the project"},
      {"vexo-run", {{"file", "src/passwd.p"}}, "src/passwd.p is outside src"},
      {"vexo-check-syntax", {{"files", {"src/same.p"}}}, ""},
  };
  for (const auto& c : cases) {
    Value r = h.Tool(c.Tool, c.Args);
    if (c.Error.empty()) {
      EXPECT_FALSE(r.contains("error")) << c.Tool << ": " << r;
    } else {
      EXPECT_EQ(r["error"], c.Error) << c.Tool << " " << c.Args;
    }
  }

  // Test files found in a folder: a link to one outside is left out.
  h.Write("src/t.p", Tests(1));
  h.Link(h.WriteOutside("t.p", Tests(2)), "src/linked_test.p");
  Value listed = h.Tool("vexo-list-tests", Value::object());
  ASSERT_EQ(listed["files"].size(), 1u) << listed;
  EXPECT_EQ(listed["files"][0]["file"], "src/t.p");
  EXPECT_EQ(h.Tool("vexo-list-tests", {{"paths", {"src/linked_test.p"}}})["error"],
            "src/linked_test.p is outside the test roots (src)");
  // One that leaves this trusted project and comes back is the file it leads to.
  h.Link(secret.substr(0, secret.rfind('/')) + "/../proj/src/t.p", "src/back_test.p");
  Value back = h.Tool("vexo-list-tests", Value::object());
  ASSERT_EQ(back["files"].size(), 2u) << back;
  EXPECT_EQ(back["files"][0]["file"], "src/back_test.p");
  EXPECT_EQ(h.Tool("vexo-list-tests", {{"paths", {"src/back_test.p"}}})["tests"], 1);
}

TEST(CodeToolsTest, RunTimeLimitsAreClamped) {
  CodeHarness h("    policy: {run: true}\n    runnableRoots: [run]\n");
  h.Write("run/slow.p", "/* @standin delay 2 */\nMESSAGE \"done\".\n");
  Value cut = h.Tool("vexo-run", {{"file", "run/slow.p"}, {"timeoutSeconds", 1}});
  EXPECT_EQ(cut["outcome"], "crashed") << cut;
  EXPECT_NE(cut["errors"][0].get<std::string>().find("timed out after 1s"), std::string::npos);
  Value whole = h.Tool("vexo-run", {{"file", "run/slow.p"}, {"timeoutSeconds", -5}});
  EXPECT_EQ(whole["outcome"], "completed") << whole;
  Value refused = h.Tool("vexo-run-tests", Value::object());
  EXPECT_EQ(refused["error"],
            "policy.tests is false by default, so running tests is refused for environment "
            "\"dev\": set `policy: { tests: true }` for it in the user configuration file or the "
            "project's .vexo.yaml");
}

}  // namespace
}  // namespace vexo::mcpserver
