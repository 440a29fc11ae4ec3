// What the tests of the MCP server share: a client that drives a server in-process, its messages
// handed straight to the dispatcher and the server's messages collected, without pipes or a
// serving thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/base/json.h"
#include "internal/config/model.h"
#include "internal/config/origin.h"
#include "internal/mcpserver/server.h"
#include "internal/platform/testkit.h"

namespace vexo::mcpserver::testkit {

using base::json::Value;

/// The state file of an enabled project, for `.vexo/project.json`.
constexpr const char* kEnabledMarker =
    R"({"projectId":"p1","initializedAt":"2026-01-01T00:00:00Z","vexoVersion":"1.3.0"})";

/// Writes into `dir` a user configuration file that lists `root` under trustedProjects (after
/// `more`), and gives its path: the project's own files then speak for the user, as the tests of
/// what those files say need.
inline std::string TrustingUserFile(const platform::testkit::ScratchDir& dir,
                                    const std::string& root, const std::string& more = "") {
  return dir.Write("user-trusts.yaml", more + "trustedProjects: ['" + root + "']\n");
}

/// The warning an answer carries when a project's `.vexo.yaml` (common) sets the source root
/// `ext` and `ext` leads out of the untrusted project, after an error that names the remedy (so
/// the remedy isn't said again).
inline std::string SkippedExtRootWarning() {
  return "\nwarning: sourceRoots[ext].path ext, set by a project file (.vexo.yaml (common)), is "
         "skipped: it lies outside the project, which isn't trusted, so no tool reads a file in it "
         "(a folder outside it counts only when a file that speaks for you sets it)";
}

/// A transport that keeps what is sent, one message at a time. Safe to share between threads.
class MemoryTransport : public Transport {
 public:
  void Send(std::initializer_list<std::string_view> parts) override {
    std::string line;
    for (std::string_view p : parts) line += p;
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }

  /// Takes the first message for which `pick` holds, waiting at most `timeout`; the text
  /// "timeout" when none came.
  template <class Pick>
  Value Take(Pick pick, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    Value found = "timeout";
    cv_.wait_for(lock, timeout, [&] {
      for (auto it = lines_.begin(); it != lines_.end(); ++it) {
        auto v = base::json::Parse(*it);
        Value message = v.ok() ? std::move(*v) : Value("not JSON: " + *it);
        if (pick(message)) {
          found = std::move(message);
          lines_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }

  /// Takes the first message as it was written, with its line end, waiting at most `timeout`;
  /// "timeout" when none came.
  std::string NextLine(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !lines_.empty(); })) return "timeout";
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  /// How many messages wait to be taken.
  size_t Waiting() {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;
};

/// A client of `server`, which must outlive it; one at a time per server. Not for sharing
/// between threads.
class Client {
 public:
  explicit Client(Server& server) : server_(server) { server_.dispatcher().Attach(&transport_); }
  /// Waits for the calls in progress (each test's calls end on their own) and detaches.
  ~Client() {
    server_.dispatcher().WaitIdle(std::chrono::minutes(2));
    server_.dispatcher().Attach(nullptr);
  }

  /// Hands one line to the server, as if the client had written it.
  void SendLine(std::string_view line) { server_.dispatcher().Receive(line); }
  void Send(const Value& message) { SendLine(base::json::Dump(message)); }

  /// The next message the server wrote, or "timeout".
  Value Next(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return transport_.Take([](const Value&) { return true; }, timeout);
  }
  /// The answer to the request `id` (other messages stay for Next), or "timeout".
  Value AnswerTo(const Value& id, std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    return transport_.Take(
        [&](const Value& m) {
          return m.is_object() && !m.contains("method") && m.contains("id") && m["id"] == id;
        },
        timeout);
  }
  /// Sends a request and waits for its answer.
  Value Call(const Value& id, const std::string& method, const Value& params) {
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    return AnswerTo(id);
  }
  Value Call(const std::string& method, const Value& params) {
    return Call("kit-" + std::to_string(++next_id_), method, params);
  }
  /// Calls a tool: its structured result, or {"error": text} for an error result (and the whole
  /// answer when it is no tool result).
  Value Tool(const std::string& name, const Value& arguments) {
    Value answer = Call("tools/call", {{"name", name}, {"arguments", arguments}});
    if (!answer.is_object() || !answer.contains("result")) {
      ADD_FAILURE() << name << ": " << base::json::Dump(answer);
      return answer;
    }
    const Value& result = answer["result"];
    if (result.value("isError", false)) return Value{{"error", result["content"][0]["text"]}};
    return result["structuredContent"];
  }
  /// The initialize request with `params`, then the notification that the client is ready.
  Value Initialize(const Value& params = {{"protocolVersion", "2025-06-18"},
                                          {"capabilities", Value::object()}}) {
    Value answer = Call("initialize", params);
    Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    return answer;
  }

  MemoryTransport& transport() { return transport_; }

 private:
  Server& server_;
  MemoryTransport transport_;
  int next_id_ = 0;
};

}  // namespace vexo::mcpserver::testkit
