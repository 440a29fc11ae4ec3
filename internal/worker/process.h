// A persistent OpenEdge worker process: started in batch mode, it connects back over loopback
// TCP, proves itself with its token, connects the environment's databases and answers framed
// requests one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/net.h"
#include "internal/platform/private_dir.h"
#include "internal/platform/process.h"

namespace vexo::worker {

/// Reads what an answer left in the worker's scratch folder: called with the answer and the
/// scratch folder once the answer has been read and before the folder is emptied.
using AnswerReader =
    std::function<void(const base::json::Value& answer, const std::string& scratch)>;

/// How much of a worker process's last output its messages keep.
inline constexpr size_t kOutputTailBytes = 16384;

/// Whether `ctx` ended because its deadline passed (not because it was cancelled).
bool EndedByDeadline(const base::Context& ctx);

/// The protocol version this system speaks with the worker.
inline constexpr int kProtocol = 7;

/// One database of a `connect` request.
struct ConnectEntry {
  std::string Name;
  std::string Connect;
  std::vector<std::string> Aliases;
  std::string Unreachable;  // the probe's message, when the server refused
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &ConnectEntry::Name), Field("connect", &ConnectEntry::Connect),
                      Field("aliases", &ConnectEntry::Aliases),
                      Field("unreachable", &ConnectEntry::Unreachable).OmitEmpty()};
  }
};

/// How to start a local worker: what a Session knows.
struct Launch {
  std::string Client;                          ///< the client executable
  std::vector<std::string> SessionParameters;  ///< code-page and startup words
  std::string Library;                         ///< the installed worker library
  std::string WorkingDir;                      ///< the session's working folder
  std::string DLC;                             ///< the installation folder
  std::vector<ConnectEntry> Databases;         ///< those with a connection setting
  std::chrono::seconds AcceptLimit{60};        ///< how long the start waits for the hello
  /// Whether the databases' servers are probed from here before connecting: not for a worker on
  /// an SSH host, whose network this machine doesn't see.
  bool ProbeDatabases = true;
};

/// A worker process started somewhere else (on an SSH host): what its start hands the process
/// record. Each function may be called from any thread.
struct Adopted {
  std::function<int()> PID;             ///< the process id, 0 when unknown
  std::function<void()> Kill;           ///< ends the process at once
  std::function<std::string()> Output;  ///< the tail of its output
  std::function<void()> Clear;          ///< empties the scratch folder; must not block long
  /// Returns once the last Clear has ended, or `ctx` has; called before each request.
  std::function<void(const base::Context& ctx)> Cleared;
  std::function<void()> Wait;  ///< returns once the process has ended and is cleaned up
  std::string Scratch;         ///< the r-code folder as the worker sees it
  /// The next connection to the worker's port, and the close that makes a waiting one fail.
  std::function<base::Result<std::unique_ptr<platform::TcpConn>>()> Accept;
  std::function<void()> CloseListener;
};

/// A draw of 26 characters of the base32 alphabet from the cryptographic random source. Error
/// when the source fails: a token must never come from bytes that weren't drawn.
base::Result<std::string> NewWorkerToken();

/// A running worker. Safe to share between threads: calls take the process's lock, Kill and Stop
/// do not, so a stop can end a call that is under way.
class Process {
 public:
  /// Starts a worker and connects its databases; `ctx` bounds the whole start. On failure the
  /// process is killed (before the listener closes) and its scratch folder removed.
  static base::Result<std::shared_ptr<Process>> Start(const base::Context& ctx, const Launch& l,
                                                      std::string key);
  /// Takes over a worker started elsewhere: accepts its connection within `l.accept_limit`,
  /// checks `token` and connects the databases of `l` (the other fields of `l` are unused). On
  /// failure the process is killed.
  static base::Result<std::shared_ptr<Process>> Adopt(const base::Context& ctx, Adopted a,
                                                      const Launch& l, const std::string& token,
                                                      std::string key);
  ~Process();

  /// Sends one request and gives the one answer, which `read` (when given) sees first, before
  /// the scratch folder is emptied. The end of `ctx` kills the process. Every failure is, or
  /// wraps, ErrWorkerStopped().
  base::Result<base::json::Value> Call(const base::Context& ctx, const base::json::Value& request,
                                       const AnswerReader& read = {});

  /// Ends the process at once; does not wait.
  void Kill();
  /// Closes the connection (the worker then ends by itself), waits up to `grace` for the end,
  /// then kills and waits.
  void Stop(std::chrono::nanoseconds grace = std::chrono::seconds(5));

  /// Neither ended nor lost.
  bool Alive() const;
  /// Whether the process has ended and its scratch folder is gone.
  bool Exited() const { return exited_.Done(); }
  /// Waits for the end at most `d`; true when it ended.
  bool WaitExited(std::chrono::nanoseconds d) const;
  int pid() const;
  const std::string& key() const { return key_; }
  /// The r-code folder, sent as `saveInto`.
  const std::string& scratch() const { return rcode_; }
  /// The last output as messages end with it: "" or "\n" and the trimmed text.
  std::string OutputDetail() const;
  base::Clock::time_point last_used() const;
  void Touch();

 private:
  Process() = default;
  base::Error Accept(const base::Context& ctx, const Adopted& listener, const std::string& token,
                     std::chrono::seconds limit);
  base::Error ConnectDatabases(const base::Context& ctx, const Launch& l);
  void ClearRcode();

  std::string key_;
  std::unique_ptr<platform::PrivateDir> folder_;  // the scratch folder: rcode, tmp, client.pf
  std::string rcode_;
  std::unique_ptr<platform::Child> child_;  // a local process; else the hooks below
  std::function<int()> pid_;
  std::function<void()> kill_;
  std::function<std::string()> output_;
  std::function<void()> clear_;
  std::function<void(const base::Context&)> cleared_;
  std::shared_ptr<platform::TcpConn> conn_;
  std::thread waiter_;
  base::Context exited_ = base::Context::Background();
  base::CancelFunc set_exited_;
  std::mutex call_mu_;
  std::atomic<bool> lost_{false};
  mutable std::mutex used_mu_;
  base::Clock::time_point last_used_ = base::Clock::now();
};

/// The detail form of an output tail: "" when the trimmed text (with "\r\n" as "\n") is empty,
/// else "\n" and that text.
std::string TailDetail(std::string_view tail);

}  // namespace vexo::worker
