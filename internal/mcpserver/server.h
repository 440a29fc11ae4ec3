// The MCP framework: the methods of MCP (initialize, tools/list, tools/call; the dispatcher
// answers ping itself) over the dispatcher, with a registry of typed tools whose schemas come from
// their records, served on standard input and output.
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
#include "internal/mcpserver/dispatcher.h"
#include "internal/mcpserver/transport.h"
#include "internal/platform/signals.h"

namespace vexo::mcpserver {

/// The protocol versions the server speaks, the latest first.
const std::vector<std::string>& SupportedProtocolVersions();

/// The client's version when supported, else the latest.
std::string NegotiateProtocolVersion(const std::string& requested);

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

/// A tool's output written as JSON text by the tool itself, for an output that holding as a tree
/// first would take many times its size: the text must be what encoding a `Record` writes, whose
/// schema the tool's list gives. It is not checked against that schema.
template <class Record>
struct Written {
  using Of = Record;
  std::string Json;
};

template <class T>
inline constexpr bool kIsWritten = false;
template <class Record>
inline constexpr bool kIsWritten<Written<Record>> = true;

/// The server. Register tools and handlers, then Serve once (or drive dispatcher() with a
/// transport of one's own, as the test kit does). Tool calls run side by side, each on a handler
/// thread; answers are written whole. Registration is not safe to share between threads; the
/// rest is.
class Server : private Handler {
 public:
  struct Identity {
    std::string Name, Title, Version;
  };
  Server(Identity identity, std::string instructions);
  ~Server() override;

  /// Registers a tool whose arguments decode into `In` and whose result is `Out` (records of
  /// base/json.h, or a record Written by the tool). An error from the handler becomes an error
  /// result with its message.
  template <class In, class Out>
  void AddTool(ToolInfo info,
               std::function<base::Result<Out>(const Request& req, const In& input)> handler) {
    Tool t;
    t.Info = std::move(info);
    // Made when first needed: making them all was most of the server's start.
    t.Schemas = std::make_shared<ToolSchemas>();
    if constexpr (kIsWritten<Out>) {
      t.Schemas->Make = [] {
        return std::pair{base::json::SchemaOf<In>(true),
                         base::json::SchemaOf<typename Out::Of>(false)};
      };
      t.Write = [handler = std::move(handler)](const Request& req,
                                               const Value& args) -> base::Result<std::string> {
        auto in = base::json::Decode<In>(args);
        if (!in.ok()) return base::Errorf("validating \"arguments\": %v", in.error());
        auto out = handler(req, *in);
        if (!out.ok()) return out.error();
        return std::move(out->Json);
      };
    } else {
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
    }
    AddToolEntry(std::move(t));
  }

  /// The receiving step: sees every request before it is handled and may change its context and
  /// parameters.
  void SetReceiver(std::function<void(Request&)> receiver) { receiver_ = std::move(receiver); }
  /// The answering step: sees the result of every tool call (its output record as JSON, or its
  /// error) before it is checked against the tool's schema and written, and may add to it (to a
  /// Written output, members of its own: it sees an empty object in its place).
  void SetAnswerer(std::function<void(const Request&, base::Result<Value>&)> answerer) {
    answerer_ = std::move(answerer);
  }
  void OnInitialized(std::function<void(ClientSession&)> fn) { on_initialized_ = std::move(fn); }
  void OnRootsListChanged(std::function<void(ClientSession&)> fn) {
    on_roots_changed_ = std::move(fn);
  }

  /// Serves the client on `in_fd` and `out_fd` until the input ends, `ctx` ends (a stop) or the
  /// client is gone. At the end of the input every call read before it is answered in full and
  /// serving then ends without an error. At a stop, requests are answered "VE-XO is shutting
  /// down" from then on; the calls taken in that haven't begun their work (base::WorkGate) begin
  /// none, those that have get the shutdown grace to finish and are cancelled after it, and each
  /// of them that didn't finish is answered that it didn't, as the server stops (Dispatcher);
  /// serving ends once they have ended, with ctx's error. When the client is gone (it closed its
  /// end of the output, seen by a poll or by a write that failed), serving stops at once: the
  /// calls in progress are cancelled and the output's error is returned once they have ended. An
  /// answer the client doesn't take (it stopped reading) is given up once a stop's grace is over,
  /// and that ends serving in the same way.
  base::Error Serve(const base::Context& ctx, int in_fd, int out_fd);

  /// How long calls in progress may go on after a stop (`ctx` of Serve ends) before they are
  /// cancelled: platform::kStopGrace (1 second) unless set, so that the server is gone well before
  /// a client that signalled it kills it.
  void SetShutdownGrace(std::chrono::milliseconds grace) { grace_ = grace; }

  /// The tools/list answer (sorted by name), for tests and benchmarks.
  Value ListTools() const;
  /// The same as JSON text, made once (when serving begins, or on the first call from any
  /// thread): the tool set doesn't change once serving has begun.
  std::string_view ListToolsText();

  ClientSession& session() { return dispatcher_.session(); }
  /// The JSON-RPC layer, for a transport other than Serve's.
  mcpserver::Dispatcher& dispatcher() { return dispatcher_; }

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
    // One of the two: the output as a tree, or as the text the tool wrote.
    std::function<base::Result<Value>(const Request&, const Value&)> Call;
    std::function<base::Result<std::string>(const Request&, const Value&)> Write;
  };
  void AddToolEntry(Tool t);
  static const ToolSchemas& SchemasOf(const Tool& t);
  std::vector<const Tool*> SortedTools() const;
  static std::pair<Value, Value> ListEntry(const Tool& t);
  Answer Initialize(const Value& params) override;
  Answer Call(Request& req) override;
  void Notify(const std::string& method, const Value& params) override;
  Answer CallTool(const Request& req);
  // The result of a tool call whose output is `json`: its text content and its structured
  // content.
  static std::string ResultText(std::string json);

  Identity identity_;
  std::string instructions_;
  std::vector<Tool> tools_;
  std::once_flag list_once_;
  std::string list_text_;  // ListToolsText, once made
  std::function<void(Request&)> receiver_;
  std::function<void(const Request&, base::Result<Value>&)> answerer_;
  std::function<void(ClientSession&)> on_initialized_, on_roots_changed_;
  std::chrono::milliseconds grace_ = platform::kStopGrace;
  // Last, so that its threads end before what they use goes.
  mcpserver::Dispatcher dispatcher_;
};

}  // namespace vexo::mcpserver
