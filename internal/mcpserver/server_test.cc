#include "internal/mcpserver/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace vexo::mcpserver {
namespace {

using namespace std::chrono_literals;

struct EchoIn {
  std::string Text;
  int64_t DelayMs = 0;
  static auto JsonFields() {
    return std::tuple{base::json::Field("text", &EchoIn::Text).Describe("what to echo"),
                      base::json::Field("delayMs", &EchoIn::DelayMs).OmitEmpty()};
  }
};

struct EchoOut {
  std::string Text;
  std::vector<std::string> Words;
  static auto JsonFields() {
    return std::tuple{base::json::Field("text", &EchoOut::Text),
                      base::json::Field("words", &EchoOut::Words)};
  }
};

// A server on two pipes, served in a thread, with helpers to talk to it as a client.
class Harness {
 public:
  explicit Harness(std::chrono::milliseconds grace = 5s)
      : server_({"vexo", "VE-XO", "1.3.0"}, "Use the tools.") {
    server_.SetShutdownGrace(grace);
    server_.AddTool<EchoIn, EchoOut>(
        {"b-echo", "Echo", "Echoes its text.", {.ReadOnly = true}},
        [this](const Request& req, const EchoIn& in) -> base::Result<EchoOut> {
          if (in.Text == "fail") return base::Error::New("it failed");
          if (in.DelayMs > 0) {
            started_.set_value();
            if (req.Ctx.WaitFor(std::chrono::milliseconds(in.DelayMs))) return req.Ctx.Err();
          }
          return EchoOut{in.Text, {}};
        });
    server_.AddTool<EchoIn, EchoOut>(
        {"a-first", "", "Sorts first.", {}},
        [](const Request&, const EchoIn&) -> base::Result<EchoOut> { return EchoOut{}; });
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_server_ = in[1];
    from_server_ = out[0];
    server_in_ = in[0];
    server_out_ = out[1];
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    cancel_ = cancel;
    serving_ = std::async(std::launch::async, [this, ctx = ctx] {
      return server_.Serve(ctx, server_in_, server_out_);
    });
  }
  ~Harness() {
    CloseInput();
    if (serving_.valid()) serving_.wait();
    for (int fd : {from_server_, server_in_, server_out_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  void Write(const std::string& text) {
    ASSERT_EQ(::write(to_server_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Send(const base::json::Value& v) { Write(base::json::Dump(v) + "\n"); }
  // The next line the server writes, within a few seconds.
  base::json::Value Read() {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return *base::json::Parse(line);
      }
      pollfd fd = {from_server_, POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0) return base::json::Value("timeout");
      char buf[4096];
      ssize_t n = ::read(from_server_, buf, sizeof buf);
      if (n <= 0) return base::json::Value("closed");
      pending_.append(buf, static_cast<size_t>(n));
    }
  }
  base::json::Value Call(int id, const std::string& method, base::json::Value params) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return Read();
  }
  // The client stops reading the answers.
  void CloseOutput() {
    ::close(from_server_);
    from_server_ = -1;
  }
  void CloseInput() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }

  Server server_;
  base::CancelFunc cancel_;
  std::future<base::Error> serving_;
  std::promise<void> started_;

 private:
  int to_server_, from_server_, server_in_, server_out_;
  std::string pending_;
};

TEST(ServerTest, InitializeNegotiatesTheProtocolVersion) {
  struct Case {
    const char* Asked;
    const char* Answered;
  } cases[] = {{"2025-06-18", "2025-06-18"},
               {"2024-11-05", "2024-11-05"},
               {"2030-01-01", "2025-11-25"},
               {"", "2025-11-25"}};
  for (const auto& c : cases) {
    Harness h;
    auto r = h.Call(1, "initialize", {{"protocolVersion", c.Asked}, {"capabilities", {}}});
    EXPECT_EQ(r["result"]["protocolVersion"], c.Answered);
    EXPECT_EQ(r["result"]["serverInfo"]["name"], "vexo");
    EXPECT_EQ(r["result"]["serverInfo"]["title"], "VE-XO");
    EXPECT_EQ(r["result"]["serverInfo"]["version"], "1.3.0");
    EXPECT_EQ(r["result"]["instructions"], "Use the tools.");
    EXPECT_EQ(r["result"]["capabilities"],
              base::json::Value::parse(R"({"tools":{"listChanged":true}})"));
  }
}

TEST(ServerTest, ListsToolsByNameAndAnswersCalls) {
  Harness h;
  auto list = h.Call(1, "tools/list", {});
  ASSERT_EQ(list["result"]["tools"].size(), 2u);
  EXPECT_EQ(list["result"]["tools"][0]["name"], "a-first");
  const auto& echo = list["result"]["tools"][1];
  EXPECT_EQ(echo["annotations"]["readOnlyHint"], true);
  EXPECT_FALSE(echo["annotations"].contains("openWorldHint"));
  EXPECT_EQ(echo["inputSchema"]["required"], base::json::Value::parse(R"(["text"])"));
  EXPECT_EQ(echo["inputSchema"]["additionalProperties"], false);
  EXPECT_EQ(echo["inputSchema"]["properties"]["text"]["description"], "what to echo");
  // Every answer is the list made at start, under the request's own id.
  h.Write(R"({"jsonrpc":"2.0","id":"l\"2","method":"tools/list"})"
          "\n");
  auto again = h.Read();
  EXPECT_EQ(again["id"], "l\"2");
  EXPECT_EQ(again["result"], h.server_.ListTools());

  auto ok = h.Call(2, "tools/call", {{"name", "b-echo"}, {"arguments", {{"text", "hi"}}}});
  EXPECT_EQ(ok["id"], 2);
  EXPECT_FALSE(ok["result"].contains("isError"));
  EXPECT_EQ(ok["result"]["structuredContent"],
            base::json::Value::parse(R"({"text":"hi","words":[]})"));
  EXPECT_EQ(ok["result"]["content"][0]["text"], R"({"text":"hi","words":[]})");

  struct Case {
    base::json::Value Args;
    std::string Text;
  } cases[] = {
      {{{"text", "fail"}}, "it failed"},
      {{{"text", 3}}, "validating \"arguments\": text: type: got integer, want string"},
      {{{"text", "x"}, {"extra", 1}},
       "validating \"arguments\": unexpected additional properties [\"extra\"]"},
      {base::json::Value::object(),
       "validating \"arguments\": required: missing properties: [\"text\"]"},
  };
  for (const auto& c : cases) {
    auto r = h.Call(3, "tools/call", {{"name", "b-echo"}, {"arguments", c.Args}});
    EXPECT_EQ(r["result"]["isError"], true);
    EXPECT_EQ(r["result"]["content"][0]["text"], c.Text);
    EXPECT_FALSE(r["result"].contains("structuredContent"));
  }
  EXPECT_EQ(h.Call(4, "nope/nope", {})["error"]["code"], -32601);
  EXPECT_EQ(h.Call(5, "tools/call", {{"name", "missing"}})["error"]["code"], -32602);
  EXPECT_EQ(h.Call(6, "ping", {})["result"], base::json::Value::object());
}

TEST(ServerTest, RefusesOversizedMessagesWhileReadingAndGoesOn) {
  Harness h;
  std::string big = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"" +
                    std::string(kMaxMessageBytes, 'a') + "\"}}\n";
  std::thread writer([&] { h.Write(big); });
  auto r = h.Read();
  writer.join();
  EXPECT_EQ(r["error"]["code"], -32600);
  EXPECT_TRUE(r["id"].is_null());
  EXPECT_EQ(h.Call(2, "ping", {})["id"], 2);
  h.Write("not json\n");
  EXPECT_EQ(h.Read()["error"]["code"], -32700);
}

TEST(ServerTest, CancelledNotificationCancelsThatCall) {
  Harness h;
  h.Send({{"jsonrpc", "2.0"},
          {"id", "slow"},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}, {"delayMs", 60000}}}}}});
  h.started_.get_future().wait();
  h.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", "slow"}}}});
  auto r = h.Read();
  EXPECT_EQ(r["id"], "slow");
  EXPECT_EQ(r["result"]["content"][0]["text"], "context canceled");
}

TEST(ServerTest, SignalRefusesNewRequestsAndLetsCallsInProgressFinish) {
  Harness h;
  h.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "done"}, {"delayMs", 300}}}}}});
  h.started_.get_future().wait();
  h.cancel_();
  auto refused = h.Call(2, "ping", {});
  EXPECT_EQ(refused["error"]["message"], "VE-XO is shutting down");
  auto finished = h.Read();
  EXPECT_EQ(finished["id"], 1);
  EXPECT_EQ(finished["result"]["structuredContent"]["text"], "done");
  base::Error err = h.serving_.get();
  EXPECT_TRUE(err.Is(base::ErrCanceled()));
}

TEST(ServerTest, EndOfInputWaitsForCallsAndAsksClientForRoots) {
  Harness h;
  std::promise<base::Result<base::json::Value>> roots;
  h.server_.OnInitialized([&](ClientSession& s) {
    std::thread([&] {
      roots.set_value(s.ListRoots(base::Context::Background(), 2000ms));
    }).detach();
  });
  h.Call(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"capabilities", {{"roots", {}}}}});
  h.Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  auto ask = h.Read();
  EXPECT_EQ(ask["method"], "roots/list");
  h.Send({{"jsonrpc", "2.0"},
          {"id", ask["id"]},
          {"result", {{"roots", {{{"uri", "file:///work/app"}}}}}}});
  auto got = roots.get_future().get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ((*got)["roots"][0]["uri"], "file:///work/app");
  EXPECT_EQ(h.server_.session().InitializeParams()["protocolVersion"], "2025-06-18");

  h.Send({{"jsonrpc", "2.0"},
          {"id", 9},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "late"}, {"delayMs", 200}}}}}});
  h.CloseInput();
  EXPECT_EQ(h.Read()["result"]["structuredContent"]["text"], "late");
  EXPECT_FALSE(h.serving_.get());
}

TEST(ServerTest, SignalCancelsCallsThatOutlastTheGrace) {
  Harness h(200ms);
  h.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}, {"delayMs", 60000}}}}}});
  h.started_.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  h.cancel_();
  auto answer = h.Read();
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["result"]["content"][0]["text"], "context canceled");
  EXPECT_TRUE(h.serving_.get().Is(base::ErrCanceled()));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 20s);
}

TEST(ServerTest, StopsAndCancelsCallsWhenAnswersCannotBeWritten) {
  ::signal(SIGPIPE, SIG_IGN);  // as the program does: a write to the closed pipe fails with EPIPE
  Harness h;
  h.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}, {"delayMs", 60000}}}}}});
  h.started_.get_future().wait();
  h.CloseOutput();
  h.Send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "ping"}});
  // The slow call is cancelled, so serving ends long before its minute is up.
  ASSERT_EQ(h.serving_.wait_for(20s), std::future_status::ready);
  base::Error err = h.serving_.get();
  EXPECT_EQ(err.message(), "writing to the client: broken pipe");
}

}  // namespace
}  // namespace vexo::mcpserver
