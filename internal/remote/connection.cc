#include "internal/remote/connection.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <random>
#include <set>

#include "internal/base/format.h"
#include "internal/remote/sys.h"

namespace vexo::remote::detail {
namespace {

// Bytes sent per channel in one turn of the connection's thread, so that one large upload
// doesn't hold the lock for long.
constexpr size_t kTurnBytes = 256 * 1024;
// Input queued beyond this makes a writer wait.
constexpr size_t kMaxQueued = 4 * 1024 * 1024;
// The read size on the local ends of forwarded connections.
constexpr size_t kReadChunk = 32 * 1024;
// The ports a forwarding is asked for on the host's loopback interface, below the usual range
// of outgoing connections' ports; and how many a refusal may move on to.
constexpr int kFirstForwardPort = 20000;
constexpr int kLastForwardPort = 32767;
constexpr int kForwardAttempts = 16;

// Every live connection, so that they can all be ended before the program's exit tears down
// the libraries their threads use.
struct Registry {
  std::mutex Mu;
  std::set<Connection*> Live;
};
Registry& Live() {
  static Registry* registry = new Registry();  // never destroyed: used until the very end
  return *registry;
}

void EndAllAtExit() {
  Registry& r = Live();
  std::lock_guard lk(r.Mu);
  for (Connection* c : r.Live) c->Stop();
}

}  // namespace

struct Channel {
  ssh_channel Ch = nullptr;
  ssh_channel_callbacks_struct Callbacks{};
  Sink Out;
  Sink Err;
  std::string Input;  // bytes waiting for the channel's window
  bool InputClosed = false;
  bool EofSent = false;
  bool RemoteEof = false;
  bool Closed = false;  // by either side, or with the connection
  bool CloseRequested = false;
  bool Released = false;
  std::optional<int> Status;
  std::string Signal;
  base::Error Error;
  // Forwarded connections: the local end of the socket pair and what waits to go there.
  bool Bridge = false;
  int FD = -1;
  std::string ToLocal;
  bool LocalEof = false;
  bool LocalShut = false;
};

struct Forward {
  int Port = 0;
  bool Closed = false;
  std::deque<std::unique_ptr<platform::TcpConn>> Ready;
};

namespace {

int OnData(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* c = static_cast<Channel*>(user);
  std::string_view bytes(static_cast<const char*>(data), len);
  if (c->Bridge) {
    if (c->FD >= 0) c->ToLocal.append(bytes);
  } else if (is_stderr) {
    if (c->Err) c->Err(bytes);
  } else if (c->Out) {
    c->Out(bytes);
  }
  return static_cast<int>(len);
}

void OnEof(ssh_session, ssh_channel, void* user) { static_cast<Channel*>(user)->RemoteEof = true; }

void OnClose(ssh_session, ssh_channel, void* user) {
  auto* c = static_cast<Channel*>(user);
  c->RemoteEof = true;
  c->Closed = true;
}

void OnExitStatus(ssh_session, ssh_channel, int status, void* user) {
  static_cast<Channel*>(user)->Status = status;
}

void OnExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                  void* user) {
  static_cast<Channel*>(user)->Signal = signal ? signal : "";
}

void Attach(Channel& c) {
  c.Callbacks = {};
  ssh_callbacks_init(&c.Callbacks);
  c.Callbacks.userdata = &c;
  c.Callbacks.channel_data_function = OnData;
  c.Callbacks.channel_eof_function = OnEof;
  c.Callbacks.channel_close_function = OnClose;
  c.Callbacks.channel_exit_status_function = OnExitStatus;
  c.Callbacks.channel_exit_signal_function = OnExitSignal;
  ssh_set_channel_callbacks(c.Ch, &c.Callbacks);
}

void Free(Channel& c) {
  if (c.Ch == nullptr) return;
  ssh_remove_channel_callbacks(c.Ch, &c.Callbacks);
  ssh_channel_free(c.Ch);
  c.Ch = nullptr;
}

void CloseLocal(Channel& c) {
  if (c.FD >= 0) sys::Close(c.FD);
  c.FD = -1;
  c.ToLocal.clear();
}

}  // namespace

Connection::Connection(ssh_session_struct* session, std::string name,
                       std::chrono::milliseconds keep_alive, std::chrono::milliseconds reply_limit)
    : session_(session),
      name_(std::move(name)),
      keep_alive_(keep_alive),
      reply_limit_(reply_limit),
      port_random_(std::random_device{}()) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  done_ = ctx;
  raise_done_ = cancel;
}

base::Result<std::shared_ptr<Connection>> Connection::Start(ssh_session_struct* session,
                                                            std::string name,
                                                            std::chrono::milliseconds keep_alive,
                                                            std::chrono::milliseconds reply_limit) {
  std::shared_ptr<Connection> c(new Connection(session, std::move(name), keep_alive, reply_limit));
  auto wake = sys::WakePipe();
  if (!wake.ok()) return base::Errorf("ssh %s: %w", c->name_, wake.error());
  c->wake_read_ = wake->first;
  c->wake_write_ = wake->second;
  c->fd_ = ssh_get_fd(session);
  c->event_ = ssh_event_new();
  if (c->event_ == nullptr || ssh_event_add_session(c->event_, session) != SSH_OK) {
    return base::Errorf("ssh %s: %s", c->name_, "can't watch the connection");
  }
  c->next_keep_alive_ = base::Clock::now() + keep_alive;
  c->pump_ = std::thread([raw = c.get()] { raw->Pump(); });
  static std::once_flag at_exit;
  // Registered after the SSH and crypto libraries registered theirs, so it runs before them.
  std::call_once(at_exit, [] { std::atexit(EndAllAtExit); });
  {
    std::lock_guard lk(Live().Mu);
    Live().Live.insert(c.get());
  }
  return c;
}

void Connection::Stop() {
  {
    std::lock_guard lk(mu_);
    if (!ended_) EndLocked(base::Error::New("the program is ending"));
    stopping_ = true;
  }
  WakeUp();
  if (pump_.joinable() && pump_.get_id() != std::this_thread::get_id()) pump_.join();
}

Connection::~Connection() {
  {
    std::lock_guard lk(Live().Mu);
    Live().Live.erase(this);
  }
  Stop();
  for (auto& c : channels_) {
    Free(*c);
    CloseLocal(*c);
  }
  channels_.clear();
  if (event_ != nullptr) {
    ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
  }
  if (session_ != nullptr) {
    ssh_disconnect(session_);
    ssh_free(session_);
  }
  raise_done_();
  sys::Close(wake_read_);
  sys::Close(wake_write_);
}

bool Connection::Alive() const {
  std::lock_guard lk(mu_);
  return !ended_;
}

void Connection::WakeUp() { sys::Wake(wake_write_); }

base::Error Connection::EndedErrorLocked() const {
  return base::Errorf("ssh %s: %w", name_, end_error_);
}

void Connection::EndLocked(base::Error why) {
  ended_ = true;
  end_error_ = why ? why : base::Error::New("connection closed");
  for (auto& c : channels_) {
    if (!c->Closed && !c->Error) c->Error = end_error_;
    c->Closed = true;
    CloseLocal(*c);
  }
  for (auto& [port, f] : forwards_) f->Closed = true;
  jobs_.clear();  // their callers see the end and give up
  // The server's end of the socket may still be open: end it so nothing waits on it.
  sys::Shutdown(fd_);
  cv_.notify_all();
  raise_done_();
}

void Connection::Pump() {
  std::vector<char> buf(kReadChunk);
  std::unique_lock lk(mu_);
  while (!stopping_ && !ended_) {
    std::vector<sys::PollFd> fds;
    fds.push_back({fd_, true, (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0});
    fds.push_back({wake_read_, true, false});
    std::vector<std::shared_ptr<Channel>> bridged;
    bool more_to_send = false;
    for (auto& c : channels_) {
      if (!c->Closed && !c->Input.empty() && c->Ch && ssh_channel_window_size(c->Ch) > 0) {
        more_to_send = true;
      }
      if (c->FD < 0) continue;
      bool read = !c->Closed && !c->LocalEof && c->Input.size() < kMaxQueued;
      fds.push_back({c->FD, read, !c->ToLocal.empty()});
      bridged.push_back(c);
    }
    auto until_keep_alive =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_keep_alive_ - base::Clock::now())
            .count();
    int timeout =
        more_to_send ? 0 : static_cast<int>(std::clamp<int64_t>(until_keep_alive, 0, 1000));

    lk.unlock();
    sys::Poll(fds, timeout);
    lk.lock();
    if (stopping_ || ended_) break;
    sys::Drain(wake_read_);
    RunJobsLocked();
    if (ended_) break;

    ssh_event_dopoll(event_, 0);
    if (!ssh_is_connected(session_)) {
      EndLocked(base::Error::New(ssh_get_error(session_)[0] ? ssh_get_error(session_)
                                                            : "connection closed"));
      break;
    }
    AcceptForwardedLocked();

    for (size_t i = 0; i < bridged.size(); ++i) {
      Channel& c = *bridged[i];
      const sys::PollFd& p = fds[i + 2];
      if (c.FD < 0) continue;
      if (p.Readable && !c.Closed && !c.LocalEof) {
        long n = sys::ReadSome(c.FD, buf.data(), buf.size());
        if (n > 0) {
          c.Input.append(buf.data(), static_cast<size_t>(n));
        } else if (n == 0 || n == -2) {
          c.LocalEof = true;
          c.InputClosed = true;
        }
      }
    }
    for (auto& c : channels_) FlushLocked(*c);
    ReapLocked();
    if (base::Clock::now() >= next_keep_alive_) KeepAliveLocked();
    cv_.notify_all();
  }
}

void Connection::FlushLocked(Channel& c) {
  if (c.FD >= 0 && !c.ToLocal.empty()) {
    long n = sys::WriteSome(c.FD, c.ToLocal.data(), c.ToLocal.size());
    if (n > 0) {
      c.ToLocal.erase(0, static_cast<size_t>(n));
    } else if (n == -2) {
      // The local side went away: so does the forwarded connection.
      c.ToLocal.clear();
      c.CloseRequested = true;
    }
  }
  if (c.Closed) {
    if (c.FD >= 0 && c.ToLocal.empty()) CloseLocal(c);
    return;
  }
  if (c.CloseRequested) {
    ssh_channel_close(c.Ch);
    c.Closed = true;
    CloseLocal(c);
    return;
  }
  size_t budget = kTurnBytes;
  while (!c.Input.empty() && budget > 0) {
    uint32_t window = ssh_channel_window_size(c.Ch);
    if (window == 0) break;
    size_t n = std::min<size_t>({window, c.Input.size(), budget});
    int wrote = ssh_channel_write(c.Ch, c.Input.data(), static_cast<uint32_t>(n));
    if (wrote == SSH_ERROR) {
      c.Error = base::Error::New(ssh_get_error(session_));
      c.Input.clear();
      ssh_channel_close(c.Ch);
      c.Closed = true;
      CloseLocal(c);
      return;
    }
    if (wrote <= 0) break;
    c.Input.erase(0, static_cast<size_t>(wrote));
    budget -= std::min<size_t>(budget, static_cast<size_t>(wrote));
  }
  if (c.Input.empty() && c.InputClosed && !c.EofSent) {
    ssh_channel_send_eof(c.Ch);
    c.EofSent = true;
  }
  if (c.Bridge) {
    if (c.RemoteEof && c.ToLocal.empty() && !c.LocalShut && c.FD >= 0) {
      sys::ShutdownWrite(c.FD);
      c.LocalShut = true;
    }
    // Both directions are over: the forwarded connection is done.
    if (c.EofSent && c.RemoteEof && c.ToLocal.empty()) {
      ssh_channel_close(c.Ch);
      c.Closed = true;
      CloseLocal(c);
    }
  }
}

void Connection::ReapLocked() {
  auto done = [](const std::shared_ptr<Channel>& c) {
    return c->Released && c->Closed && c->FD < 0;
  };
  for (auto& c : channels_) {
    if (done(c)) Free(*c);
  }
  channels_.erase(std::remove_if(channels_.begin(), channels_.end(), done), channels_.end());
}

void Connection::KeepAliveLocked() {
  // In blocking mode the request waits for the server's reply (any reply keeps the connection)
  // or for the client's time limit; a reply that doesn't come ends the connection.
  auto start = base::Clock::now();
  int rc = ssh_send_keepalive(session_);
  auto took = base::Clock::now() - start;
  if (rc == SSH_ERROR || !ssh_is_connected(session_)) {
    EndLocked(base::Errorf("keep-alive: %s", ssh_get_error(session_)));
    return;
  }
  if (took >= reply_limit_) {
    EndLocked(base::Error::New("keep-alive: no reply from the server"));
    return;
  }
  next_keep_alive_ = base::Clock::now() + keep_alive_;
}

void Connection::AcceptForwardedLocked() {
  for (;;) {
    int port = 0;
    ssh_channel ch = ssh_channel_open_forward_port(session_, 0, &port, nullptr, nullptr);
    if (ch == nullptr) return;
    auto it = forwards_.find(port);
    auto pair = sys::SocketPair();
    if (it == forwards_.end() || it->second->Closed || !pair.ok()) {
      ssh_channel_close(ch);
      ssh_channel_free(ch);
      continue;
    }
    auto c = std::make_shared<Channel>();
    c->Ch = ch;
    c->Bridge = true;
    c->FD = pair->first;
    c->Released = true;  // owned by the connection: freed once both ends are done
    Attach(*c);
    channels_.push_back(c);
    it->second->Ready.push_back(std::make_unique<platform::TcpConn>(pair->second));
  }
}

bool Connection::OnPump(const std::function<void()>& job) {
  std::unique_lock lk(mu_);
  if (ended_) return false;
  auto pending = std::make_shared<Job>();
  pending->Run = &job;
  jobs_.push_back(pending);
  lk.unlock();
  WakeUp();
  lk.lock();
  // The job runs under the lock, so it is seen either not yet run or whole.
  cv_.wait(lk, [&] { return pending->Done || ended_; });
  return pending->Done;
}

void Connection::RunJobsLocked() {
  while (!jobs_.empty() && !ended_) {
    std::shared_ptr<Job> job = std::move(jobs_.front());
    jobs_.pop_front();
    (*job->Run)();
    job->Done = true;
  }
  cv_.notify_all();
}

base::Result<std::shared_ptr<Channel>> Connection::Exec(const std::string& command, Sink out,
                                                        Sink err) {
  auto c = std::make_shared<Channel>();
  c->Out = std::move(out);
  c->Err = std::move(err);
  base::Error failed;
  bool ran = OnPump([&] {
    c->Ch = ssh_channel_new(session_);
    if (c->Ch == nullptr) {
      failed = base::Errorf("ssh %s: %s", name_, ssh_get_error(session_));
      return;
    }
    Attach(*c);
    if (ssh_channel_open_session(c->Ch) != SSH_OK) {
      failed = base::Errorf("ssh %s: %s", name_, ssh_get_error(session_));
      Free(*c);
      if (!ssh_is_connected(session_)) EndLocked(base::Error::New(ssh_get_error(session_)));
      return;
    }
    if (ssh_channel_request_exec(c->Ch, command.c_str()) != SSH_OK) {
      failed = base::Errorf("ssh %s: %s", name_, ssh_get_error(session_));
      ssh_channel_close(c->Ch);
      Free(*c);
      return;
    }
    channels_.push_back(c);
  });
  if (!ran) {
    std::lock_guard lk(mu_);
    return EndedErrorLocked();
  }
  if (failed) return failed;
  return c;
}

base::Error Connection::Write(Channel& c, std::string_view data) {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return c.Input.size() < kMaxQueued || c.Closed || ended_; });
  if (c.Closed || c.InputClosed) {
    return base::Errorf("ssh %s: %s", name_,
                        c.Error ? c.Error.message() : std::string("the channel is closed"));
  }
  c.Input.append(data);
  lk.unlock();
  WakeUp();
  return {};
}

void Connection::CloseInput(Channel& c) {
  {
    std::lock_guard lk(mu_);
    c.InputClosed = true;
  }
  WakeUp();
}

void Connection::Close(Channel& c) {
  {
    std::lock_guard lk(mu_);
    if (!c.Closed) c.CloseRequested = true;
  }
  WakeUp();
}

void Connection::Release(Channel& c) {
  {
    std::lock_guard lk(mu_);
    c.Released = true;
    if (!c.Closed) c.CloseRequested = true;
  }
  WakeUp();
}

bool Connection::Wait(Channel& c, const base::Context* ctx) {
  // Subscribed before the lock is taken, and so dropped after it is released: the callback
  // takes the lock itself.
  base::Subscription sub;
  if (ctx != nullptr) {
    sub = ctx->OnDone([this] {
      std::lock_guard g(mu_);
      cv_.notify_all();
    });
  }
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return c.Closed || (ctx != nullptr && ctx->Done()); });
  return c.Closed;
}

bool Connection::Ended(Channel& c) {
  std::lock_guard lk(mu_);
  return c.Closed;
}

Ending Connection::EndingOf(Channel& c) {
  std::lock_guard lk(mu_);
  return Ending{c.Status, c.Signal, c.Error};
}

base::Result<std::shared_ptr<Forward>> Connection::Listen() {
  // The port is chosen here, not left to the server: the client library takes the port the
  // server picked from the last packet it read, which is another channel's data whenever that
  // arrived together with the answer. A port in use on the host is refused: try another.
  std::shared_ptr<Forward> made;
  std::string why = "no free port";
  base::Error unanswered;
  bool ran = OnPump([&] {
    std::uniform_int_distribution<int> pick(kFirstForwardPort, kLastForwardPort);
    for (int attempt = 0; attempt < kForwardAttempts; ++attempt) {
      int port = pick(port_random_);
      if (forwards_.count(port) != 0) continue;
      int rc = ssh_channel_listen_forward(session_, "127.0.0.1", port, nullptr);
      if (rc == SSH_OK) {
        made = std::make_shared<Forward>();
        made->Port = port;
        forwards_[port] = made;
        return;
      }
      if (rc == SSH_AGAIN) {
        // No answer within the reply limit. The client library keeps the request pending and
        // would take its late answer for the next request's, another port's: so the
        // connection ends here, and the next call connects afresh.
        unanswered = base::Error::New("the host didn't answer a port forwarding request in time");
        EndLocked(unanswered);
        return;
      }
      why = ssh_get_error(session_);
      if (ssh_get_error_code(session_) != SSH_REQUEST_DENIED || !ssh_is_connected(session_)) {
        return;
      }
    }
  });
  if (!ran) {
    std::lock_guard lk(mu_);
    return EndedErrorLocked();
  }
  if (made) return made;
  if (unanswered) return base::Errorf("ssh %s: %w", name_, unanswered);
  return base::Errorf(
      "ssh %s: port forwarding refused (the SSH server must allow TCP forwarding: "
      "AllowTcpForwarding): %w",
      name_, base::Error::New(why));
}

int Connection::PortOf(const Forward& f) const { return f.Port; }

base::Result<std::unique_ptr<platform::TcpConn>> Connection::Accept(Forward& f,
                                                                    const base::Context& ctx) {
  auto sub = ctx.OnDone([this] {
    std::lock_guard g(mu_);
    cv_.notify_all();
  });
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return !f.Ready.empty() || f.Closed || ended_ || ctx.Done(); });
  if (!f.Ready.empty()) {
    auto conn = std::move(f.Ready.front());
    f.Ready.pop_front();
    return conn;
  }
  if (ended_) return EndedErrorLocked();
  if (f.Closed) return base::Error::New("listener closed");
  return ctx.Err();
}

void Connection::CloseListener(Forward& f) {
  {
    std::lock_guard lk(mu_);
    if (f.Closed) return;
    f.Closed = true;
    f.Ready.clear();
    forwards_.erase(f.Port);
    cv_.notify_all();
  }
  // Waited for, so that the host refuses the port once this returns.
  (void)OnPump([&] { ssh_channel_cancel_forward(session_, "127.0.0.1", f.Port); });
}

}  // namespace vexo::remote::detail
