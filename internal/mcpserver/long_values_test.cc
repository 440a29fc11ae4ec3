// A caller's value comes back in an error shortened, whatever tool and argument it came in: a
// long value, given in each text argument of every tool in turn, is in no error whole.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// Where a text goes in a tool's arguments: a member, or the first item of a list of texts or of
// records, where it is a member or the first item of a member's list of texts.
struct LongValueArgument {
  std::string Name;
  bool List = false;
  std::string Member = {};  // in a list of records
  bool MemberList = false;
};

std::vector<LongValueArgument> LongValueArguments(const Value& schema) {
  std::vector<LongValueArgument> out;
  const Value properties = schema.value("properties", Value::object());
  for (const auto& [name, property] : properties.items()) {
    const std::string type = property.value("type", "");
    if (type == "string") out.push_back({name});
    if (type != "array") continue;
    const Value items = property.value("items", Value::object());
    if (items.value("type", "") == "string") out.push_back({name, true});
    if (items.value("type", "") != "object") continue;
    const Value members = items.value("properties", Value::object());
    for (const auto& [member, inner] : members.items()) {
      if (inner.value("type", "") == "string") out.push_back({name, true, member});
      if (inner.value("type", "") == "array" &&
          inner.value("items", Value::object()).value("type", "") == "string") {
        out.push_back({name, true, member, true});
      }
    }
  }
  return out;
}

Value WithLongValue(Value args, const LongValueArgument& a, const std::string& text) {
  if (!a.List) {
    args[a.Name] = text;
  } else if (a.Member.empty()) {
    args[a.Name] = Value::array({text});
  } else {
    Value item = args.contains(a.Name) ? args[a.Name][0] : Value::object();
    item[a.Member] = a.MemberList ? Value::array({text}) : Value(text);
    args[a.Name] = Value::array({item});
  }
  return args;
}

TEST(LongValuesTest, NoToolErrorRepeatsALongValueWhole) {
  worker::testkit::StandinInstall install;
  platform::testkit::ScratchDir dir;
  const std::string root = dir.At("proj");
  dir.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
  dir.Write("proj/.vexo.yaml",
            "common:\n  dlc: " + install.dlc() +
                "\n  sourceRoots: [{path: src}]\n  testRoots: [test]\n  runnableRoots: [src]\n"
                "  policy: {query: true, run: true, tests: true}\n"
                "  databases: [{name: sports, connect: -db db/sports -1, schemaFile: "
                "db/sports.df}]\n");
  const std::string df =
      "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
      ".\nPSC\ncpstream=UTF-8\n.\n0000000000\n";
  dir.Write("proj/db/sports.df", df);
  dir.Write("proj/db/sports/schema.df", df);
  dir.Write("proj/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("proj/src/a.p", "MESSAGE \"hi\".\n");
  dir.Write("proj/src/com/acme/Order.cls", "CLASS com.acme.Order:\nEND CLASS.\n");
  dir.Write("proj/test/OrderTest.cls",
            "CLASS OrderTest:\n  @Test.\n  METHOD PUBLIC VOID T():\n"
            "  END METHOD.\nEND CLASS.\n");
  Tools tools(Options{root, {testkit::TrustingUserFile(dir, root)}, "", nullptr, nullptr});
  auto server = New(tools);
  testkit::Client client(*server);

  // Arguments that get a call past its first checks, by name (generated files not compiled, which
  // would only take time); the value under test replaces one.
  const Value usual = {{"file", "src/a.p"},   {"files", {"src/a.p"}}, {"class", "com.acme.Order"},
                       {"table", "Customer"}, {"db", "sports"},       {"query", "Customer"},
                       {"target", "src/a.p"}, {"id", "FIND"},         {"kind", "procedure"},
                       {"tests", {"test"}},   {"paths", {"test"}},    {"noCompile", true}};
  // Calls that reach further with other arguments: each kind of file generated, a schema file.
  const std::map<std::string, std::vector<Value>> more = {
      {"vexo-generate",
       {{{"kind", "class"}, {"file", "src/com/acme/X.cls"}, {"noCompile", true}},
        {{"kind", "test"},
         {"file", "test/XTest.cls"},
         {"target", "com.acme.Order"},
         {"noCompile", true}},
        {{"kind", "dataset"},
         {"noCompile", true},
         {"file", "src/ds.i"},
         {"name", "dsX"},
         {"tables", {{{"table", "Customer"}}}}}}},
      {"vexo-db-compare", {{{"db", "sports"}, {"file", "db/sports.df"}}}},
      {"vexo-db-delta-df", {{{"db", "sports"}, {"file", "db/sports.df"}}}},
  };
  // A plain run of letters, one with the dots and slash of qualified and path names, and a path
  // of many short folders in git's: long enough that a whole one is plain to see, short enough
  // for some hundred calls.
  const std::string plain(16 << 10, 'A');
  std::string folders = ".git/";
  while (folders.size() < plain.size()) folders += "a/";
  const std::vector<std::string> texts = {plain, "db." + plain + "/x.p", folders + "x.df"};
  const Value list = client.Call("tools/list", Value::object());
  ASSERT_TRUE(list.contains("result")) << list;
  for (const Value& tool : list["result"]["tools"]) {
    const std::string name = tool["name"];
    const Value schema = tool["inputSchema"];
    std::vector<Value> bases = {Value::object()};
    for (const auto& [arg, value] : usual.items()) {
      if (schema["properties"].contains(arg)) bases[0][arg] = value;
    }
    if (auto it = more.find(name); it != more.end()) {
      bases.insert(bases.end(), it->second.begin(), it->second.end());
    }
    for (const Value& start : bases) {
      for (const LongValueArgument& a : LongValueArguments(schema)) {
        for (const std::string& text : texts) {
          Value answer = client.Call(
              "tools/call", {{"name", name}, {"arguments", WithLongValue(start, a, text)}});
          // A refused request's error, or a tool's.
          std::string error;
          if (answer.contains("error")) {
            error = base::json::Dump(answer["error"]);
          } else if (answer["result"].value("isError", false)) {
            error = answer["result"]["content"][0]["text"];
          }
          EXPECT_TRUE(error.find(text.substr(text.size() / 2, 1000)) == std::string::npos)
              << name << " " << a.Name << (a.Member.empty() ? "" : "." + a.Member) << " with "
              << base::json::Dump(start) << ": " << error.substr(0, 300);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexo::mcpserver
