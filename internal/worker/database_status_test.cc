/*
 * Checks ReadDatabaseStatuses on one answer holding a connected database, a disconnected one
 * without a hint and a disconnected one with the worker's hint, using local, SSH and command-line
 * wording. It also covers a missing and a malformed databases member.
 */
#include "internal/worker/database_status.h"

#include <gtest/gtest.h>

namespace vexo::worker {
namespace {

using base::json::Value;

// kLocalHint is the full text for an empty remote with tool words, so any change to StandingHint's
// wording must be copied here.
constexpr const char* kLocalHint =
    "VE-XO connects the database from this machine, with the environment's connect setting "
    "(vexo-show-config shows it): check that the database server is running and reachable from "
    "here (-H host, -S port or service name; a firewall), and the user and password (-U, -P "
    "${env:...}). A remote database needs no runtime: ssh, which is for running OpenEdge itself on "
    "another host. Tell the user the message rather than working around it.";

TEST(DatabaseStatusTest, ReadingFillsTheStandingHintOfDatabasesNotConnected) {
  Value answer = {{"ok", true},
                  {"databases",
                   {{{"name", "sports"}, {"connected", true}},
                    {{"name", "orders"}, {"connected", false}, {"message", "** gone (1432)"}},
                    {{"name", "hr"}, {"connected", false}, {"hint", "ask the DBA"}}}}};
  auto got = ReadDatabaseStatuses(answer, "", base::kToolWords);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->size(), 3u);
  // A connected database gets no hint, and a disconnected one keeps the worker's own hint rather
  // than the standing one.
  EXPECT_EQ((*got)[0].Hint, "");
  EXPECT_EQ((*got)[1].Hint, kLocalHint);
  EXPECT_EQ((*got)[1].Message, "** gone (1432)");
  EXPECT_EQ((*got)[2].Hint, "ask the DBA");
  // Written back as they are, keys in order, empty ones left out.
  EXPECT_EQ(base::json::Dump(base::json::Encode((*got)[0])),
            R"({"name":"sports","connected":true})");

  // Where OpenEdge runs on an SSH host, the hint doesn't claim this machine.
  auto remote = ReadDatabaseStatuses(answer, "me@db1:22", base::kToolWords);
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ((*remote)[1].Hint.find("from this machine"), std::string::npos);
  EXPECT_NE((*remote)[1].Hint.find("me@db1:22"), std::string::npos);

  // On the command line, the hint names the command.
  auto command = ReadDatabaseStatuses(answer, "", base::kCommandWords);
  ASSERT_TRUE(command.ok());
  EXPECT_NE((*command)[1].Hint.find("connect setting (vexo show-config shows it): "),
            std::string::npos)
      << (*command)[1].Hint;

  // An answer with no databases member gives an empty list, while a string where the list belongs
  // fails to decode.
  EXPECT_TRUE(ReadDatabaseStatuses(Value{{"ok", true}}, "", base::kToolWords)->empty());
  EXPECT_FALSE(ReadDatabaseStatuses(Value{{"databases", "none"}}, "", base::kToolWords).ok());
}

}  // namespace
}  // namespace vexo::worker
