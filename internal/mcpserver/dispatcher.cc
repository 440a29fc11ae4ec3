#include "internal/mcpserver/dispatcher.h"

#include <cmath>
#include <exception>
#include <optional>
#include <system_error>

#include "internal/base/format.h"
#include "internal/platform/crash_report.h"

namespace vexo::mcpserver {
namespace {

// At most this many handler threads, a bound far above what a client runs side by side: past it
// further calls wait in the queue rather than exhaust the process's threads.
constexpr size_t kMaxHandlerThreads = 256;

// The most of a call's method, tool name and id that the crash report shows.
constexpr size_t kShownBytes = 200;

// Finds the texts of the numbers at "id" and at "params.requestId" of a message as the client
// wrote them. A number past 64 bits reads as a double, and written back from it would name
// another id (rounded), so those two are echoed and matched by their text.
class IdTextScanner : public base::json::SaxTypes {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t& text) {
    if (At({"id"})) Id = text;
    if (At({"params", "requestId"})) RequestId = text;
    return true;
  }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) {
    path_.push_back({true, {}});
    return true;
  }
  bool key(string_t& k) {
    path_.back().Key = k;
    return true;
  }
  bool end_object() {
    path_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    path_.push_back({false, {}});
    return true;
  }
  bool end_array() {
    path_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::string Id, RequestId;

 private:
  struct Level {
    bool IsObject = false;
    std::string Key;
  };
  // Whether the value being read sits at `keys`, each level an object.
  bool At(std::initializer_list<std::string_view> keys) const {
    if (path_.size() != keys.size()) return false;
    size_t i = 0;
    for (std::string_view k : keys) {
      if (!path_[i].IsObject || path_[i].Key != k) return false;
      ++i;
    }
    return true;
  }
  std::vector<Level> path_;
};

// Finds the id of a message in its first bytes alone, the rest unread: the JSON text of the
// object's top-level "id" when it is a string or a number (read up to the end of the bytes, which
// may cut it). The scan stops there, or at the first byte that isn't JSON, the cut included; it
// holds nothing but a depth, so bytes of any shape cost their length.
class HeadIdScanner : public base::json::SaxTypes {
 public:
  bool null() { return Other(); }
  bool boolean(bool) { return Other(); }
  bool number_integer(number_integer_t v) { return Scalar(base::json::Dump(Value(v))); }
  bool number_unsigned(number_unsigned_t v) { return Scalar(base::json::Dump(Value(v))); }
  bool number_float(number_float_t, const string_t& text) { return Scalar(text); }
  bool string(string_t& s) { return Scalar(base::json::Dump(Value(s))); }
  bool binary(binary_t&) { return Other(); }
  bool start_object(std::size_t) { return Open(); }
  bool key(string_t& k) {
    at_id_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return depth_ > 0 && Open(); }
  bool end_array() { return Close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::string Id;  // empty: none

 private:
  // A value at the top level right after "id" ends the scan: the id, or none of a valid type.
  bool Scalar(std::string text) {
    if (depth_ == 1 && at_id_) {
      Id = std::move(text);
      return false;
    }
    return depth_ > 0;
  }
  bool Other() { return !(depth_ == 1 && at_id_) && depth_ > 0; }
  bool Open() {
    if (depth_ == 1 && at_id_) return false;
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return depth_ > 0;
  }
  size_t depth_ = 0;
  bool at_id_ = false;
};

}  // namespace

std::string IdKey(const Value& id, std::string_view text) {
  if (id.is_string()) return "s" + id.get<std::string>();
  if (id.is_number_unsigned()) return "n" + std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return "n" + std::to_string(id.get<int64_t>());
  if (id.is_number_float()) {
    double d = id.get<double>();
    if (std::trunc(d) == d) {
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return "n" + std::to_string(static_cast<int64_t>(d));
      }
      if (d >= 0 && d < 18446744073709551616.0) {
        return "n" + std::to_string(static_cast<uint64_t>(d));
      }
    }
  }
  // Not a whole number of 64 bits: by the text it was written as, when known.
  return "n" + (text.empty() ? base::json::Dump(id) : std::string(text));
}

Answer Answer::DidNotFinish() {
  return Error(kServerError,
               base::Errorf("the call didn't finish: %w", base::ErrShuttingDown()).message());
}

// --- ClientSession ---

Value ClientSession::InitializeParams() const {
  std::lock_guard lock(mu_);
  return init_params_;
}

void ClientSession::SetInitializeParams(Value params) {
  std::lock_guard lock(mu_);
  init_params_ = std::move(params);
}

void ClientSession::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

base::Result<Value> ClientSession::ListRoots(const base::Context& ctx,
                                             std::chrono::milliseconds timeout) {
  return Call(ctx, "roots/list", Value::object(), timeout);
}

base::Result<Value> ClientSession::Call(const base::Context& ctx, const std::string& method,
                                        Value params, std::chrono::milliseconds timeout) {
  int64_t id;
  std::function<void(const Value&)> send;
  {
    std::lock_guard lock(mu_);
    if (closed_ || !send_) return base::Errorf("%s: the client session is closed", method);
    id = next_id_++;
    pending_[id] = Pending{};
    send = send_;
  }
  send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}});
  auto deadline = base::Clock::now() + timeout;
  base::Subscription wake = ctx.OnDone([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return pending_[id].Done || closed_ || ctx.Done(); });
  Pending p = std::move(pending_[id]);
  pending_.erase(id);
  if (p.Done) {
    if (p.Err) return p.Err;
    return p.Result;
  }
  if (ctx.Done()) return ctx.Err();
  if (closed_) return base::Errorf("%s: the client session is closed", method);
  return base::Errorf("%s: no answer within %s", method, timeout);
}

void ClientSession::Deliver(const Value& id, const Value& message) {
  if (!id.is_number_integer()) return;
  std::lock_guard lock(mu_);
  auto it = pending_.find(id.get<int64_t>());
  if (it == pending_.end()) return;
  it->second.Done = true;
  if (auto e = message.find("error"); e != message.end()) {
    std::string text = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                           ? (*e)["message"].get<std::string>()
                           : base::json::Dump(*e);
    it->second.Err = base::Errorf("the client answered: %s", text);
  } else {
    it->second.Result = message.value("result", Value::object());
  }
  cv_.notify_all();
}

// --- Dispatcher ---

Dispatcher::Dispatcher(Handler& handler) : handler_(handler) {
  session_.send_ = [this](const Value& m) { Send(m); };
  starter_ = std::thread([this] { StartLoop(); });
}

Dispatcher::~Dispatcher() {
  {
    std::unique_lock lock(mu_);
    stop_threads_ = true;
    cv_.notify_all();
    start_cv_.notify_all();
    // A thread being made is added to threads_ once made; none is made after this.
    cv_.wait(lock, [&] { return creating_threads_ == 0; });
  }
  starter_.join();
  for (auto& t : threads_) t.join();
}

void Dispatcher::Attach(Transport* transport) {
  std::lock_guard lock(send_mu_);
  transport_ = transport;
}

void Dispatcher::SendParts(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(send_mu_);
  if (transport_) transport_->Send(parts);
}

void Dispatcher::Send(const Value& message) { SendParts({base::json::Dump(message), "\n"}); }

void Dispatcher::SendError(std::string_view id, int code, const std::string& message) {
  std::string error = base::json::Dump(Value{{"code", code}, {"message", message}});
  SendParts({R"({"jsonrpc":"2.0","id":)", id, R"(,"error":)", error, "}\n"});
}

void Dispatcher::Reply(std::string_view id, const Answer& answer) {
  if (answer.ErrorCode != 0) {
    SendError(id, answer.ErrorCode, answer.ErrorMessage);
  } else if (!answer.Text.empty() || !answer.Made.empty()) {
    std::string_view text = answer.Made.empty() ? answer.Text : answer.Made;
    SendParts({R"({"jsonrpc":"2.0","id":)", id, R"(,"result":)", text, "}\n"});
  } else {
    std::string result = base::json::Dump(answer.Result);
    SendParts({R"({"jsonrpc":"2.0","id":)", id, R"(,"result":)", result, "}\n"});
  }
}

void Dispatcher::RefuseTooLong(std::string_view head) {
  auto scan = [](std::string_view bytes) {
    HeadIdScanner scanner;
    (void)Value::sax_parse(bytes.begin(), bytes.end(), &scanner);
    return scanner.Id;
  };
  std::string id = scan(head);
  // A number is read up to the end of the bytes, where the line was cut: one that ends there may
  // be cut short itself ("12" of 1234), and counts only when the head holds a byte after it.
  if (!id.empty() && id[0] != '"' && scan(head.substr(0, head.size() - 1)) != id) id.clear();
  SendError(id.empty() ? "null" : id, kInvalidRequest, "message exceeds the limit of 16 MiB");
}

void Dispatcher::Prestart() {
  std::lock_guard lock(mu_);
  spare_threads_ = 1;
  start_cv_.notify_all();
}

void Dispatcher::Close() {
  std::lock_guard lock(mu_);
  closing_ = true;
  for (auto& [key, flight] : flights_) flight->Gate->Shut();
}

int Dispatcher::InFlight() {
  std::lock_guard lock(mu_);
  return in_flight_;
}

void Dispatcher::CancelAll() {
  std::lock_guard lock(mu_);
  for (auto& [key, flight] : flights_) {
    if (!flight->Handled) flight->CutShort = true;
    flight->Cancel();
  }
}

bool Dispatcher::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return in_flight_ == 0; });
}

bool Dispatcher::NeedsThreadLocked() const {
  // An idle thread that was notified but has not yet woken still counts as idle, so compare the
  // tasks waiting with the threads that will take them, not merely look for an idle one.
  return (queue_.size() > idle_threads_ || idle_threads_ + starting_threads_ < spare_threads_) &&
         threads_.size() + creating_threads_ < kMaxHandlerThreads;
}

void Dispatcher::RunTask(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  cv_.notify_all();
  if (NeedsThreadLocked()) start_cv_.notify_all();
}

Dispatcher::Started Dispatcher::StartThreadLocked(std::unique_lock<std::mutex>& lock) {
  if (stop_threads_ || !NeedsThreadLocked()) return Started::kNone;
  // A thread made for a task waiting is handed that task: it then waits for no other thread to
  // be scheduled before it, as it would behind them in the queue.
  std::shared_ptr<std::function<void()>> first;
  if (queue_.size() > idle_threads_) {
    first = std::make_shared<std::function<void()>>(std::move(queue_.front()));
    queue_.erase(queue_.begin());
  } else {
    ++starting_threads_;  // a spare
  }
  ++creating_threads_;
  lock.unlock();
  std::thread t;
  try {
    t = std::thread([this, first] { TaskLoop(first ? std::move(*first) : nullptr); });
  } catch (const std::system_error&) {
    // Out of threads: the threads there are take the tasks in turn.
  }
  lock.lock();
  if (--creating_threads_ == 0 && stop_threads_) cv_.notify_all();
  if (t.joinable()) {
    threads_.push_back(std::move(t));
    return Started::kOne;
  }
  if (!first) {
    --starting_threads_;
  } else if (threads_.empty() && creating_threads_ == 0) {
    // With none at all, the caller runs the task itself.
    lock.unlock();
    (*first)();
    lock.lock();
  } else {
    queue_.insert(queue_.begin(), std::move(*first));
    cv_.notify_all();
  }
  return Started::kFailed;
}

void Dispatcher::StartLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    start_cv_.wait(lock, [&] { return stop_threads_ || NeedsThreadLocked(); });
    if (stop_threads_) return;
    // Tries again a while later after a failure, when a thread may have ended.
    if (StartThreadLocked(lock) == Started::kFailed) {
      start_cv_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
}

void Dispatcher::TaskLoop(std::function<void()> first) {
  // A stack overflow in a handler is reported too.
  platform::UseCrashStack();
  std::unique_lock lock(mu_);
  if (!first) --starting_threads_;
  // A new thread starts one more, when more are needed, before its task: in a burst of calls the
  // threads then start side by side rather than one by one in the starter, which gets little of
  // the processors while the calls' clients start.
  (void)StartThreadLocked(lock);
  if (first) {
    lock.unlock();
    first();
    lock.lock();
  }
  for (;;) {
    ++idle_threads_;
    cv_.wait(lock, [&] { return stop_threads_ || !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) return;  // stopping
    auto fn = std::move(queue_.front());
    queue_.erase(queue_.begin());
    // A spare thread was taken: the starter makes the next.
    if (NeedsThreadLocked()) start_cv_.notify_all();
    lock.unlock();
    fn();
    lock.lock();
  }
}

void Dispatcher::Receive(std::string_view line) {
  // Whatever the line holds, the reading loop goes on.
  try {
    ReceiveMessage(line);
  } catch (const std::exception& e) {
    SendError("null", kInternalError, base::Format("reading a message: %s", e.what()));
  } catch (...) {
    SendError("null", kInternalError, "reading a message: unknown failure");
  }
}

void Dispatcher::ReceiveMessage(std::string_view line) {
  auto parsed = base::json::Parse(line);
  // A string cut inside a character (a lone surrogate escape, a byte that isn't UTF-8) is read
  // with U+FFFD in its place: refused, the request would be answered under no id, and its client
  // would wait for it until its own time ran out.
  std::optional<std::string> replaced;
  if (!parsed.ok() && (replaced = base::json::ReplaceBrokenText(line))) {
    line = *replaced;
    parsed = base::json::Parse(line);
  }
  if (!parsed.ok()) {
    SendError("null", kParseError, parsed.error().message());
    return;
  }
  Value msg = std::move(*parsed);
  if (!msg.is_object()) {
    SendError("null", kInvalidRequest, "a message must be a JSON object");
    return;
  }
  auto id_at = msg.find("id");
  bool id_given = id_at != msg.end();
  Value id = id_given ? *id_at : Value();
  bool has_id = !id.is_null();
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    SendError("null", kInvalidRequest, "the id must be a string or a number");
    return;
  }
  // Ids are echoed as the client wrote them: a number that isn't a whole number of 64 bits would
  // come back otherwise from its value.
  IdTextScanner texts;
  bool scanned = false;
  auto scan = [&] {
    if (!scanned) (void)Value::sax_parse(line.begin(), line.end(), &texts);
    scanned = true;
  };
  if (id.is_number_float()) scan();
  const std::string id_text = !texts.Id.empty() ? texts.Id : base::json::Dump(id);
  auto method_at = msg.find("method");
  if (method_at == msg.end()) {
    if (!id_given) {
      SendError("null", kInvalidRequest, "a message must have a method or an id");
    } else if (has_id) {
      session_.Deliver(id, msg);  // an answer to one of our requests
    }
    return;
  }
  if (!method_at->is_string()) {
    if (has_id) SendError(id_text, kInvalidRequest, "the method must be a string");
    return;
  }
  std::string method = method_at->get<std::string>();
  auto params_at = msg.find("params");
  Value params = params_at != msg.end() ? std::move(*params_at) : Value();
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    if (has_id) SendError(id_text, kInvalidRequest, "params must be an object or an array");
    return;
  }

  if (!has_id) {  // notifications, in the order they arrive
    if (method == "notifications/cancelled") {
      if (!params.is_object() || !params.contains("requestId")) return;
      if (params["requestId"].is_number_float()) scan();
      std::lock_guard lock(mu_);
      if (auto it = flights_.find(IdKey(params["requestId"], texts.RequestId));
          it != flights_.end()) {
        // The client has given the request up: it gets no answer, and its id is free again.
        it->second->CancelledByClient = true;
        it->second->Cancel();
        flights_.erase(it);
      }
      return;
    }
    handler_.Notify(method, params);
    return;
  }
  if (method == "initialize") {
    Reply(id_text, handler_.Initialize(params));
    return;
  }
  if (method == "ping") {
    AnswerPing(IdKey(id, texts.Id), id_text);
    return;
  }
  StartRequest(IdKey(id, texts.Id), id_text, std::move(method), std::move(params));
}

void Dispatcher::PublishRunningLocked() {
  std::string text = "calls in flight:";
  if (running_.empty()) text += " none";
  text += "\n";
  for (const auto& [n, call] : running_) {
    // Room is kept for the line that says how many there are.
    if (text.size() + call.size() + 3 + 64 > platform::kCrashContextBytes) {
      text += base::Format("  ... (%d in all)\n", running_.size());
      break;
    }
    text += "  " + call + "\n";
  }
  platform::SetCrashContext(text);
}

// A ping is answered where it is read, never behind the calls that wait for a thread: it tells
// the client whether the server takes its input in.
void Dispatcher::AnswerPing(const std::string& key, std::string_view id) {
  Answer answer = Answer::Of(Value::object());
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      answer = Answer::Error(kServerError, base::ErrShuttingDown().message());
    } else if (flights_.count(key)) {
      answer = Answer::Error(kInvalidRequest, base::Format("id %s is already in use", id));
    }
  }
  Reply(id, answer);
}

void Dispatcher::StartRequest(std::string key, std::string id, std::string method, Value params) {
  auto flight = std::make_shared<Flight>();
  auto [ctx, cancel] = base::WithCancel(base::WithValue(base::Context::Background(), flight->Gate));
  flight->Cancel = cancel;
  uint64_t running = 0;
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      cancel();
      SendError(id, kServerError, base::ErrShuttingDown().message());
      return;
    }
    if (flights_.count(key)) {
      // Answers and cancellations name requests by id: a second request under the same id
      // would take the first one's.
      cancel();
      SendError(id, kInvalidRequest, base::Format("id %s is already in use", id));
      return;
    }
    ++in_flight_;
    flights_[key] = flight;
    running = next_running_++;
    // What a crash report names the call by: its method (and tool) and id, each cut short.
    std::string call = method.substr(0, kShownBytes);
    if (method == "tools/call" && params.is_object() && params.contains("name") &&
        params["name"].is_string()) {
      call += " " + params["name"].get<std::string>().substr(0, kShownBytes);
    }
    running_[running] = call + ", id " + id.substr(0, kShownBytes);
    PublishRunningLocked();
  }
  // id, key and method are copied: the refusal below still needs them.
  auto run = [this, ctx = ctx, flight, id, key, method, running,
              params = std::move(params)]() mutable {
    Answer answer;
    // An escaped exception ends this request, not the server.
    try {
      Request req{ctx, method, std::move(params), &session_};
      answer = handler_.Call(req);
    } catch (const std::exception& e) {
      answer = Answer::Error(kInternalError, base::Format("%s failed: %s", method, e.what()));
    } catch (...) {
      answer = Answer::Error(kInternalError, base::Format("%s failed", method));
    }
    // A call that the stop kept from finishing says so, whatever its handler made of it: refused
    // at its work's gate or cancelled once the grace was over, the client hears the same.
    bool cut_short;
    {
      std::lock_guard lock(mu_);
      flight->Handled = true;
      cut_short = flight->CutShort;
    }
    if (cut_short || flight->Gate->Refused()) answer = Answer::DidNotFinish();
    flight->Cancel();
    bool reply;
    {
      std::lock_guard lock(mu_);
      reply = !flight->CancelledByClient;
      if (auto it = flights_.find(key); it != flights_.end() && it->second == flight) {
        flights_.erase(it);
      }
    }
    if (reply) Reply(id, answer);
    std::lock_guard lock(mu_);
    --in_flight_;
    running_.erase(running);
    PublishRunningLocked();
    cv_.notify_all();
  };
  RunTask(std::move(run));
}

}  // namespace vexo::mcpserver
