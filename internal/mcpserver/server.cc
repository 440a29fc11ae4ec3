#include "internal/mcpserver/server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <tuple>

#include "internal/base/format.h"
#include "internal/mcpserver/validate.h"

namespace vexo::mcpserver {

const std::vector<std::string>& SupportedProtocolVersions() {
  static const std::vector<std::string> versions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                    "2024-11-05"};
  return versions;
}

std::string NegotiateProtocolVersion(const std::string& requested) {
  const auto& v = SupportedProtocolVersions();
  return std::find(v.begin(), v.end(), requested) != v.end() ? requested : v.front();
}

// --- Server ---

Server::Server(Identity identity, std::string instructions)
    : identity_(std::move(identity)), instructions_(std::move(instructions)), dispatcher_(*this) {}

Server::~Server() = default;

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

std::string_view Server::ListToolsText() {
  // Written piece by piece: copying the schemas into one document first would cost as much as
  // making them did.
  std::call_once(list_once_, [this] {
    std::string& out = list_text_;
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
  });
  return list_text_;
}

Answer Server::CallTool(const Request& req) {
  auto text_result = [](const std::string& text, bool is_error) {
    Value r = {{"content", Value::array({Value{{"type", "text"}, {"text", text}}})}};
    if (is_error) r["isError"] = true;
    return r;
  };
  const Value& params = req.Params;
  const char* problem = !params.is_object()           ? "tools/call: params must be an object"
                        : !params.contains("name")    ? "tools/call: params.name is missing"
                        : !params["name"].is_string() ? "tools/call: params.name must be a string"
                                                      : nullptr;
  if (problem) return Answer::Error(kInvalidParams, problem);
  std::string name = params["name"].get<std::string>();
  const Tool* tool = nullptr;
  for (const auto& t : tools_) {
    if (t.Info.Name == name) tool = &t;
  }
  if (!tool) return Answer::Error(kInvalidParams, base::Format("unknown tool %q", name));
  Value args = req.Params.contains("arguments") ? req.Params["arguments"] : Value::object();
  if (args.is_null()) args = Value::object();
  if (base::Error err = Validate(SchemasOf(*tool).Input, args)) {
    return Answer::Of(text_result(base::Format("validating \"arguments\": %v", err), true));
  }
  if (tool->Write) {
    auto written = tool->Write(req, args);
    // What the answering step adds goes at the end of the written object.
    if (!written.ok() && written.error().Is(base::ErrShuttingDown())) {
      return Answer::DidNotFinish();
    }
    base::Result<Value> added = Value::object();
    if (!written.ok()) added = written.error();
    if (answerer_) answerer_(req, added);
    if (!added.ok()) return Answer::Of(text_result(added.error().message(), true));
    std::string json = std::move(*written);
    if (!added->empty() && json.size() >= 2 && json.back() == '}') {
      json.pop_back();
      for (auto it = added->begin(); it != added->end(); ++it) {
        if (json.size() > 1) json += ',';
        json += base::json::Dump(Value(it.key())) + ":" + base::json::Dump(it.value());
      }
      json += '}';
    }
    return Answer::OfMade(ResultText(std::move(json)));
  }
  auto out = tool->Call(req, args);
  // A tool that gave up because the server stops (what it waited for was stopped) didn't finish:
  // its answer says so as every call's that the stop cut short, never as the tool's own failure
  // or a result read as complete.
  if (!out.ok() && out.error().Is(base::ErrShuttingDown())) return Answer::DidNotFinish();
  if (answerer_) answerer_(req, out);
  if (!out.ok()) return Answer::Of(text_result(out.error().message(), true));
  if (base::Error err = Validate(SchemasOf(*tool).Output, *out)) {
    return Answer::Of(text_result(base::Format("validating tool output: %v", err), true));
  }
  std::string json = base::json::Dump(*out);
  *out = Value();  // the tree goes before the answer is made of its text
  return Answer::OfMade(ResultText(std::move(json)));
}

std::string Server::ResultText(std::string json) {
  // The output is written twice, as the text content and as the structured content, each once:
  // held as a tree it would take several times its size.
  Value held(std::move(json));
  const std::string quoted = base::json::Dump(held);
  json = std::move(held.get_ref<std::string&>());
  constexpr std::string_view kHead = R"({"content":[{"type":"text","text":)";
  constexpr std::string_view kMiddle = R"(}],"structuredContent":)";
  std::string out;
  out.reserve(kHead.size() + quoted.size() + kMiddle.size() + json.size() + 1);
  out.append(kHead).append(quoted).append(kMiddle).append(json).append("}");
  return out;
}

Answer Server::Call(Request& req) {
  if (receiver_) receiver_(req);
  // About 115 KB of schemas and descriptions: written from the text made at start.
  if (req.Method == "tools/list") return Answer::OfText(ListToolsText());
  if (req.Method == "tools/call") return CallTool(req);
  return Answer::Error(kMethodNotFound, base::Format("method %q not found", req.Method));
}

Answer Server::Initialize(const Value& params) {
  auto asked = params.is_object() ? params.find("protocolVersion") : params.end();
  bool given = params.is_object() && asked != params.end();
  if (given && !asked->is_string()) {
    return Answer::Error(kInvalidParams, "initialize: params.protocolVersion must be a string");
  }
  session().SetInitializeParams(params.is_object() ? params : Value::object());
  Value result = {
      {"protocolVersion", NegotiateProtocolVersion(given ? asked->get<std::string>() : "")},
      {"capabilities", {{"tools", {{"listChanged", true}}}}},
      {"serverInfo",
       {{"name", identity_.Name}, {"title", identity_.Title}, {"version", identity_.Version}}},
  };
  if (!instructions_.empty()) result["instructions"] = instructions_;
  return Answer::Of(std::move(result));
}

void Server::Notify(const std::string& method, const Value&) {
  if (method == "notifications/initialized") {
    if (on_initialized_) on_initialized_(session());
  } else if (method == "notifications/roots/list_changed") {
    if (on_roots_changed_) on_roots_changed_(session());
  }
}

base::Error Server::Serve(const base::Context& ctx, int in_fd, int out_fd) {
  // The tools/list answer is made here, once: the tools are all registered by now, and the
  // client's first requests are still on their way.
  (void)ListToolsText();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return base::Errorf("pipe: %s", std::strerror(errno));
  }
  FdTransport transport(in_fd, out_fd, wake[1]);
  dispatcher_.Attach(&transport);
  base::Subscription on_cancel = ctx.OnDone([&] {
    // Here too, not only where the loop below sees the stop: a write the client doesn't take may
    // hold up the thread that runs it, while the calls taken in must begin no work.
    dispatcher_.Close();
    transport.GiveUpStuckWritesAfter(grace_);
    char c = 1;
    (void)!::write(wake[1], &c, 1);
  });
  FdTransport::Reader reader{[this](std::string_view line) { dispatcher_.Receive(line); },
                             [this](std::string_view head) { dispatcher_.RefuseTooLong(head); }};

  // One handler thread waits idle from now on, while the client is still writing its first
  // requests: made when a request arrives, its start (stack, heap) would be part of the answer.
  dispatcher_.Prestart();

  // The input is read until it ends, whatever else happens: after a stop each request still gets
  // its answer, "VE-XO is shutting down". The output is watched alongside, so that a client gone
  // is noticed at once, not when the next answer fails.
  bool input_open = true;
  bool stopping = false, session_closed = false, calls_cancelled = false;
  std::optional<base::Clock::time_point> cancel_at;
  for (;;) {
    const bool gone = transport.OutputLost();
    if (!stopping && (gone || ctx.Done())) {
      // Refuses what arrives from now on and the work of the calls taken in that haven't begun
      // it.
      dispatcher_.Close();
      stopping = true;
    }
    if (!session_closed && (stopping || !input_open)) {
      // No more answers can come from the client: requests to it fail at once.
      session().Close();
      session_closed = true;
    }
    // After a stop the calls in progress get the grace to finish, then are cancelled, which ends
    // their OpenEdge work; when the client is gone they are cancelled at once.
    if (ctx.Done() && !cancel_at) cancel_at = base::Clock::now() + grace_;
    if (!calls_cancelled && (gone || (cancel_at && base::Clock::now() >= *cancel_at))) {
      dispatcher_.CancelAll();
      calls_cancelled = true;
    }
    // At the end of the input every call read before it is answered in full.
    if ((stopping || !input_open) && dispatcher_.InFlight() == 0) break;

    pollfd fds[3];
    nfds_t n = 0;
    int in_i = -1, out_i = -1;
    if (input_open && !gone) in_i = static_cast<int>(n), fds[n++] = {in_fd, POLLIN, 0};
    // Only POLLERR, POLLHUP and POLLNVAL: the client closed its end (or it was never open).
    if (!gone) out_i = static_cast<int>(n), fds[n++] = {out_fd, 0, 0};
    fds[n++] = {wake[0], POLLIN, 0};
    // While calls run out the loop looks again now and then; until then only an event wakes it.
    int timeout = -1;
    if (stopping || !input_open) {
      timeout = 50;
      if (cancel_at && !calls_cancelled) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*cancel_at - base::Clock::now());
        timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, timeout));
      }
    }
    if (::poll(fds, n, timeout) < 0) {
      if (errno == EINTR) continue;
      input_open = false;
      continue;
    }
    if (fds[n - 1].revents & POLLIN) {
      char drained[64];
      while (::read(wake[0], drained, sizeof drained) > 0) {
      }
    }
    if (out_i >= 0 && (fds[out_i].revents & (POLLERR | POLLHUP | POLLNVAL))) {
      transport.ClientGone();
      continue;
    }
    if (in_i >= 0 && (fds[in_i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) &&
        !transport.Read(reader)) {
      input_open = false;
    }
  }

  dispatcher_.Close();
  on_cancel.Reset();
  transport.StopWaking();
  base::Error result = transport.WriteError();
  dispatcher_.Attach(nullptr);
  ::close(wake[0]);
  ::close(wake[1]);
  // A stop is the serving's end, not its success: the caller tells its user why it ended.
  if (!result && cancel_at) result = ctx.Err();
  return result;
}

}  // namespace vexo::mcpserver
