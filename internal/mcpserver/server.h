// The MCP framework: JSON-RPC 2.0 over standard input and output, one message per line, with a
// registry of typed tools whose schemas come from their records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::mcpserver {

using base::json::Value;

/// The largest incoming message; a longer line is refused while it is read, never buffered whole.
inline constexpr size_t kMaxMessageBytes = 16 << 20;

/// The protocol versions the server speaks, the latest first.
const std::vector<std::string>& SupportedProtocolVersions();

/// The client's version when supported, else the latest.
std::string NegotiateProtocolVersion(const std::string& requested);

/// The client at the other end: what it said at initialize, and requests to it.
/// Safe to share between threads.
class ClientSession {
 public:
  /// The parameters of the client's initialize request; null before it.
  Value InitializeParams() const;
  /// Asks the client for its workspace roots ("roots/list") and waits for the answer until
  /// `timeout` passes or `ctx` ends. Gives the result object (with "roots").
  base::Result<Value> ListRoots(const base::Context& ctx, std::chrono::milliseconds timeout);

 private:
  friend class Server;
  struct Pending {
    bool Done = false;
    Value Result;
    base::Error Err;
  };
  base::Result<Value> Call(const base::Context& ctx, const std::string& method, Value params,
                           std::chrono::milliseconds timeout);
  void Deliver(const Value& id, const Value& message);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Value init_params_;
  int64_t next_id_ = 1;
  std::map<int64_t, Pending> pending_;
  std::function<void(const Value&)> send_;
  bool closed_ = false;
};

/// One incoming request as the receiving step and the handlers see it.
struct Request {
  base::Context Ctx;
  std::string Method;
  Value Params;  // an object, or null
  ClientSession* Session = nullptr;
};

/// Tool annotations; unset hints are not sent.
struct Annotations {
  std::optional<bool> ReadOnly = std::nullopt;
  std::optional<bool> Destructive = std::nullopt;
  std::optional<bool> Idempotent = std::nullopt;
  std::optional<bool> OpenWorld = std::nullopt;
};

struct ToolInfo {
  std::string Name;
  std::string Title;
  std::string Description;
  mcpserver::Annotations Annotations;
};

/// The server. Register tools and handlers, then Serve once. Tool calls run side by side on a
/// bounded set of handler threads; answers are written whole under one lock.
class Server {
 public:
  struct Identity {
    std::string Name, Title, Version;
  };
  Server(Identity identity, std::string instructions);
  ~Server();

  /// Registers a tool whose arguments decode into `In` and whose result is `Out` (records of
  /// base/json.h). An error from the handler becomes an error result with its message.
  template <class In, class Out>
  void AddTool(ToolInfo info,
               std::function<base::Result<Out>(const Request& req, const In& input)> handler) {
    Tool t;
    t.Info = std::move(info);
    // Made when first needed: making them all was most of the server's start.
    t.Schemas = std::make_shared<ToolSchemas>();
    t.Schemas->Make = [] {
      return std::pair{base::json::SchemaOf<In>(true), base::json::SchemaOf<Out>(false)};
    };
    t.Call = [handler = std::move(handler)](const Request& req,
                                            const Value& args) -> base::Result<Value> {
      auto in = base::json::Decode<In>(args);
      if (!in.ok()) return base::Errorf("validating \"arguments\": %v", in.error());
      auto out = handler(req, *in);
      if (!out.ok()) return out.error();
      return base::json::Encode(*out);
    };
    AddToolEntry(std::move(t));
  }

  /// The receiving step: sees every request before it is handled and may change its context and
  /// parameters.
  void SetReceiver(std::function<void(Request&)> receiver) { receiver_ = std::move(receiver); }
  void OnInitialized(std::function<void(ClientSession&)> fn) { on_initialized_ = std::move(fn); }
  void OnRootsListChanged(std::function<void(ClientSession&)> fn) {
    on_roots_changed_ = std::move(fn);
  }

  /// Serves the client on `in_fd` and `out_fd` until the input ends (no error, once the calls in
  /// progress have finished) or `ctx` ends: then later requests are answered with "VE-XO is
  /// shutting down", the calls in progress get the shutdown grace to finish and are cancelled
  /// after it, and ctx's error is returned once they have ended. When an answer can't be written
  /// (the client closed its end), serving stops at once: the calls in progress are cancelled and
  /// the write's error is returned once they have ended.
  base::Error Serve(const base::Context& ctx, int in_fd, int out_fd);

  /// How long calls in progress may go on after `ctx` of Serve ends (5 seconds unless set).
  void SetShutdownGrace(std::chrono::milliseconds grace) { grace_ = grace; }

  /// The tools/list answer (sorted by name), for tests and benchmarks.
  Value ListTools() const;
  /// The same as JSON text, made once: the tool set doesn't change once serving has begun.
  std::string_view ListToolsText();
  /// Makes `text`, the ListToolsText of this same tool set made ahead of time, the answer, so
  /// that the first tools/list doesn't wait for every schema to be made. The text is not
  /// copied and must outlive the server. No effect once the answer is made.
  void UseListText(std::string_view text);

  /// Handles one message as Serve would and gives the answers it wrote (for tests).
  ClientSession& session() { return session_; }

 private:
  // A tool's schemas, made once on first use from any thread.
  struct ToolSchemas {
    std::pair<Value, Value> (*Make)() = nullptr;
    std::once_flag Once;
    Value Input, Output;
  };
  struct Tool {
    ToolInfo Info;
    std::shared_ptr<ToolSchemas> Schemas;
    std::function<base::Result<Value>(const Request&, const Value&)> Call;
  };
  void AddToolEntry(Tool t);
  static const ToolSchemas& SchemasOf(const Tool& t);
  std::vector<const Tool*> SortedTools() const;
  static std::pair<Value, Value> ListEntry(const Tool& t);
  void HandleLine(std::string_view line);
  void CancelCalls();
  bool OutputLost();
  void HandleRequest(Request req, Value id);
  Value CallTool(const Request& req);
  void Send(const Value& message);
  void SendLine(std::string_view line);
  // Writes the parts as one line, in one go where the pipe takes it.
  void SendParts(std::initializer_list<std::string_view> parts);
  void SendError(const Value& id, int code, const std::string& message);
  void RunTask(std::function<void()> fn);
  void TaskLoop();

  Identity identity_;
  std::string instructions_;
  std::vector<Tool> tools_;
  std::once_flag list_once_;
  std::string list_made_;       // ListToolsText when made here
  std::string_view list_text_;  // ListToolsText: list_made_ or a text given to UseListText
  std::function<void(Request&)> receiver_;
  std::function<void(ClientSession&)> on_initialized_, on_roots_changed_;
  ClientSession session_;

  std::chrono::milliseconds grace_ = std::chrono::seconds(5);

  std::mutex write_mu_;  // guards what follows
  int out_fd_ = -1;
  int wake_fd_ = -1;       // wakes Serve's reading loop when an answer can't be written
  base::Error write_err_;  // why the output was given up
  std::atomic<bool> output_lost_ = false;  // set with write_err_; read without the lock, which a
                                           // blocked write may hold

  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  bool closing_ = false;
  int in_flight_ = 0;
  std::map<std::string, base::CancelFunc> cancels_;  // by the request id's JSON text
  std::vector<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  int idle_threads_ = 0;
  bool stop_threads_ = false;
};

}  // namespace vexo::mcpserver
