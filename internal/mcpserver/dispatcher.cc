#include "internal/mcpserver/dispatcher.h"

#include <cmath>
#include <exception>
#include <system_error>

#include "internal/base/format.h"

namespace vexo::mcpserver {
namespace {

// At most this many handler threads, a bound far above what a client runs side by side: past it
// further calls wait in the queue rather than exhaust the process's threads.
constexpr size_t kMaxHandlerThreads = 256;

}  // namespace

std::string IdKey(const Value& id) {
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
  return "n" + base::json::Dump(id);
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
}

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(mu_);
    stop_threads_ = true;
    cv_.notify_all();
  }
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

void Dispatcher::SendError(const Value& id, int code, const std::string& message) {
  Send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Dispatcher::Reply(const Value& id, const Answer& answer) {
  if (answer.ErrorCode != 0) {
    SendError(id, answer.ErrorCode, answer.ErrorMessage);
  } else if (!answer.Text.empty()) {
    SendParts(
        {R"({"jsonrpc":"2.0","id":)" + base::json::Dump(id) + R"(,"result":)", answer.Text, "}\n"});
  } else {
    Send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", answer.Result}});
  }
}

void Dispatcher::RefuseTooLong() {
  SendError(nullptr, kInvalidRequest, "message exceeds the limit of 16 MiB");
}

void Dispatcher::Prestart() {
  std::lock_guard lock(mu_);
  if (threads_.empty()) threads_.emplace_back([this] { TaskLoop(); });
}

void Dispatcher::Close() {
  std::lock_guard lock(mu_);
  closing_ = true;
}

int Dispatcher::InFlight() {
  std::lock_guard lock(mu_);
  return in_flight_;
}

void Dispatcher::CancelAll() {
  std::lock_guard lock(mu_);
  for (auto& [key, flight] : flights_) flight->Cancel();
}

bool Dispatcher::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return in_flight_ == 0; });
}

void Dispatcher::RunTask(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  // An idle thread that was notified but has not yet woken still counts as idle, so compare the
  // tasks waiting with the threads that will take them, not merely look for an idle one.
  if (queue_.size() > idle_threads_ && threads_.size() < kMaxHandlerThreads) {
    try {
      threads_.emplace_back([this] { TaskLoop(); });
    } catch (const std::system_error&) {
      // Out of threads: the threads there are take the task in turn; with none, it fails.
      if (threads_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  cv_.notify_all();
}

void Dispatcher::TaskLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_threads_;
    cv_.wait(lock, [&] { return stop_threads_ || !queue_.empty(); });
    --idle_threads_;
    if (queue_.empty()) return;  // stopping
    auto fn = std::move(queue_.front());
    queue_.erase(queue_.begin());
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
    SendError(nullptr, kInternalError, base::Format("reading a message: %s", e.what()));
  } catch (...) {
    SendError(nullptr, kInternalError, "reading a message: unknown failure");
  }
}

void Dispatcher::ReceiveMessage(std::string_view line) {
  auto parsed = base::json::Parse(line);
  if (!parsed.ok()) {
    SendError(nullptr, kParseError, parsed.error().message());
    return;
  }
  Value msg = std::move(*parsed);
  if (!msg.is_object()) {
    SendError(nullptr, kInvalidRequest, "a message must be a JSON object");
    return;
  }
  auto id_at = msg.find("id");
  bool id_given = id_at != msg.end();
  Value id = id_given ? *id_at : Value();
  bool has_id = !id.is_null();
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    SendError(nullptr, kInvalidRequest, "the id must be a string or a number");
    return;
  }
  auto method_at = msg.find("method");
  if (method_at == msg.end()) {
    if (!id_given) {
      SendError(nullptr, kInvalidRequest, "a message must have a method or an id");
    } else if (has_id) {
      session_.Deliver(id, msg);  // an answer to one of our requests
    }
    return;
  }
  if (!method_at->is_string()) {
    if (has_id) SendError(id, kInvalidRequest, "the method must be a string");
    return;
  }
  std::string method = method_at->get<std::string>();
  auto params_at = msg.find("params");
  Value params = params_at != msg.end() ? std::move(*params_at) : Value();
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    if (has_id) SendError(id, kInvalidRequest, "params must be an object or an array");
    return;
  }

  if (!has_id) {  // notifications, in the order they arrive
    if (method == "notifications/cancelled") {
      if (!params.is_object() || !params.contains("requestId")) return;
      std::lock_guard lock(mu_);
      if (auto it = flights_.find(IdKey(params["requestId"])); it != flights_.end()) {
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
    Reply(id, handler_.Initialize(params));
    return;
  }
  StartRequest(std::move(id), std::move(method), std::move(params));
}

void Dispatcher::StartRequest(Value id, std::string method, Value params) {
  std::string key = IdKey(id);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  auto flight = std::make_shared<Flight>();
  flight->Cancel = cancel;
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
      SendError(id, kInvalidRequest, base::Format("id %s is already in use", base::json::Dump(id)));
      return;
    }
    ++in_flight_;
    flights_[key] = flight;
  }
  // id, key and method are copied: the refusal below still needs them.
  auto run = [this, ctx = ctx, flight, id, key, method, params = std::move(params)]() mutable {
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
    cv_.notify_all();
  };
  try {
    RunTask(std::move(run));
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mu_);
      flights_.erase(key);
      --in_flight_;
      cv_.notify_all();
    }
    cancel();
    SendError(id, kInternalError, base::Format("%s failed: %s", method, e.what()));
  }
}

}  // namespace vexo::mcpserver
