#include "internal/mcpserver/instructions.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/setup/agent_rules.h"

namespace vexo::mcpserver {
namespace {

// Whether `text` names the tool `name` as a whole word, not as the start of a longer name
// (vexo-run in vexo-run-tests).
bool NamesTool(std::string_view text, std::string_view name) {
  auto is_name_char = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    size_t end = at + name.size();
    if ((at == 0 || !is_name_char(text[at - 1])) &&
        (end == text.size() || !is_name_char(text[end]))) {
      return true;
    }
  }
  return false;
}

// The texts that tell the agent when to use which tool are prose written by hand, so the
// registry can't write them: each must name every registered tool, and no tool that isn't.
TEST(InstructionsTest, TextsForTheAgentNameEveryRegisteredTool) {
  platform::testkit::ScratchDir root;
  Tools tools(Options{root.path(), {"-"}, "", nullptr, nullptr});
  auto server = New(tools);
  std::set<std::string> registered;
  const Value list = server->ListTools();
  for (const auto& tool : list["tools"]) registered.insert(tool["name"]);
  ASSERT_FALSE(registered.empty());

  struct Case {
    const char* Text;
    std::string_view Body;
    std::set<std::string> Left;  // the tools the text leaves out on purpose
  } cases[] = {
      // The server's instructions keep to the work on code: they leave out these two, which
      // only show the set-up (the AGENTS.md block names them).
      {"the instructions", kInstructions, {"vexo-list-environments", "vexo-show-config"}},
      {"the AGENTS.md block", setup::AgentRulesBlock(), {}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : registered) {
      EXPECT_EQ(NamesTool(c.Body, name), c.Left.count(name) == 0) << c.Text << ": " << name;
    }
    for (const std::string& name : c.Left) EXPECT_EQ(registered.count(name), 1u) << name;
    // A tool name that is no tool: one renamed or removed. A name ending in "-" is a prefix
    // ("the vexo-db- tools"); vexo-lint-ignore is the suppression comment.
    re2::StringPiece rest(c.Body.data(), c.Body.size());
    std::string word;
    static const re2::RE2 kToolWord(R"((vexo-[a-z-]+))");
    while (re2::RE2::FindAndConsume(&rest, kToolWord, &word)) {
      if (word.back() == '-' || word == "vexo-lint-ignore") continue;
      EXPECT_EQ(registered.count(word), 1u) << c.Text << " names " << word;
    }
  }
}

}  // namespace
}  // namespace vexo::mcpserver
