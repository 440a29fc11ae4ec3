// The JSON-RPC layer of the MCP server: what a message is (request, notification, answer to one
// of ours), request ids and the table of requests in flight, cancellation, ping, the handler
// threads and shutdown. It reads from and writes to a Transport and hands each request to a
// Handler.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/mcpserver/transport.h"

namespace vexo::mcpserver {

using base::json::Value;

/// JSON-RPC error codes.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kServerError = -32000;

class Dispatcher;

/// The client at the other end: what it said at initialize, and requests to it.
/// Safe to share between threads.
class ClientSession {
 public:
  /// The parameters of the client's initialize request; null before it.
  Value InitializeParams() const;
  /// Asks the client for its workspace roots ("roots/list") and waits for the answer until
  /// `timeout` passes or `ctx` ends. Gives the result object (with "roots").
  base::Result<Value> ListRoots(const base::Context& ctx, std::chrono::milliseconds timeout);

  /// Records the parameters of the client's initialize request.
  void SetInitializeParams(Value params);
  /// From now on requests to the client fail at once: it can no longer answer.
  void Close();

 private:
  friend class Dispatcher;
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

/// What a request is answered with: a result, or a JSON-RPC error.
struct Answer {
  /// A result; `Text`, when not empty, is the result as JSON text already made, which must
  /// outlive the answer, and `Result` is not used; `Made`, when not empty, the same text held by
  /// the answer itself.
  Value Result;
  std::string_view Text;
  std::string Made;
  /// A JSON-RPC error when not 0.
  int ErrorCode = 0;
  std::string ErrorMessage;

  static Answer Of(Value result) { return Answer{std::move(result), {}, {}, 0, {}}; }
  static Answer OfText(std::string_view text) { return Answer{Value(), text, {}, 0, {}}; }
  static Answer OfMade(std::string text) { return Answer{Value(), {}, std::move(text), 0, {}}; }
  static Answer Error(int code, std::string message) {
    return Answer{Value(), {}, {}, code, std::move(message)};
  }
  /// The answer to a call that the stop kept from finishing, whatever kept it: its work refused
  /// at the gate, cancelled after the grace, or what it waited for stopped.
  static Answer DidNotFinish();
};

/// What the dispatcher hands the messages it has made sense of. Shared by the dispatcher's
/// threads: Call runs on several at once, Initialize and Notify on the reading thread.
class Handler {
 public:
  virtual ~Handler() = default;
  /// Answers "initialize", handled in the order messages arrive.
  virtual Answer Initialize(const Value& params) = 0;
  /// Answers any other request but ping, on a handler thread, with the request's own context
  /// (cancelled by the client's notifications/cancelled or at shutdown).
  virtual Answer Call(Request& req) = 0;
  /// Takes a notification (all but notifications/cancelled), in the order they arrive.
  virtual void Notify(const std::string& method, const Value& params) = 0;
};

/// The dispatcher. Receive is called by one reading thread at a time; the rest is safe to call
/// from any thread.
class Dispatcher {
 public:
  explicit Dispatcher(Handler& handler);
  /// Waits for the handler threads, which must have no call in progress.
  ~Dispatcher();

  /// Where answers and requests to the client go from now on; null: nowhere. The transport must
  /// stay alive until it is replaced.
  void Attach(Transport* transport);

  /// Handles one incoming message (one line). Requests but initialize and ping are handed to a
  /// handler thread; the rest is handled before this returns, and never waits for a thread to
  /// start: the reading thread takes in what follows at once. Never throws.
  void Receive(std::string_view line);
  /// Answers a message that was too long to be read, from its first bytes (`head`): under the
  /// id written there, when it is, so that the client hears of its request at once.
  void RefuseTooLong(std::string_view head);

  /// From now on one handler thread more than the requests waiting is kept ready, so that a
  /// thread's start isn't part of an answer.
  void Prestart();
  /// From now on requests are answered "VE-XO is shutting down"; those taken in that haven't
  /// begun their work (base::WorkGate) begin none and are answered that they didn't finish, as
  /// the server is shutting down. Work already begun goes on.
  void Close();
  /// The number of requests whose handling has not ended.
  int InFlight();
  /// Cancels every request in progress, as the server stops: each is answered in the words of a
  /// call refused at its gate, whatever its handler made of the cancel.
  void CancelAll();
  /// Waits at most `timeout` for the requests in progress to end; true when none is left.
  bool WaitIdle(std::chrono::milliseconds timeout);

  ClientSession& session() { return session_; }

  /// Writes a message to the client.
  void Send(const Value& message);

 private:
  // A request in flight: its context's cancel, the gate of its work, whether the client gave it
  // up, whether its handler has returned and whether the stop cancelled it before that.
  struct Flight {
    base::CancelFunc Cancel;
    std::shared_ptr<base::WorkGate> Gate = std::make_shared<base::WorkGate>();
    bool CancelledByClient = false;
    bool Handled = false;
    bool CutShort = false;
  };
  void ReceiveMessage(std::string_view line);
  // `key` is the IdKey of the request's id, `id` its JSON text as the client wrote it, which
  // answers echo.
  void StartRequest(std::string key, std::string id, std::string method, Value params);
  void Reply(std::string_view id, const Answer& answer);
  void SendParts(std::initializer_list<std::string_view> parts);
  void SendError(std::string_view id, int code, const std::string& message);
  void AnswerPing(const std::string& key, std::string_view id);
  void RunTask(std::function<void()> fn);
  // Runs `first`, when given, then the tasks of the queue as they come.
  void TaskLoop(std::function<void()> first);
  // Starts handler threads while more are needed (NeedsThreadLocked), so that the thread that
  // reads the input never waits for a thread's start.
  void StartLoop();
  bool NeedsThreadLocked() const;
  // Starts one handler thread when one is needed; the lock (mu_) is held, and let go while the
  // thread starts.
  enum class Started { kNone, kOne, kFailed };
  Started StartThreadLocked(std::unique_lock<std::mutex>& lock);
  // Gives the crash report the calls now running; the caller holds mu_.
  void PublishRunningLocked();

  Handler& handler_;
  ClientSession session_;

  std::mutex send_mu_;  // guards transport_ while it is used
  Transport* transport_ = nullptr;

  std::mutex mu_;  // guards what follows
  std::condition_variable cv_;
  bool closing_ = false;
  int in_flight_ = 0;
  std::map<std::string, std::shared_ptr<Flight>> flights_;  // by IdKey of the request's id
  std::vector<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  size_t idle_threads_ = 0;
  size_t starting_threads_ = 0;  // spares started, not yet waiting for a task
  size_t creating_threads_ = 0;  // being made
  size_t spare_threads_ = 0;     // idle threads kept beyond the tasks waiting (Prestart)
  bool stop_threads_ = false;
  std::condition_variable start_cv_;  // wakes the starter
  std::thread starter_;
  // The calls whose handling has not ended (a call the client gave up included), each as the
  // crash report names it, by the order they came in.
  std::map<uint64_t, std::string> running_;
  uint64_t next_running_ = 0;
};

/// The key under which a request id is kept: ids equal by value (77 and 77.0) have one key; a
/// string id never shares a key with a number. A number that isn't a whole number of 64 bits is
/// kept by `text`, the JSON text the client wrote it as, when that is given: its value, a
/// double, would make ids that differ past its precision one.
std::string IdKey(const Value& id, std::string_view text = {});

}  // namespace vexo::mcpserver
