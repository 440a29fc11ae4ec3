// One SSH connection after its handshake: the channels of commands and forwarded connections
// on it, and the thread that moves their bytes. Private to the package; Host, Session, Input
// and Listener are its public faces.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/net.h"

struct ssh_session_struct;
struct ssh_event_struct;

namespace vexo::remote::detail {

/// Receives output as it arrives; see OutputFunc in host.h.
using Sink = std::function<void(std::string_view)>;

struct Channel;
struct Forward;

/// How a command's channel ended.
struct Ending {
  std::optional<int> Status;  // the exit status the server reported
  std::string Signal;         // the signal that ended the command, when reported
  base::Error Err;            // the connection failed under the channel
};

/// A live connection. After the handshake every call into the SSH client happens on the
/// connection's own thread, under one lock: reading and dispatching what arrives, sending queued
/// input within the channel's window, carrying the bytes of forwarded connections, the
/// keep-alive, and the requests that callers wait for (opening a channel, starting a command,
/// asking for or cancelling a forwarding), which are handed to it. So the callers' threads,
/// often background ones that the program's end cuts short, never take per-thread state in the
/// client's cryptographic library (every packet sent draws random padding), which that thread's
/// end must free and the program's end can't once the library is torn down. Safe to share
/// between threads.
class Connection {
 public:
  /// Takes over a session that has connected and authenticated (in blocking mode) and starts
  /// the connection's thread. `name` is the host's String for messages.
  static base::Result<std::shared_ptr<Connection>> Start(ssh_session_struct* session,
                                                         std::string name,
                                                         std::chrono::milliseconds keep_alive,
                                                         std::chrono::milliseconds reply_limit);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  bool Alive() const;
  /// A context that ends when the connection has ended, for any reason.
  base::Context Done() const { return done_; }
  /// Ends the connection and waits for its thread to finish.
  void Stop();

  /// Opens a session channel and starts `command` on it; its output goes to the sinks (which
  /// may be one and the same), called under the connection's lock in the order data arrives.
  /// Errors: "ssh %s: %w" around the client's error, for opening the channel as for starting
  /// the command.
  base::Result<std::shared_ptr<Channel>> Exec(const std::string& command, Sink out, Sink err);
  /// Queues bytes for the command's standard input; waits while much is queued already.
  base::Error Write(Channel& c, std::string_view data);
  /// Sends the end of input once the queued bytes are out.
  void CloseInput(Channel& c);
  /// Closes the channel at once.
  void Close(Channel& c);
  /// The owner is done with the channel: it is closed if still open and then freed.
  void Release(Channel& c);
  /// Waits until the channel has ended (closed by either side, or the connection ended), or
  /// until `ctx` ends when one is given; true when the channel has ended.
  bool Wait(Channel& c, const base::Context* ctx);
  Ending EndingOf(Channel& c);
  /// Whether the channel has ended (closed by either side, or the connection ended).
  bool Ended(Channel& c);

  /// Asks the server to listen on 127.0.0.1 of the host, on a port drawn here (another one when
  /// the host refuses it, a few times), and to forward every connection back here.
  base::Result<std::shared_ptr<Forward>> Listen();
  int PortOf(const Forward& f) const;
  /// The next forwarded connection, as the local end of a socket pair whose other end the
  /// connection's thread joins to the channel. Fails when the listener was closed, the
  /// connection ended or `ctx` ended.
  base::Result<std::unique_ptr<platform::TcpConn>> Accept(Forward& f, const base::Context& ctx);
  /// Cancels the forwarding; connections already accepted stay open.
  void CloseListener(Forward& f);

 private:
  Connection(ssh_session_struct* session, std::string name, std::chrono::milliseconds keep_alive,
             std::chrono::milliseconds reply_limit);
  void Pump();
  void EndLocked(base::Error why);
  base::Error EndedErrorLocked() const;
  void AcceptForwardedLocked();
  void FlushLocked(Channel& c);
  void ReapLocked();
  // Runs `job` on the connection's thread under the lock and waits for it; false when the
  // connection ended before it ran. Never called from the connection's thread.
  bool OnPump(const std::function<void()>& job);
  void RunJobsLocked();
  void KeepAliveLocked();
  void WakeUp();

  ssh_session_struct* session_;
  ssh_event_struct* event_ = nullptr;
  const std::string name_;
  const std::chrono::milliseconds keep_alive_;
  const std::chrono::milliseconds reply_limit_;
  int fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;

  mutable std::mutex mu_;
  std::condition_variable cv_;  // any change of a channel, a listener or the connection
  bool ended_ = false;
  bool stopping_ = false;
  base::Error end_error_;
  std::vector<std::shared_ptr<Channel>> channels_;
  std::map<int, std::shared_ptr<Forward>> forwards_;  // by port on the host
  struct Job {
    const std::function<void()>* Run = nullptr;
    bool Done = false;
  };
  std::deque<std::shared_ptr<Job>> jobs_;  // for the connection's thread, in order
  base::Clock::time_point next_keep_alive_;
  std::mt19937 port_random_;  // guarded by mu_

  base::Context done_ = base::Context::Background();
  base::CancelFunc raise_done_;
  std::thread pump_;
};

}  // namespace vexo::remote::detail
