#include "internal/mcpserver/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <tuple>

#include "internal/base/format.h"
#include "internal/mcpserver/validate.h"

namespace vexo::mcpserver {
namespace {

// JSON-RPC error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kServerError = -32000;

// At most this many handler threads; further calls wait in the queue.
constexpr int kMaxHandlerThreads = 32;

}  // namespace

const std::vector<std::string>& SupportedProtocolVersions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};
  return versions;
}

std::string NegotiateProtocolVersion(const std::string& requested) {
  const auto& v = SupportedProtocolVersions();
  return std::find(v.begin(), v.end(), requested) != v.end() ? requested : v.front();
}

// --- ClientSession ---

Value ClientSession::InitializeParams() const {
  std::lock_guard lock(mu_);
  return init_params_;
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

// --- Server ---

Server::Server(Identity identity, std::string instructions)
    : identity_(std::move(identity)), instructions_(std::move(instructions)) {
  session_.send_ = [this](const Value& m) { Send(m); };
}

Server::~Server() {
  {
    std::lock_guard lock(mu_);
    stop_threads_ = true;
    cv_.notify_all();
  }
  for (auto& t : threads_) t.join();
}

void Server::AddToolEntry(Tool t) { tools_.push_back(std::move(t)); }

const Server::ToolSchemas& Server::SchemasOf(const Tool& t) {
  ToolSchemas& s = *t.Schemas;
  std::call_once(s.Once, [&s] { std::tie(s.Input, s.Output) = s.Make(); });
  return s;
}

// The tools in the order of the list: by name.
std::vector<const Server::Tool*> Server::SortedTools() const {
  std::vector<const Tool*> sorted;
  for (const auto& t : tools_) sorted.push_back(&t);
  std::sort(sorted.begin(), sorted.end(),
            [](const Tool* a, const Tool* b) { return a->Info.Name < b->Info.Name; });
  return sorted;
}

// One entry of the list without its schemas, which go between its description and annotations.
std::pair<Value, Value> Server::ListEntry(const Tool& t) {
  Value head = {{"name", t.Info.Name}};
  if (!t.Info.Title.empty()) head["title"] = t.Info.Title;
  head["description"] = t.Info.Description;
  Value ann = Value::object();
  const Annotations& a = t.Info.Annotations;
  if (a.ReadOnly) ann["readOnlyHint"] = *a.ReadOnly;
  if (a.Destructive) ann["destructiveHint"] = *a.Destructive;
  if (a.Idempotent) ann["idempotentHint"] = *a.Idempotent;
  if (a.OpenWorld) ann["openWorldHint"] = *a.OpenWorld;
  if (!t.Info.Title.empty()) ann["title"] = t.Info.Title;
  return {std::move(head), std::move(ann)};
}

Value Server::ListTools() const {
  Value list = Value::array();
  for (const Tool* t : SortedTools()) {
    auto [entry, ann] = ListEntry(*t);
    entry["inputSchema"] = SchemasOf(*t).Input;
    entry["outputSchema"] = SchemasOf(*t).Output;
    entry["annotations"] = std::move(ann);
    list.push_back(std::move(entry));
  }
  return Value{{"tools", std::move(list)}};
}

void Server::UseListText(std::string_view text) {
  std::call_once(list_once_, [&] { list_text_ = text; });
}

std::string_view Server::ListToolsText() {
  // Written piece by piece: copying the schemas into one document first would cost as much as
  // making them did.
  std::call_once(list_once_, [this] {
    std::string& out = list_made_;
    out = R"({"tools":[)";
    for (const Tool* t : SortedTools()) {
      if (out.back() != '[') out += ',';
      auto [head, ann] = ListEntry(*t);
      std::string text = base::json::Dump(head);
      out.append(text, 0, text.size() - 1);  // without its closing brace
      out += R"(,"inputSchema":)" + base::json::Dump(SchemasOf(*t).Input);
      out += R"(,"outputSchema":)" + base::json::Dump(SchemasOf(*t).Output);
      out += R"(,"annotations":)" + base::json::Dump(ann) + "}";
    }
    out += "]}";
    list_text_ = out;
  });
  return list_text_;
}

void Server::Send(const Value& message) { SendParts({base::json::Dump(message), "\n"}); }

void Server::SendLine(std::string_view line) { SendParts({line}); }

void Server::SendParts(std::initializer_list<std::string_view> parts) {
  std::lock_guard lock(write_mu_);
  if (out_fd_ < 0) return;
  std::vector<iovec> left;
  for (std::string_view p : parts) {
    if (!p.empty()) left.push_back({const_cast<char*>(p.data()), p.size()});
  }
  for (size_t first = 0; first < left.size();) {
    ssize_t n = ::writev(out_fd_, left.data() + first,
                         static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The client no longer reads (EPIPE when it closed its end): nothing more can reach it,
      // so give up the output and have Serve stop.
      int err = n < 0 ? errno : EPIPE;
      write_err_ = base::Errorf("writing to the client: %s",
                                err == EPIPE ? std::string("broken pipe") : std::strerror(err));
      out_fd_ = -1;
      output_lost_ = true;
      if (wake_fd_ >= 0) {
        char c = 2;
        (void)!::write(wake_fd_, &c, 1);
      }
      return;
    }
    // Past what the pipe took: whole parts, then into the part it stopped in.
    for (auto got = static_cast<size_t>(n); got > 0;) {
      iovec& v = left[first];
      size_t step = std::min(got, v.iov_len);
      v.iov_base = static_cast<char*>(v.iov_base) + step;
      v.iov_len -= step;
      got -= step;
      if (v.iov_len == 0) ++first;
    }
  }
}

bool Server::OutputLost() { return output_lost_; }

void Server::CancelCalls() {
  std::lock_guard lock(mu_);
  for (auto& [key, cancel] : cancels_) cancel();
}

void Server::SendError(const Value& id, int code, const std::string& message) {
  Send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::RunTask(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(fn));
  if (idle_threads_ == 0 && static_cast<int>(threads_.size()) < kMaxHandlerThreads) {
    threads_.emplace_back([this] { TaskLoop(); });
  } else {
    cv_.notify_all();
  }
}

void Server::TaskLoop() {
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

Value Server::CallTool(const Request& req) {
  auto text_result = [](const std::string& text, bool is_error) {
    Value r = {{"content", Value::array({Value{{"type", "text"}, {"text", text}}})}};
    if (is_error) r["isError"] = true;
    return r;
  };
  // HandleLine has made sure that params is an object whose name is a string.
  auto named = req.Params.find("name");
  std::string name =
      named != req.Params.end() && named->is_string() ? named->get<std::string>() : "";
  const Tool* tool = nullptr;
  for (const auto& t : tools_) {
    if (t.Info.Name == name) tool = &t;
  }
  if (!tool) return Value{{"__error", base::Format("unknown tool %q", name)}};
  Value args = req.Params.contains("arguments") ? req.Params["arguments"] : Value::object();
  if (args.is_null()) args = Value::object();
  if (base::Error err = Validate(SchemasOf(*tool).Input, args)) {
    return text_result(base::Format("validating \"arguments\": %v", err), true);
  }
  auto out = tool->Call(req, args);
  if (!out.ok()) return text_result(out.error().message(), true);
  if (base::Error err = Validate(SchemasOf(*tool).Output, *out)) {
    return text_result(base::Format("validating tool output: %v", err), true);
  }
  Value r = text_result(base::json::Dump(*out), false);
  r["structuredContent"] = std::move(*out);
  return r;
}

void Server::HandleRequest(Request req, Value id) {
  if (receiver_) receiver_(req);
  Value result;
  if (req.Method == "ping") {
    result = Value::object();
  } else if (req.Method == "tools/list") {
    // About 115 KB of schemas and descriptions: written from the text made at start.
    SendParts({R"({"jsonrpc":"2.0","id":)" + base::json::Dump(id) + R"(,"result":)",
               ListToolsText(), "}\n"});
    return;
  } else if (req.Method == "tools/call") {
    result = CallTool(req);
    if (result.contains("__error")) {
      SendError(id, kInvalidParams, result["__error"].get<std::string>());
      return;
    }
  } else {
    SendError(id, kMethodNotFound, base::Format("method %q not found", req.Method));
    return;
  }
  Send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void Server::HandleLine(std::string_view line) {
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
  Value id = msg.contains("id") ? msg["id"] : Value();
  bool has_id = msg.contains("id") && !id.is_null();
  if (!id.is_null() && !id.is_string() && !id.is_number()) {
    SendError(nullptr, kInvalidRequest, "the id must be a string or a number");
    return;
  }
  if (!msg.contains("method")) {
    // An answer to one of our requests.
    if (has_id) session_.Deliver(id, msg);
    return;
  }
  if (!msg["method"].is_string()) {
    if (has_id) SendError(id, kInvalidRequest, "the method must be a string");
    return;
  }
  std::string method = msg["method"].get<std::string>();
  Value params = msg.contains("params") ? msg["params"] : Value();
  if (!params.is_null() && !params.is_object() && !params.is_array()) {
    if (has_id) SendError(id, kInvalidRequest, "params must be an object or an array");
    return;
  }

  if (!has_id) {  // notifications, in the order they arrive
    if (method == "notifications/initialized") {
      if (on_initialized_) on_initialized_(session_);
    } else if (method == "notifications/roots/list_changed") {
      if (on_roots_changed_) on_roots_changed_(session_);
    } else if (method == "notifications/cancelled" && params.is_object() &&
               params.contains("requestId")) {
      std::lock_guard lock(mu_);
      if (auto it = cancels_.find(base::json::Dump(params["requestId"])); it != cancels_.end()) {
        it->second();
      }
    }
    return;
  }
  if (method == "initialize") {
    if (params.is_object() && params.contains("protocolVersion") &&
        !params["protocolVersion"].is_string()) {
      SendError(id, kInvalidParams, "initialize: params.protocolVersion must be a string");
      return;
    }
    {
      std::lock_guard lock(session_.mu_);
      session_.init_params_ = params.is_object() ? params : Value::object();
    }
    std::string requested = params.is_object() && params.contains("protocolVersion")
                                ? params["protocolVersion"].get<std::string>()
                                : "";
    Value result = {
        {"protocolVersion", NegotiateProtocolVersion(requested)},
        {"capabilities", {{"tools", {{"listChanged", true}}}}},
        {"serverInfo",
         {{"name", identity_.Name}, {"title", identity_.Title}, {"version", identity_.Version}}},
    };
    if (!instructions_.empty()) result["instructions"] = instructions_;
    Send(Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
    return;
  }
  if (method == "tools/call") {
    const char* problem = !params.is_object()           ? "tools/call: params must be an object"
                          : !params.contains("name")    ? "tools/call: params.name is missing"
                          : !params["name"].is_string() ? "tools/call: params.name must be a string"
                                                        : nullptr;
    if (problem) {
      SendError(id, kInvalidParams, problem);
      return;
    }
  }
  std::string key = base::json::Dump(id);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  {
    std::lock_guard lock(mu_);
    if (closing_) {
      cancel();
      SendError(id, kServerError, base::ErrShuttingDown().message());
      return;
    }
    ++in_flight_;
    cancels_[key] = cancel;
  }
  RunTask([this, ctx = ctx, cancel = cancel, id, key, method = std::move(method),
           params = std::move(params)]() mutable {
    HandleRequest(Request{ctx, std::move(method), std::move(params), &session_}, id);
    cancel();
    std::lock_guard lock(mu_);
    cancels_.erase(key);
    --in_flight_;
    cv_.notify_all();
  });
}

base::Error Server::Serve(const base::Context& ctx, int in_fd, int out_fd) {
  (void)ListToolsText();  // the tools are all registered by now
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Errorf("pipe: %s", std::strerror(errno));
  }
  {
    std::lock_guard lock(write_mu_);
    out_fd_ = out_fd;
    wake_fd_ = wake[1];
    write_err_ = {};
    output_lost_ = false;
  }
  base::Subscription on_cancel = ctx.OnDone([&] {
    char c = 1;
    (void)!::write(wake[1], &c, 1);
  });

  std::string buffer;
  bool discarding = false;  // inside a line longer than the limit
  char chunk[65536];
  // Reads what the client has sent and handles each complete line; false once the input ended.
  auto read_input = [&]() -> bool {
    ssize_t got = ::read(in_fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) return false;  // the client closed its end
    std::string_view data(chunk, static_cast<size_t>(got));
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      if (discarding) {
        if (nl != std::string_view::npos) discarding = false;
      } else if (buffer.size() + piece.size() > kMaxMessageBytes) {
        buffer.clear();
        buffer.shrink_to_fit();
        SendError(nullptr, kInvalidRequest, "message exceeds the limit of 16 MiB");
        discarding = nl == std::string_view::npos;
      } else {
        buffer.append(piece);
        if (nl != std::string_view::npos) {
          std::string_view line = buffer;
          while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
          if (!line.empty()) HandleLine(line);
          buffer.clear();
        }
      }
      data = nl == std::string_view::npos ? std::string_view() : data.substr(nl + 1);
    }
    return true;
  };

  // One handler thread is made now, while the client is still writing its first requests: made
  // when a request arrives, its start (stack, heap) would be part of that request's answer.
  {
    std::lock_guard lock(mu_);
    if (threads_.empty()) threads_.emplace_back([this] { TaskLoop(); });
  }

  enum class Ending { kInputEnded, kCancelled, kOutputLost };
  Ending ending = Ending::kInputEnded;
  bool input_open = true;
  for (;;) {
    if (OutputLost()) {
      ending = Ending::kOutputLost;
      break;
    }
    if (ctx.Done()) {
      ending = Ending::kCancelled;
      break;
    }
    pollfd fds[2] = {{in_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      input_open = false;
      break;
    }
    if (fds[1].revents & POLLIN) continue;  // the checks above say why
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!read_input()) {
      input_open = false;
      break;
    }
  }

  // Refuse what arrives from now on; the calls in progress end as below.
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  if (ending == Ending::kInputEnded) {
    // No more answers can come from the client: requests to it fail at once.
    std::lock_guard lock(session_.mu_);
    session_.closed_ = true;
    session_.cv_.notify_all();
  }
  // Calls in progress may finish within the grace after a signal; then they are cancelled, which
  // stops their OpenEdge work. Once answers can't be written they are cancelled at once.
  std::optional<base::Clock::time_point> deadline;
  bool calls_cancelled = false;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (in_flight_ == 0) break;
    }
    if (!deadline && ctx.Done()) deadline = base::Clock::now() + grace_;
    if (!calls_cancelled && (OutputLost() || (deadline && base::Clock::now() >= *deadline))) {
      CancelCalls();
      calls_cancelled = true;
    }
    if (ending == Ending::kCancelled && input_open && !OutputLost()) {
      // Keep reading, so that each request gets the shutting-down answer.
      pollfd fd = {in_fd, POLLIN, 0};
      if (::poll(&fd, 1, 50) > 0 && !read_input()) input_open = false;
    } else {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return in_flight_ == 0; });
    }
  }

  {
    std::lock_guard lock(session_.mu_);
    session_.closed_ = true;
    session_.cv_.notify_all();
  }
  on_cancel.Reset();
  base::Error result;
  {
    std::lock_guard lock(write_mu_);
    wake_fd_ = -1;
    result = write_err_;
  }
  ::close(wake[0]);
  ::close(wake[1]);
  if (!result && ending == Ending::kCancelled) result = ctx.Err();
  return result;
}

}  // namespace vexo::mcpserver
