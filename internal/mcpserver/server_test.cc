#include "internal/mcpserver/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "internal/mcpserver/testkit.h"
#include "internal/worker/testkit.h"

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

using base::json::Value;

// A server with an echo tool (which fails, waits or throws as its text says) and two more. Its
// tools are all registered before it serves, as the server's own are.
class EchoServer {
 public:
  EchoServer() : server_({"vexo", "VE-XO", "1.3.0"}, "Use the tools.") {
    server_.AddTool<EchoIn, EchoOut>(
        {"b-echo", "Echo", "Echoes its text.", {.ReadOnly = true}},
        [this](const Request& req, const EchoIn& in) -> base::Result<EchoOut> {
          if (in.Text == "fail") return base::Error::New("it failed");
          if (in.Text == "throw") throw std::runtime_error("boom");
          if (in.Text == "hold") {
            held_.set_value();
            release_.wait();
          }
          // Waits for what the stop then ends, as a search waits for the index's build.
          if (in.Text == "wait for the stop") {
            release_.wait();
            return base::Errorf("what it waited for was stopped: %w", base::ErrShuttingDown());
          }
          if (in.DelayMs > 0) {
            started_.set_value();
            if (req.Ctx.WaitFor(std::chrono::milliseconds(in.DelayMs))) return req.Ctx.Err();
          }
          return EchoOut{in.Text, {}};
        });
    server_.AddTool<EchoIn, EchoOut>(
        {"a-first", "", "Sorts first.", {}},
        [](const Request&, const EchoIn&) -> base::Result<EchoOut> { return EchoOut{}; });
    // Waits for release_, then begins its work as a tool that starts a process does.
    server_.AddTool<EchoIn, EchoOut>(
        {"c-work", "", "Waits, then begins its work.", {}},
        [this](const Request& req, const EchoIn& in) -> base::Result<EchoOut> {
          release_.wait();
          if (base::Error err = base::BeginWork(req.Ctx)) return err;
          return EchoOut{in.Text, {}};
        });
  }

  Server server_;
  std::promise<void> started_;
  std::promise<void> held_;
  std::shared_future<void> release_;
};

// The echo server driven in-process.
class Direct : public EchoServer {
 public:
  testkit::Client client_{server_};
};

// The echo server on two pipes, served in a thread, with helpers to talk to it as a client.
class Harness : public EchoServer {
 public:
  explicit Harness(std::chrono::milliseconds grace = 5s) {
    server_.SetShutdownGrace(grace);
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

  base::CancelFunc cancel_;
  std::future<base::Error> serving_;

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
    Direct d;
    auto r = d.client_.Call(1, "initialize", {{"protocolVersion", c.Asked}, {"capabilities", {}}});
    EXPECT_EQ(r["result"]["protocolVersion"], c.Answered);
    EXPECT_EQ(r["result"]["serverInfo"]["name"], "vexo");
    EXPECT_EQ(r["result"]["serverInfo"]["title"], "VE-XO");
    EXPECT_EQ(r["result"]["serverInfo"]["version"], "1.3.0");
    EXPECT_EQ(r["result"]["instructions"], "Use the tools.");
    EXPECT_EQ(r["result"]["capabilities"], Value::parse(R"({"tools":{"listChanged":true}})"));
  }
}

TEST(ServerTest, ListsToolsByNameAndAnswersCalls) {
  Direct d;
  testkit::Client& h = d.client_;
  auto list = h.Call(1, "tools/list", {});
  ASSERT_EQ(list["result"]["tools"].size(), 3u);
  EXPECT_EQ(list["result"]["tools"][0]["name"], "a-first");
  const auto& echo = list["result"]["tools"][1];
  EXPECT_EQ(echo["annotations"]["readOnlyHint"], true);
  EXPECT_FALSE(echo["annotations"].contains("openWorldHint"));
  EXPECT_EQ(echo["inputSchema"]["required"], Value::parse(R"(["text"])"));
  EXPECT_EQ(echo["inputSchema"]["additionalProperties"], false);
  EXPECT_EQ(echo["inputSchema"]["properties"]["text"]["description"], "what to echo");
  // Every answer is the list made once, under the request's own id.
  h.SendLine(R"({"jsonrpc":"2.0","id":"l\"2","method":"tools/list"})");
  auto again = h.Next();
  EXPECT_EQ(again["id"], "l\"2");
  EXPECT_EQ(again["result"], d.server_.ListTools());

  auto ok = h.Call(2, "tools/call", {{"name", "b-echo"}, {"arguments", {{"text", "hi"}}}});
  EXPECT_EQ(ok["id"], 2);
  EXPECT_FALSE(ok["result"].contains("isError"));
  EXPECT_EQ(ok["result"]["structuredContent"], Value::parse(R"({"text":"hi","words":[]})"));
  EXPECT_EQ(ok["result"]["content"][0]["text"], R"({"text":"hi","words":[]})");

  struct Case {
    Value Args;
    std::string Text;
  } cases[] = {
      {{{"text", "fail"}}, "it failed"},
      {{{"text", 3}}, "validating \"arguments\": text: type: got integer, want string"},
      {{{"text", "x"}, {"extra", 1}},
       "validating \"arguments\": unexpected additional properties [\"extra\"]"},
      {Value::object(), "validating \"arguments\": required: missing properties: [\"text\"]"},
  };
  for (const auto& c : cases) {
    auto r = h.Call(3, "tools/call", {{"name", "b-echo"}, {"arguments", c.Args}});
    EXPECT_EQ(r["result"]["isError"], true);
    EXPECT_EQ(r["result"]["content"][0]["text"], c.Text);
    EXPECT_FALSE(r["result"].contains("structuredContent"));
  }
  EXPECT_EQ(h.Call(6, "ping", {})["result"], Value::object());
}

// A tool that writes its output as text is answered as one whose output is a record, and what
// the answering step adds joins that output, or its error.
TEST(ServerTest, AnswersAWrittenOutputAsARecord) {
  Server server({"vexo", "VE-XO", "1.3.0"}, "");
  server.AddTool<EchoIn, EchoOut>({"record", "", "", {}},
                                  [](const Request&, const EchoIn& in) -> base::Result<EchoOut> {
                                    return EchoOut{in.Text, {"a", "b"}};
                                  });
  server.AddTool<EchoIn, Written<EchoOut>>(
      {"written", "", "", {}},
      [](const Request&, const EchoIn& in) -> base::Result<Written<EchoOut>> {
        if (in.Text == "fail") return base::Error::New("it failed");
        return Written<EchoOut>{base::json::Dump(base::json::Encode(EchoOut{in.Text, {"a", "b"}}))};
      });
  server.SetAnswerer([](const Request& req, base::Result<Value>& out) {
    if (req.Params["arguments"]["text"] != "\"told\"") return;
    if (out.ok()) (*out)["notes"] = {"n"};
    if (!out.ok()) out = base::Error::New(out.error().message() + " (noted)");
  });
  testkit::Client client(server);
  Value tools = client.Call("tools/list", {})["result"]["tools"];
  EXPECT_EQ(tools[0]["outputSchema"], tools[1]["outputSchema"]);
  Value record =
      client.Call("tools/call", {{"name", "record"}, {"arguments", {{"text", "\"told\""}}}});
  Value written =
      client.Call("tools/call", {{"name", "written"}, {"arguments", {{"text", "\"told\""}}}});
  EXPECT_EQ(written["result"], record["result"]);
  EXPECT_EQ(written["result"]["structuredContent"],
            Value::parse(R"({"text":"\"told\"","words":["a","b"],"notes":["n"]})"));
  EXPECT_EQ(written["result"]["content"][0]["text"],
            R"({"text":"\"told\"","words":["a","b"],"notes":["n"]})");
  Value plain = client.Call("tools/call", {{"name", "written"}, {"arguments", {{"text", "x"}}}});
  EXPECT_EQ(plain["result"]["structuredContent"],
            Value::parse(R"({"text":"x","words":["a","b"]})"));
  Value failed =
      client.Call("tools/call", {{"name", "written"}, {"arguments", {{"text", "fail"}}}});
  EXPECT_EQ(failed["result"]["isError"], true);
  EXPECT_EQ(failed["result"]["content"][0]["text"], "it failed");
}

// Messages that are no valid request get their JSON-RPC error, and the server goes on.
TEST(ServerTest, AnswersBadMessagesWithTheirErrors) {
  struct Case {
    std::string Line;
    Value Id;  // of the answer
    int Code;
    const char* Message;  // the start of the answer's message
  } cases[] = {
      {"not json", nullptr, -32700, "invalid JSON at byte 2"},
      {"[1]", nullptr, -32600, "a message must be a JSON object"},
      {"{}", nullptr, -32600, "a message must have a method or an id"},
      {R"({"jsonrpc":"2.0","params":{}})", nullptr, -32600,
       "a message must have a method or an id"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", nullptr, -32600,
       "the id must be a string or a number"},
      {R"({"jsonrpc":"2.0","id":4,"method":"nope/nope"})", 4, -32601, "method \"nope/nope\""},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"missing"}})", 5, -32602,
       "unknown tool \"missing\""},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{}})", 6, -32602,
       "tools/call: params.name is missing"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"b-echo","arguments":{"text":"throw"}}})",
       7, -32603, "tools/call failed: boom"},
  };
  Direct d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    d.client_.SendLine(c.Line);
    Value got = d.client_.Next(10s);
    EXPECT_EQ(got["id"], c.Id);
    EXPECT_EQ(got["error"]["code"], c.Code);
    EXPECT_EQ(got["error"].value("message", "").rfind(c.Message, 0), 0u) << base::json::Dump(got);
  }
  // Answers to requests of ours that no one waits for, and one without an id, need no answer.
  d.client_.SendLine(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  d.client_.SendLine(R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"message":"x"}})");
  EXPECT_EQ(d.client_.Call(8, "ping", {})["result"], Value::object());
  EXPECT_EQ(d.client_.transport().Waiting(), 0u);
}

// A call that waits for another never holds up the calls sent beside it. Whether a thread was
// free for them depended on timing, so the burst is sent many times.
TEST(ServerTest, CallsSentTogetherRunSideBySide) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Direct d;
    std::promise<void> release;
    d.release_ = release.get_future().share();
    // As when serving: a thread waits idle for the burst.
    d.server_.dispatcher().Prestart();
    EXPECT_EQ(d.client_.Call("warm", "ping", {})["result"], Value::object());
    d.client_.Send({{"jsonrpc", "2.0"},
                    {"id", "held"},
                    {"method", "tools/call"},
                    {"params", {{"name", "b-echo"}, {"arguments", {{"text", "hold"}}}}}});
    d.client_.Send({{"jsonrpc", "2.0"}, {"id", "ping"}, {"method", "ping"}});
    d.client_.Send({{"jsonrpc", "2.0"},
                    {"id", "echo"},
                    {"method", "tools/call"},
                    {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}}}}}});
    EXPECT_EQ(d.client_.AnswerTo("ping", 10s)["result"], Value::object());
    EXPECT_EQ(d.client_.AnswerTo("echo", 10s)["result"]["structuredContent"]["text"], "x");
    release.set_value();
    EXPECT_EQ(d.client_.AnswerTo("held")["result"]["structuredContent"]["text"], "hold");
  }
}

TEST(ServerTest, RefusesOversizedMessagesWhileReadingAndGoesOn) {
  Harness h;
  std::string big = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"params\":{\"x\":\"" +
                    std::string(kMaxMessageBytes, 'a') + "\"}}\n";
  std::thread writer([&] { h.Write(big); });
  auto r = h.Read();
  writer.join();
  EXPECT_EQ(r["error"]["code"], -32600);
  EXPECT_EQ(r["id"], 1) << "answered under the id at its head";
  EXPECT_EQ(h.Call(2, "ping", {})["id"], 2);
  h.Write("not json\n");
  EXPECT_EQ(h.Read()["error"]["code"], -32700);
}

// A message too long to be read is answered under the id its first bytes hold, written as the
// client wrote it; under none when they hold no id of the object itself.
TEST(ServerTest, AnOversizedMessageIsAnsweredUnderTheIdOfItsHead) {
  const std::string filler(kTooLongHeadBytes, 'a');
  struct Case {
    const char* What;
    std::string Head;
    std::string Id;  // as the answer writes it
  } cases[] = {
      {"a number", R"({"jsonrpc":"2.0","id":17,"method":"tools/call","params":{"x":")" + filler,
       "17"},
      {"a string", R"({"id":"call \"7\"","params":{"x":")" + filler, R"("call \"7\"")"},
      {"a number past 64 bits", R"( { "id" : 123456789012345678901234567890, "params":[)" + filler,
       "123456789012345678901234567890"},
      {"after other members", R"({"method":"x","params":{"a":[1,{"b":2}]},"id":-3,"x":")" + filler,
       "-3"},
      {"only in the params", R"({"method":"x","params":{"id":5,"x":")" + filler, "null"},
      {"past the head", R"({"method":"x","params":{"x":")" + filler + R"("},"id":9})", "null"},
      {"a number the cut may have cut", R"({"method":"x","id":12)", "null"},
      {"a number the head holds whole", R"({"method":"x","id":12 )", "12"},
      {"of no valid type", R"({"id":{"n":1},"params":")" + filler, "null"},
      {"not an object", R"([{"id":1},")" + filler, "null"},
      {"not JSON", "id: 1 " + filler, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Direct d;
    d.server_.dispatcher().RefuseTooLong(std::string_view(c.Head).substr(0, kTooLongHeadBytes));
    EXPECT_EQ(d.client_.transport().NextLine(10s),
              R"({"jsonrpc":"2.0","id":)" + c.Id +
                  R"(,"error":{"code":-32600,"message":"message exceeds the limit of 16 MiB"}})"
                  "\n");
  }
}

// What a client writes when it cuts a string inside a character, and a last line without its
// line end, are read as any other request: the call is answered under its id, the broken text
// read as U+FFFD.
TEST(ServerTest, ReadsBrokenTextAndALastLineWithoutItsEnd) {
  auto call = [](const std::string& text) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"b-echo",)"
           R"("arguments":{"text":")" +
           text + R"("}}})";
  };
  struct Case {
    const char* What;
    std::string Line;  // as written; the input ends after a line without "\n"
    std::string Text;  // as the tool reads it
  } cases[] = {
      {"a high surrogate alone", call(R"(a\ud800b)") + "\n", "a\uFFFDb"},
      {"a high surrogate at the string's end", call(R"(a\uD83D)") + "\n", "a\uFFFD"},
      {"a low surrogate alone", call(R"(\udc00\u0041)") + "\n", "\uFFFDA"},
      {"a high surrogate before another", call(R"(\ud83d\ud83d\ude00)") + "\n", "\uFFFD\U0001F600"},
      {"a backslash escaped before a surrogate alone", call(R"(\\ud800\ud800)") + "\n",
       "\\ud800\uFFFD"},
      {"a byte that isn't UTF-8", call("a\xff\xe2\x82z") + "\n", "a\uFFFD\uFFFD\uFFFDz"},
      {"valid text around a broken byte", call("\xc3\xa9\x80\xf0\x9f\x98\x80") + "\n",
       "\u00E9\uFFFD\U0001F600"},
      {"no line end before the input ends", call("last") + "\r", "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Harness h;
    h.Write(c.Line);
    if (!c.Line.ends_with("\n")) h.CloseInput();
    Value got = h.Read();
    EXPECT_EQ(got["id"], 1) << base::json::Dump(got);
    EXPECT_EQ(got["result"]["structuredContent"]["text"], c.Text) << base::json::Dump(got);
  }
  // Text still broken after that is refused, as ever.
  Harness h;
  h.Write(call("a\xff") + "\xff\n");
  EXPECT_EQ(h.Read()["error"]["code"], -32700);
}

TEST(ServerTest, CancelledCallGetsNoAnswerAndIdsMatchByValue) {
  Direct d;
  testkit::Client& h = d.client_;
  h.Send({{"jsonrpc", "2.0"},
          {"id", 77},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}, {"delayMs", 60000}}}}}});
  d.started_.get_future().wait();
  // While 77 is in flight, its id can't name another request.
  struct Twin {
    const char* Id;
    const char* Shown;
  } twins[] = {{"77", "77"}, {"77.0", "77.0"}, {"7.7e1", "7.7e1"}};
  for (const auto& t : twins) {
    h.SendLine(std::string(R"({"jsonrpc":"2.0","method":"ping","id":)") + t.Id + "}");
    Value refused = h.Next(10s);
    EXPECT_EQ(refused["error"]["code"], -32600) << t.Id;
    EXPECT_EQ(refused["error"]["message"], std::string("id ") + t.Shown + " is already in use");
  }
  // The string "77" is another id.
  EXPECT_EQ(h.Call("77", "ping", {})["result"], Value::object());
  h.SendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":77.0}})");
  ASSERT_TRUE(d.server_.dispatcher().WaitIdle(20s));  // the minute's wait was cut short
  EXPECT_EQ(h.transport().Waiting(), 0u) << base::json::Dump(h.Next(0s));
  // The id is free again and the server goes on.
  EXPECT_EQ(h.Call(77, "ping", {})["result"], Value::object());
}

// An id is answered as the client wrote it, also a number past 64 bits, which read as a double
// would come back rounded; two such ids that differ past a double's precision are two requests.
TEST(ServerTest, AnswersIdsAsWritten) {
  Direct d;
  testkit::Client& h = d.client_;
  const std::string huge = "18446744073709551616";  // 2^64
  h.SendLine(
      R"({"jsonrpc":"2.0","id":)" + huge +
      R"(,"method":"tools/call","params":{"name":"b-echo","arguments":{"text":"x","delayMs":60000}}})");
  d.started_.get_future().wait();
  const std::string ids[] = {"18446744073709551617",
                             "-9223372036854775809",
                             "123456789012345678901234567890",
                             "1.50",
                             "2e3",
                             "0.1"};
  for (const std::string& id : ids) {
    h.SendLine(R"({"jsonrpc":"2.0","method":"ping","id":)" + id + "}");
    std::string line = h.transport().NextLine(10s);
    EXPECT_EQ(line, R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})" + "\n");
  }
  h.SendLine(R"({"jsonrpc":"2.0","method":"ping","id":)" + huge + "}");
  EXPECT_EQ(h.transport().NextLine(10s), R"({"jsonrpc":"2.0","id":)" + huge +
                                             R"(,"error":{"code":-32600,"message":"id )" + huge +
                                             R"( is already in use"}})" + "\n");
  // A cancellation names the call by the same text.
  h.SendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
             huge + "}}");
  ASSERT_TRUE(d.server_.dispatcher().WaitIdle(20s));
  EXPECT_EQ(h.transport().Waiting(), 0u) << h.transport().NextLine(0s);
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
  // Serving ended because of the stop, and says so.
  EXPECT_EQ(h.serving_.get().message(), "context canceled");
}

TEST(ServerTest, EndOfInputLetsCallsFinishAndAsksClientForRoots) {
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

// The end of the input finishes what was read: calls that begin their work after it (held until
// the server has seen the end) begin it and are answered in full.
TEST(ServerTest, EndOfInputLetsCallsReadBeforeItBeginTheirWork) {
  Harness h;
  std::promise<void> release;
  h.release_ = release.get_future().share();
  for (int id = 1; id <= 3; ++id) {
    h.Send({{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", "c-work"}, {"arguments", {{"text", std::to_string(id)}}}}}});
  }
  h.CloseInput();
  // The server has seen the end: requests to the client fail at once (until then each is
  // written, and read past below).
  ASSERT_TRUE(worker::testkit::Eventually([&] {
    auto asked = h.server_.session().ListRoots(base::Context::Background(), 0ms);
    return !asked.ok() && asked.error().message() == "roots/list: the client session is closed";
  }));
  release.set_value();
  std::set<std::string> texts;
  while (texts.size() < 3) {
    auto answer = h.Read();
    ASSERT_TRUE(answer.is_object()) << base::json::Dump(answer);
    if (answer.contains("method")) continue;
    texts.insert(answer["result"]["structuredContent"].value("text", base::json::Dump(answer)));
  }
  EXPECT_EQ(texts, (std::set<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(h.serving_.get());
}

// A stop keeps three kinds of calls taken in from finishing: one that outlasts the grace (it is
// cancelled then), one that hadn't begun its work (refused at its gate) and one whose tool gave
// up as what it waited for was stopped. The client hears the same of each, and serving ends with
// the stop's error.
TEST(ServerTest, CallsTheStopKeepsFromFinishingSayItInTheSameWords) {
  struct Case {
    const char* What;
    const char* Tool;
    base::json::Value Arguments;
    bool GetsTheGrace;
  } cases[] = {
      {"cut short after the grace", "b-echo", {{"text", "x"}, {"delayMs", 60000}}, true},
      {"refused at its gate", "c-work", {{"text", "x"}}, false},
      {"given up by its tool", "b-echo", {{"text", "wait for the stop"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Harness h(200ms);
    std::promise<void> release;
    h.release_ = release.get_future().share();
    h.Send({{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", {{"name", c.Tool}, {"arguments", c.Arguments}}}});
    // The ping behind the call is answered once the call has been taken in.
    ASSERT_EQ(h.Call(2, "ping", {})["id"], 2);
    auto start = std::chrono::steady_clock::now();
    h.cancel_();
    release.set_value();
    auto answer = h.Read();
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["error"],
              base::json::Value({{"code", -32000},
                                 {"message", "the call didn't finish: VE-XO is shutting down"}}))
        << base::json::Dump(answer);
    EXPECT_EQ(h.serving_.get().message(), "context canceled");
    auto took = std::chrono::steady_clock::now() - start;
    if (c.GetsTheGrace) EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 20s);
  }
}

// A client gone (it closed its end of the output) stops serving at once, before any answer
// fails: the call in progress is cancelled.
TEST(ServerTest, StopsAndCancelsCallsWhenTheClientIsGone) {
  Harness h;
  h.Send({{"jsonrpc", "2.0"},
          {"id", 1},
          {"method", "tools/call"},
          {"params", {{"name", "b-echo"}, {"arguments", {{"text", "x"}, {"delayMs", 60000}}}}}});
  h.started_.get_future().wait();
  h.CloseOutput();
  // Only a guard: the slow call would last its minute.
  ASSERT_EQ(h.serving_.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(h.serving_.get().message(),
            "writing to the client: the client closed its end of the output");
}

}  // namespace
}  // namespace vexo::mcpserver
