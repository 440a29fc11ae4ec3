#include "internal/worker/process.h"

#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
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

constexpr size_t kTailBytes = 16384;

struct Hello {
  std::string token;
  int64_t protocol = 0;
  std::string proversion;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("token", &Hello::token), Field("protocol", &Hello::protocol),
                      Field("proversion", &Hello::proversion)};
  }
};

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool EndedByDeadline(const base::Context& ctx) {
  return ctx.Done() && ctx.Err().Is(base::ErrDeadlineExceeded());
}

}  // namespace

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
  auto listener = platform::TcpListener::ListenLoopback();
  if (!listener.ok()) return listener.error();
  auto folder = platform::PrivateDir::Make(platform::ProcessEnviron(), "vexo-worker-");
  if (!folder.ok()) return folder.error();
  // Every early return below removes the folder with the object.
  std::string rcode = platform::Join((*folder)->path(), "rcode");
  std::string tmp = platform::Join((*folder)->path(), "tmp");
  for (const std::string& dir : {rcode, tmp}) {
    if (::mkdir(dir.c_str(), 0700) != 0)
      return base::Errorf("mkdir %q: %s", dir, std::strerror(errno));
  }
  std::string parameter_file;
  if (!l.session_parameters.empty()) {
    // The startup parameters may hold passwords: in a file only the owner reads, not in argv.
    parameter_file = platform::Join((*folder)->path(), "client.pf");
    if (base::Error err =
            base::WriteFileAtomic(parameter_file, ParameterFileText(l.session_parameters), 0600)) {
      return err;
    }
  }
  auto token = NewWorkerToken();
  if (!token.ok()) return token.error();
  platform::Command cmd;
  cmd.path = l.client;
  cmd.args = ClientArguments(l.session_parameters, l.library, "vexo_worker.r",
                             std::to_string((*listener)->port()), tmp, parameter_file);
  cmd.env = platform::EnvironWith({"DLC=" + l.dlc, "TERM=vt100", "VEXO_WORKER_TOKEN=" + *token});
  cmd.dir = l.working_dir;
  platform::ChildOptions opts;
  opts.output_limit = 2 * kTailBytes;
  // sessionStartMs runs from here to the accepted hello: the client's own start-up included.
  auto process_start = base::Clock::now();
  auto child = platform::Child::Start(cmd, opts);
  if (!child.ok()) return child.error();

  std::shared_ptr<Process> p(new Process());
  p->key_ = std::move(key);
  p->folder_ = std::move(*folder);
  p->rcode_ = rcode;
  p->child_ = std::move(*child);
  auto [exited, set_exited] = base::WithCancel(base::Context::Background());
  p->exited_ = exited;
  p->set_exited_ = set_exited;
  p->waiter_ = std::thread([raw = p.get()] {
    raw->child_->Wait(base::Context::Background());
    raw->folder_.reset();
    raw->set_exited_();
  });

  Adopted port;
  platform::TcpListener* raw_listener = listener->get();
  port.accept = [raw_listener] { return raw_listener->Accept(); };
  port.close_listener = [raw_listener] { raw_listener->Close(); };
  if (base::Error err = p->Accept(ctx, port, *token, l.accept_limit)) {
    // Killed while the listener still exists; it is released when this function returns.
    p->Kill();
    return err;
  }
  AddSessionStart(ctx, base::Clock::now() - process_start);
  if (base::Error err = p->ConnectDatabases(ctx, l)) return err;
  return p;
}

base::Result<std::shared_ptr<Process>> Process::Adopt(const base::Context& ctx, Adopted a,
                                                      const Launch& l, const std::string& token,
                                                      std::string key) {
  auto process_start = base::Clock::now();
  std::shared_ptr<Process> p(new Process());
  p->key_ = std::move(key);
  p->rcode_ = a.scratch;
  p->pid_ = a.pid;
  p->kill_ = a.kill;
  p->output_ = a.output;
  p->clear_ = a.clear;
  auto [exited, set_exited] = base::WithCancel(base::Context::Background());
  p->exited_ = exited;
  p->set_exited_ = set_exited;
  p->waiter_ = std::thread([raw = p.get(), wait = a.wait] {
    wait();
    raw->set_exited_();
  });
  if (base::Error err = p->Accept(ctx, a, token, l.accept_limit)) {
    p->Kill();
    return err;
  }
  AddSessionStart(ctx, base::Clock::now() - process_start);
  if (base::Error err = p->ConnectDatabases(ctx, l)) return err;
  return p;
}

base::Error Process::Accept(const base::Context& ctx, const Adopted& listener,
                            const std::string& token, std::chrono::seconds limit) {
  auto [limited_ctx, cancel] = base::WithTimeout(ctx, limit);
  // A plain name: clang before 16 refuses lambdas that capture a structured binding.
  const base::Context& limited = limited_ctx;
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::shared_ptr<platform::TcpConn> winner;
    int64_t wrong_protocol = -1;
    base::Error accept_error;  // an accept that failed otherwise than by the listener's close
    std::vector<std::shared_ptr<platform::TcpConn>> conns;
    std::vector<std::thread> readers;
  } st;
  auto wake = [&] {
    listener.close_listener();
    std::lock_guard lock(st.mu);
    st.cv.notify_all();
  };
  base::Subscription on_limit = limited.OnDone(wake);
  base::Subscription on_exit = exited_.OnDone(wake);

  // Each connection's hello is read in a thread of its own, so one silent connection can't
  // hold up the right one.
  std::thread acceptor([&] {
    for (;;) {
      auto conn = listener.accept();
      if (!conn.ok()) {
        std::lock_guard lock(st.mu);
        if (!limited.Done() && !exited_.Done() && !st.winner && st.wrong_protocol < 0) {
          st.accept_error = conn.error();
        }
        st.cv.notify_all();
        return;
      }
      std::shared_ptr<platform::TcpConn> c = std::move(*conn);
      std::lock_guard lock(st.mu);
      st.conns.push_back(c);
      st.readers.emplace_back([&st, c, &token] {
        c->SetDeadline(base::Clock::now() + 10s);
        auto frame = ReadFrame(*c);
        Hello hello;
        if (!frame.ok() || base::json::DecodeInto(*frame, hello) ||
            !ConstantTimeEqual(hello.token, token)) {
          c->Close();
          return;
        }
        c->SetDeadline(std::nullopt);
        std::lock_guard lock(st.mu);
        if (st.winner || st.wrong_protocol >= 0) {
          c->Close();
        } else if (hello.protocol == kProtocol) {
          st.winner = c;
        } else {
          st.wrong_protocol = hello.protocol;
          c->Close();
        }
        st.cv.notify_all();
      });
    }
  });

  {
    std::unique_lock lock(st.mu);
    st.cv.wait(lock, [&] {
      return st.winner || st.wrong_protocol >= 0 || st.accept_error || limited.Done() ||
             exited_.Done();
    });
  }
  listener.close_listener();
  acceptor.join();
  std::vector<std::thread> readers;
  {
    std::lock_guard lock(st.mu);
    for (auto& c : st.conns) {
      if (c != st.winner) c->Close();
    }
    readers = std::move(st.readers);
  }
  for (auto& t : readers) t.join();
  on_limit.Reset();
  on_exit.Reset();

  if (st.winner) {
    conn_ = st.winner;
    cancel();
    return {};
  }
  base::Error err;
  if (st.wrong_protocol >= 0) {
    err = base::Errorf("the OpenEdge worker speaks protocol %d, VE-XO expects %d",
                       st.wrong_protocol, kProtocol);
  } else if (exited_.Done()) {
    err = base::Errorf("the OpenEdge session ended before the worker started%s", OutputDetail());
  } else if (EndedByDeadline(limited)) {
    err = base::Errorf("the OpenEdge worker did not start within %s%s",
                       std::chrono::duration_cast<std::chrono::nanoseconds>(limit), OutputDetail());
  } else if (limited.Done()) {
    err = limited.Err();
  } else {
    err = st.accept_error;
  }
  cancel();
  return err;
}

base::Error Process::ConnectDatabases(const base::Context& ctx, const Launch& l) {
  if (l.databases.empty()) return {};
  auto start = base::Clock::now();
  std::vector<ConnectEntry> entries = l.databases;
  {
    std::vector<std::thread> probes;
    for (auto& e : entries) {
      if (!l.probe_databases) break;
      probes.emplace_back([&ctx, &e] {
        if (auto address = ServerAddress(e.connect)) e.unreachable = ProbeServer(ctx, *address);
      });
    }
    for (auto& t : probes) t.join();
  }
  base::json::Value request = {{"op", "connect"}, {"databases", base::json::Encode(entries)}};
  auto answer = Call(ctx, request);
  AddConnect(ctx, base::Clock::now() - start);
  if (!answer.ok()) {
    Kill();
    if (EndedByDeadline(ctx)) {
      std::string names;
      for (size_t i = 0; i < entries.size(); ++i) names += (i ? ", " : "") + entries[i].name;
      return base::Errorf(
          "connecting the databases (%s) didn't finish in time: a database server that doesn't "
          "answer, which OpenEdge takes minutes to give up on. VE-XO checks beforehand that each "
          "server accepts connections, but only over TCP with -H and -S, from this machine",
          names);
    }
    return base::Errorf("connecting the databases: %w", answer.error());
  }
  if (const auto* fatal = base::json::FindKey(*answer, "fatal");
      fatal && fatal->is_string() && !fatal->get<std::string>().empty()) {
    Kill();
    return base::Errorf("connecting the databases: %s", fatal->get<std::string>());
  }
  return {};
}

base::Result<base::json::Value> Process::Call(const base::Context& ctx,
                                              const base::json::Value& request) {
  std::lock_guard lock(call_mu_);
  if (lost_) return base::ErrWorkerStopped();
  base::Subscription on_end = ctx.OnDone([this] { Kill(); });
  base::Error err = WriteFrame(*conn_, request);
  base::Result<base::json::Value> answer = err;
  if (!err) answer = ReadFrame(*conn_);
  on_end.Reset();
  ClearRcode();
  Touch();
  if (answer.ok()) return answer;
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

void Process::Stop() {
  lost_ = true;
  if (conn_) conn_->Close();
  if (WaitExited(5s)) return;
  if (child_) child_->Kill();
  if (kill_) kill_();
  exited_.WaitUntil(base::Clock::time_point::max());
}

Process::~Process() {
  if (!Exited() && child_) child_->Kill();
  if (!Exited() && kill_) kill_();
  if (waiter_.joinable()) waiter_.join();
}

bool Process::Alive() const { return !lost_ && !Exited(); }

bool Process::WaitExited(std::chrono::nanoseconds d) const {
  return exited_.WaitFor(std::chrono::duration_cast<base::Clock::duration>(d));
}

int Process::pid() const {
  if (child_) return child_->pid();
  return pid_ ? pid_() : 0;
}

std::string Process::OutputDetail() const {
  if (child_) return TailDetail(child_->OutputTail(kTailBytes));
  return output_ ? TailDetail(output_()) : "";
}

base::Clock::time_point Process::last_used() const {
  std::lock_guard lock(used_mu_);
  return last_used_;
}

void Process::Touch() {
  std::lock_guard lock(used_mu_);
  last_used_ = base::Clock::now();
}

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
