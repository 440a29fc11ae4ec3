/*
 * Starts or adopts an OpenEdge worker client, waits for it to connect back over loopback TCP with
 * a hello carrying a secret token and the expected protocol, connects its databases, then serves
 * framed JSON requests. Start launches the client itself, with a private folder and the token in
 * its environment. Adopt takes callbacks for a process run elsewhere. Both run a waiter thread
 * that cancels exited_ when the process ends, and Accept, Call, Stop and the destructor watch that
 * signal. Kill sets lost_, after which Call refuses work. Call serialises requests under call_mu_
 * and empties the rcode folder after each one.
 */
#include "internal/worker/process.h"

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/private_dir.h"
#include "internal/worker/command_line.h"
#include "internal/worker/frame.h"
#include "internal/worker/probe.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first frame a client sends on each connection, decoded by Accept's reader threads.
struct Hello {
  std::string Token;
  int64_t Protocol = 0;
  std::string Proversion;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("token", &Hello::Token), Field("protocol", &Hello::Protocol),
                      Field("proversion", &Hello::Proversion)};
  }
};

// ORs together the XOR of every byte pair, so the running time doesn't depend on where the first
// mismatch is. Only a length mismatch returns early.
bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Tells a timeout apart from a cancellation: true only when the context ended with a deadline
// error.
bool EndedByDeadline(const base::Context& ctx) {
  return ctx.Done() && ctx.Err().Is(base::ErrDeadlineExceeded());
}

// 26 hex digits make 13 bytes, and each byte modulo 32 picks one symbol, so the token has 13
// characters. Because 256 is a multiple of 32, every symbol is equally likely.
base::Result<std::string> NewWorkerToken() {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  auto hex = base::RandomHex(26);
  if (!hex.ok()) return hex.error();
  std::string token;
  for (size_t i = 0; i + 1 < hex->size(); i += 2) {
    unsigned byte = static_cast<unsigned>(std::stoul(hex->substr(i, 2), nullptr, 16));
    token.push_back(kAlphabet[byte % 32]);
  }
  return token;
}

// Turns each "\r\n" into "\n", trims whitespace at both ends and prefixes a newline, so the result
// can be appended to a message. "  err\r\n" gives "\nerr", and all-whitespace input gives "".
std::string TailDetail(std::string_view tail) {
  std::string text;
  text.reserve(tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '\r' && i + 1 < tail.size() && tail[i + 1] == '\n') continue;
    text.push_back(tail[i]);
  }
  const char* ws = " \t\r\n\v\f";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(ws);
  return "\n" + text.substr(b, e - b + 1);
}

base::Result<std::shared_ptr<Process>> Process::Start(const base::Context& ctx, const Launch& l,
                                                      std::string key) {
  // The client learns this loopback port from its arguments and connects back to it.
  auto listener = platform::TcpListener::ListenLoopback();
  if (!listener.ok()) return listener.error();
  auto folder = platform::PrivateDir::Make(platform::ProcessEnviron(), "vexo-worker-");
  if (!folder.ok()) return folder.error();
  // Every early return below removes the folder with the object.
  std::string rcode = platform::Join((*folder)->path(), "rcode");
  std::string tmp = platform::Join((*folder)->path(), "tmp");
  // Call empties rcode after each request, and tmp goes to the client as its temporary folder.
  for (const std::string& dir : {rcode, tmp}) {
    if (base::Error err = platform::MakeDirs(dir, 0700)) return err;
  }
  std::string parameter_file;
  if (!l.SessionParameters.empty()) {
    // The startup parameters may hold passwords: in a file only the owner reads, not in argv.
    parameter_file = platform::Join((*folder)->path(), "client.pf");
    if (base::Error err =
            base::WriteFileAtomic(parameter_file, ParameterFileText(l.SessionParameters), 0600)) {
      return err;
    }
  }
  // The token reaches the child only through VEXO_WORKER_TOKEN, and Accept ignores any hello that
  // doesn't carry it.
  auto token = NewWorkerToken();
  if (!token.ok()) return token.error();
  platform::Command cmd;
  cmd.Path = l.Client;
  cmd.Args = ClientArguments(l.SessionParameters, l.Library, "vexo_worker.r",
                             std::to_string((*listener)->port()), tmp, parameter_file);
  std::vector<std::string> set = {"DLC=" + l.DLC, "TERM=vt100", "VEXO_WORKER_TOKEN=" + *token};
  cmd.Env = platform::EnvironWith(set);
  cmd.Dir = l.WorkingDir;
  platform::ChildOptions opts;
  // The kept output is twice the tail that OutputDetail reads.
  opts.OutputLimit = 2 * kOutputTailBytes;
  // sessionStartMs runs from here to the accepted hello: the client's own start-up included.
  auto process_start = base::Clock::now();
  auto child = platform::Child::Start(cmd, opts);
  if (!child.ok()) return child.error();

  std::shared_ptr<Process> p(new Process());
  p->key_ = std::move(key);
  p->folder_ = std::move(*folder);
  p->rcode_ = rcode;
  p->child_ = std::move(*child);
  // exited_ serves as a one-shot signal: the waiter thread cancels it when the client ends.
  auto [exited, set_exited] = base::WithCancel(base::Context::Background());
  p->exited_ = exited;
  p->set_exited_ = set_exited;
  // The raw pointer is valid because the destructor joins this thread. The folder is removed after
  // the client exits and before exit is signalled.
  p->waiter_ = std::thread([raw = p.get()] {
    raw->child_->Wait(base::Context::Background());
    raw->folder_.reset();
    raw->set_exited_();
  });

  // Start wraps its own listener as an Adopted, so one Accept serves both paths.
  Adopted port;
  platform::TcpListener* raw_listener = listener->get();
  port.Accept = [raw_listener] { return raw_listener->Accept(); };
  port.CloseListener = [raw_listener] { raw_listener->Close(); };
  if (base::Error err = p->Accept(ctx, port, *token, l.AcceptLimit)) {
    // Killed while the listener still exists; it is released when this function returns.
    p->Kill();
    return err;
  }
  // This recorded time includes the client's own start-up. A ConnectDatabases failure has already
  // killed the process.
  AddSessionStart(ctx, base::Clock::now() - process_start);
  if (base::Error err = p->ConnectDatabases(ctx, l)) return err;
  return p;
}

// Adopt owns no folder and no child: the pid, kill, output and clear steps come from the
// callbacks, Scratch serves as the rcode folder, and Wait blocks until the process ends.
base::Result<std::shared_ptr<Process>> Process::Adopt(const base::Context& ctx, Adopted a,
                                                      const Launch& l, const std::string& token,
                                                      std::string key) {
  auto process_start = base::Clock::now();
  std::shared_ptr<Process> p(new Process());
  p->key_ = std::move(key);
  p->rcode_ = a.Scratch;
  p->pid_ = a.PID;
  p->kill_ = a.Kill;
  p->output_ = a.Output;
  p->clear_ = a.Clear;
  p->cleared_ = a.Cleared;
  auto [exited, set_exited] = base::WithCancel(base::Context::Background());
  p->exited_ = exited;
  p->set_exited_ = set_exited;
  p->waiter_ = std::thread([raw = p.get(), wait = a.Wait] {
    wait();
    raw->set_exited_();
  });
  if (base::Error err = p->Accept(ctx, a, token, l.AcceptLimit)) {
    p->Kill();
    return err;
  }
  AddSessionStart(ctx, base::Clock::now() - process_start);
  if (base::Error err = p->ConnectDatabases(ctx, l)) return err;
  return p;
}

// Waits up to `limit` for the first decisive hello, or for the process exit, the deadline,
// cancellation or an accept failure. On success it sets conn_.
base::Error Process::Accept(const base::Context& ctx, const Adopted& listener,
                            const std::string& token, std::chrono::seconds limit) {
  auto [limited_ctx, cancel] = base::WithTimeout(ctx, limit);
  // A plain name: clang before 16 refuses lambdas that capture a structured binding.
  const base::Context& limited = limited_ctx;
  // State is shared by the acceptor, the readers and the waiting thread, always under Mu.
  struct State {
    std::mutex Mu;
    std::condition_variable Cv;
    std::shared_ptr<platform::TcpConn> Winner;
    // -1 means no wrong protocol has been seen. The first properly tokened hello with another
    // protocol ends the wait.
    int64_t WrongProtocol = -1;
    base::Error AcceptError;  // an accept that failed otherwise than by the listener's close
    std::vector<std::shared_ptr<platform::TcpConn>> Conns;
    std::vector<std::thread> Readers;
  } st;
  // Closing the listener makes a blocked Accept return, so the acceptor ends as well as the wait.
  auto wake = [&] {
    listener.CloseListener();
    std::lock_guard lock(st.Mu);
    st.Cv.notify_all();
  };
  base::Subscription on_limit = limited.OnDone(wake);
  base::Subscription on_exit = exited_.OnDone(wake);

  // Each connection's hello is read in a thread of its own, so one silent connection can't
  // hold up the right one.
  std::thread acceptor([&] {
    for (;;) {
      auto conn = listener.Accept();
      if (!conn.ok()) {
        std::lock_guard lock(st.Mu);
        // A failure is recorded only if nothing else ended the wait, so the listener's own close
        // after a decision is never reported as an error.
        if (!limited.Done() && !exited_.Done() && !st.Winner && st.WrongProtocol < 0) {
          st.AcceptError = conn.error();
        }
        st.Cv.notify_all();
        return;
      }
      std::shared_ptr<platform::TcpConn> c = std::move(*conn);
      std::lock_guard lock(st.Mu);
      st.Conns.push_back(c);
      // The readers capture st and token by reference. They are joined before Accept returns, so
      // those references outlive them.
      st.Readers.emplace_back([&st, c, &token] {
        // A connection that sends nothing is dropped after 10 seconds instead of holding its
        // reader forever.
        c->SetDeadline(base::Clock::now() + 10s);
        auto frame = ReadFrame(*c);
        Hello hello;
        // A bad frame, JSON that doesn't decode or a wrong token closes only that connection, and
        // the wait goes on.
        if (!frame.ok() || base::json::DecodeInto(*frame, hello) ||
            !ConstantTimeEqual(hello.Token, token)) {
          c->Close();
          return;
        }
        // The winning connection keeps no deadline for the calls that follow.
        c->SetDeadline(std::nullopt);
        std::lock_guard lock(st.Mu);
        // Once a decision is made, any later valid hello is closed.
        if (st.Winner || st.WrongProtocol >= 0) {
          c->Close();
        } else if (hello.Protocol == kProtocol) {
          st.Winner = c;
        } else {
          st.WrongProtocol = hello.Protocol;
          c->Close();
        }
        st.Cv.notify_all();
      });
    }
  });

  {
    std::unique_lock lock(st.Mu);
    st.Cv.wait(lock, [&] {
      return st.Winner || st.WrongProtocol >= 0 || st.AcceptError || limited.Done() ||
             exited_.Done();
    });
  }
  // The order matters: closing the listener ends the acceptor, then closing every loser unblocks
  // the readers still in ReadFrame so they can be joined.
  listener.CloseListener();
  acceptor.join();
  std::vector<std::thread> readers;
  {
    std::lock_guard lock(st.Mu);
    for (auto& c : st.Conns) {
      if (c != st.Winner) c->Close();
    }
    readers = std::move(st.Readers);
  }
  for (auto& t : readers) t.join();
  on_limit.Reset();
  on_exit.Reset();

  if (st.Winner) {
    conn_ = st.Winner;
    cancel();
    return {};
  }
  // Errors are checked in order of precedence: wrong protocol, then early exit with the client's
  // output, then deadline, then cancellation, then the accept error.
  base::Error err;
  if (st.WrongProtocol >= 0) {
    err = base::Errorf("the OpenEdge worker speaks protocol %d, VE-XO expects %d", st.WrongProtocol,
                       kProtocol);
  } else if (exited_.Done()) {
    err = base::Errorf("the OpenEdge session ended before the worker started%s", OutputDetail());
  } else if (EndedByDeadline(limited)) {
    err = base::Errorf("the OpenEdge worker did not start within %s%s",
                       std::chrono::duration_cast<std::chrono::nanoseconds>(limit), OutputDetail());
  } else if (limited.Done()) {
    err = limited.Err();
  } else {
    err = st.AcceptError;
  }
  cancel();
  return err;
}

// Does nothing without databases. When probing is on, each entry is probed in its own thread and
// its Unreachable message travels with the connect request.
base::Error Process::ConnectDatabases(const base::Context& ctx, const Launch& l) {
  if (l.Databases.empty()) return {};
  auto start = base::Clock::now();
  std::vector<ConnectEntry> entries = l.Databases;
  {
    std::vector<std::thread> probes;
    for (auto& e : entries) {
      if (!l.ProbeDatabases) break;
      // Each thread writes only its own entry, and all are joined before entries is encoded.
      probes.emplace_back([&ctx, &e] {
        if (auto address = ServerAddress(e.Connect)) e.Unreachable = ProbeServer(ctx, *address);
      });
    }
    for (auto& t : probes) t.join();
  }
  base::json::Value request = {{"op", "connect"}, {"databases", base::json::Encode(entries)}};
  auto answer = Call(ctx, request);
  AddConnect(ctx, base::Clock::now() - start);
  // Any failure kills the process. A timeout lists the names, e.g. "sports, stats".
  if (!answer.ok()) {
    Kill();
    if (EndedByDeadline(ctx)) {
      std::string names;
      for (size_t i = 0; i < entries.size(); ++i) names += (i ? ", " : "") + entries[i].Name;
      return base::Errorf(
          "connecting the databases (%s) didn't finish in time: a database server that doesn't "
          "answer, which OpenEdge takes minutes to give up on. VE-XO checks beforehand that each "
          "server accepts connections, but only over TCP with -H and -S, from this machine",
          names);
    }
    return base::Errorf("connecting the databases: %w", answer.error());
  }
  // A non-empty "fatal" string in the answer also kills the process and becomes the error.
  if (const auto* fatal = base::json::FindKey(*answer, "fatal");
      fatal && fatal->is_string() && !fatal->get<std::string>().empty()) {
    Kill();
    return base::Errorf("connecting the databases: %s", fatal->get<std::string>());
  }
  return {};
}

// call_mu_ allows one request at a time. If ctx ends mid-call, the process is killed so a blocked
// read returns. `read` sees the answer and the rcode folder before ClearRcode empties it.
base::Result<base::json::Value> Process::Call(const base::Context& ctx,
                                              const base::json::Value& request,
                                              const AnswerReader& read) {
  std::lock_guard lock(call_mu_);
  if (lost_) return base::ErrWorkerStopped();
  base::Subscription on_end = ctx.OnDone([this] { Kill(); });
  if (cleared_) cleared_(ctx);
  base::Error err = WriteFrame(*conn_, request);
  base::Result<base::json::Value> answer = err;
  if (!err) answer = ReadFrame(*conn_);
  on_end.Reset();
  if (answer.ok() && read) read(*answer, rcode_);
  ClearRcode();
  Touch();
  if (answer.ok()) return answer;
  // Any failed call leaves the process lost. Waiting up to 1 second for exit lets the output tail
  // include the client's last words.
  Kill();
  if (ctx.Done()) {
    if (EndedByDeadline(ctx))
      return base::Errorf("%w: the request timed out", base::ErrWorkerStopped());
    return ctx.Err();
  }
  WaitExited(1s);
  return base::Errorf("%w: %v%s", base::ErrWorkerStopped(), answer.error(), OutputDetail());
}

void Process::Kill() {
  lost_ = true;
  if (conn_) conn_->Close();
  if (child_) child_->Kill();
  if (kill_) kill_();
}

// Closing the connection first gives the client `grace` to exit by itself. Only after that does it
// kill and wait for exit without limit.
void Process::Stop(std::chrono::nanoseconds grace) {
  lost_ = true;
  if (conn_) conn_->Close();
  if (WaitExited(grace)) return;
  if (child_) child_->Kill();
  if (kill_) kill_();
  exited_.WaitUntil(base::Clock::time_point::max());
}

// Joining the waiter blocks until the process has ended, so it is killed first if it is still
// running.
Process::~Process() {
  if (!Exited() && child_) child_->Kill();
  if (!Exited() && kill_) kill_();
  if (waiter_.joinable()) waiter_.join();
}

bool Process::Alive() const { return !lost_ && !Exited(); }

bool Process::WaitExited(std::chrono::nanoseconds d) const {
  return exited_.WaitFor(std::chrono::duration_cast<base::Clock::duration>(d));
}

// An adopted process without a pid callback reports 0.
int Process::pid() const {
  if (child_) return child_->pid();
  return pid_ ? pid_() : 0;
}

std::string Process::OutputDetail() const {
  if (child_) return TailDetail(child_->OutputTail(kOutputTailBytes));
  return output_ ? TailDetail(output_()) : "";
}

// used_mu_ guards last_used_, since Touch writes it at the end of every call.
base::Clock::time_point Process::last_used() const {
  std::lock_guard lock(used_mu_);
  return last_used_;
}

void Process::Touch() {
  std::lock_guard lock(used_mu_);
  last_used_ = base::Clock::now();
}

// The adopted clear callback replaces the local removal. Otherwise each entry is removed and
// errors are ignored; a missing folder simply leaves nothing to iterate.
void Process::ClearRcode() {
  if (clear_) {
    clear_();
    return;
  }
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(rcode_, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace vexo::worker
