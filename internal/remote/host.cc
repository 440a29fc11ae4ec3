#include "internal/remote/host.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/platform/bounded_output.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/remote/connection.h"
#include "internal/remote/errors.h"
#include "internal/remote/frame_stream.h"
#include "internal/remote/known_hosts.h"
#include "internal/remote/sys.h"

namespace vexo::remote {

class HostFactory {
 public:
  static std::shared_ptr<Host> Make(Config config, std::shared_ptr<detail::Connection> conn,
                                    std::string nonce_base) {
    return std::shared_ptr<Host>(
        new Host(std::move(config), std::move(conn), std::move(nonce_base)));
  }
};

namespace {

// --- Keys and authentication ---

// Never asks for a passphrase: keys that need one are left to the SSH agent.
int NoPassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

std::string Between(std::string_view text, std::string_view begin, std::string_view end) {
  size_t b = text.find(begin);
  if (b == std::string_view::npos) return "";
  b += begin.size();
  size_t e = text.find(end, b);
  if (e == std::string_view::npos) return "";
  std::string body;
  for (char c : text.substr(b, e - b)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  return body;
}

// Whether a private key file is protected by a passphrase, read from its own header: the cipher
// of an OpenSSH key, the encryption header of a PEM key.
bool NeedsPassphrase(std::string_view text) {
  std::string body =
      Between(text, "-----BEGIN OPENSSH PRIVATE KEY-----", "-----END OPENSSH PRIVATE KEY-----");
  if (!body.empty()) {
    auto raw = base::Base64Decode(body);
    constexpr std::string_view kMagic("openssh-key-v1\0", 15);
    if (!raw.ok() || raw->size() < kMagic.size() + 4 ||
        raw->compare(0, kMagic.size(), kMagic) != 0) {
      return false;
    }
    std::string_view rest = std::string_view(*raw).substr(kMagic.size());
    uint32_t n = (uint32_t(uint8_t(rest[0])) << 24) | (uint32_t(uint8_t(rest[1])) << 16) |
                 (uint32_t(uint8_t(rest[2])) << 8) | uint32_t(uint8_t(rest[3]));
    if (n > rest.size() - 4) return false;
    return rest.substr(4, n) != "none";
  }
  return text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
         text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
}

// The keys and the agent that a dial authenticates with. Owns them.
struct Auth {
  std::vector<ssh_key> Keys;
  int AgentFD = -1;
  Auth() = default;
  Auth(Auth&& o) noexcept : Keys(std::move(o.Keys)), AgentFD(o.AgentFD) { o.AgentFD = -1; }
  Auth(const Auth&) = delete;
  ~Auth() {
    for (ssh_key k : Keys) ssh_key_free(k);
    sys::Close(AgentFD);
  }
};

base::Result<Auth> BuildAuth(const Config& c, const Identity& who) {
  std::vector<std::string> files;
  if (!c.KeyFile.empty()) {
    files.push_back(c.KeyFile);
  } else if (!who.Home.empty()) {
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
      files.push_back(platform::Join({who.Home, ".ssh", name}));
    }
  }
  Auth auth;
  std::vector<std::string> protected_files;
  for (const auto& path : files) {
    auto text = platform::ReadFile(path);
    if (!text.ok()) {
      if (!c.KeyFile.empty()) return base::Errorf("ssh.keyFile: %w", text.error());
      continue;
    }
    if (NeedsPassphrase(*text)) {
      protected_files.push_back(path);
      continue;
    }
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text->c_str(), nullptr, NoPassphrase, nullptr, &key) !=
        SSH_OK) {
      return base::Errorf("%s: %w", path,
                          base::Error::New("not a private key in a format VE-XO reads"));
    }
    auth.Keys.push_back(key);
  }
  if (!who.AgentSocket.empty()) auth.AgentFD = sys::ConnectUnix(who.AgentSocket);
  if (auth.Keys.empty() && auth.AgentFD < 0) {
    if (!protected_files.empty()) {
      std::string paths;
      for (const auto& p : protected_files) paths += (paths.empty() ? "" : ", ") + p;
      return base::Errorf(
          "%s is protected by a passphrase, which VE-XO can't ask for: load it into the SSH agent "
          "(ssh-add)",
          paths);
    }
    return base::Error::New("no SSH key: set ssh.keyFile, or load a key into the SSH agent");
  }
  return auth;
}

// --- The handshake ---

base::Result<KnownHosts> ReadKnownHosts(const Config& c) {
  if (c.KnownHosts.empty()) return KnownHosts::Parse("", "");
  return KnownHosts::Read(c.KnownHosts);
}

// A client session over a connected socket, with the options every handshake shares. The
// session owns the socket from here on.
ssh_session NewClient(const Config& c, int fd, const std::vector<std::string>& algorithms,
                      std::chrono::milliseconds limit) {
  ssh_session s = ssh_new();
  if (s == nullptr) {
    sys::Close(fd);
    return nullptr;
  }
  int verbosity = SSH_LOG_NOLOG;
  bool no = false;
  long seconds = std::max<long>(1, static_cast<long>((limit.count() + 999) / 1000));
  unsigned int port = static_cast<unsigned int>(c.Port);
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  // The user's ssh_config must not change the host, port or keys the configuration names.
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(s, SSH_OPTIONS_HOST, c.Host.c_str());
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  if (!c.User.empty()) ssh_options_set(s, SSH_OPTIONS_USER, c.User.c_str());
  // Host keys are judged here against the configured file alone, never the client's own.
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
  if (!algorithms.empty()) {
    std::string list;
    for (const auto& a : algorithms) list += (list.empty() ? "" : ",") + a;
    // An algorithm this client lacks leaves its own order.
    ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, list.c_str());
  }
  ssh_options_set(s, SSH_OPTIONS_FD, &fd);
  return s;
}

// Ends the handshake's socket when its time limit passes or the caller's context ends, so a
// blocked handshake fails at once.
class Watchdog {
 public:
  Watchdog(const base::Context& ctx, std::chrono::milliseconds limit, int fd) {
    auto [c, cancel] = base::WithTimeout(ctx, limit);
    ctx_ = c;
    cancel_ = cancel;
    sub_ = ctx_.OnDone([fd] { sys::Shutdown(fd); });
  }
  ~Watchdog() { Stop(); }
  /// Stops watching; true when the limit or the context had ended the handshake.
  bool Stop() {
    sub_.Reset();
    bool fired = ctx_.Done();
    if (cancel_) cancel_();
    cancel_ = nullptr;
    return fired;
  }
  base::Error Err() const { return ctx_.Err(); }

 private:
  base::Context ctx_ = base::Context::Background();
  base::CancelFunc cancel_;
  base::Subscription sub_;
};

base::Result<PublicKey> ServerKey(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || key == nullptr) {
    return base::Error::New("no host key received");
  }
  char* b64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(key, &b64);
  ssh_key_free(key);
  if (rc != SSH_OK || b64 == nullptr) return base::Error::New("unreadable host key");
  auto blob = base::Base64Decode(b64);
  ssh_string_free_char(b64);
  if (!blob.ok()) return blob.error();
  return PublicKey{*blob};
}

std::string ClientError(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e != nullptr && e[0] != '\0' ? e : "the connection failed";
}

// Connects and authenticates; the connection, ready for channels.
base::Result<std::shared_ptr<detail::Connection>> DialHost(const base::Context& ctx,
                                                           const Config& c,
                                                           const DialOptions& opts) {
  auto auth = BuildAuth(c, opts.Who);
  if (!auth.ok()) return auth.error();
  auto kh = ReadKnownHosts(c);
  if (!kh.ok()) return kh.error();

  auto dialed = sys::ConnectTcp(ctx, c.Host, c.Port, opts.ConnectTimeout);
  if (!dialed.ok()) return base::Errorf("ssh %s: %w", c.String(), dialed.error());
  std::string name = KnownHostsName(c.Host, c.Port);
  std::vector<std::string> names = {name, KnownHostsName(dialed->Peer, c.Port)};
  std::vector<std::string> algorithms = PreferredAlgorithms(kh->KeysFor(names));

  int fd = dialed->FD;
  ssh_session s = NewClient(c, fd, algorithms, opts.HandshakeTimeout);
  if (s == nullptr) return base::Errorf("ssh %s: %s", c.String(), "out of memory");
  auto fail = [&](base::Error err) {
    ssh_disconnect(s);
    ssh_free(s);
    return err;
  };

  Watchdog watchdog(ctx, opts.HandshakeTimeout, fd);
  auto handshake_error = [&](const std::string& client) {
    if (watchdog.Stop()) return base::Errorf("ssh %s: %w", c.String(), watchdog.Err());
    return base::Errorf("ssh %s: %s", c.String(), client);
  };
  if (ssh_connect(s) != SSH_OK) return fail(handshake_error(ClientError(s)));

  auto key = ServerKey(s);
  if (!key.ok()) return fail(base::Errorf("ssh %s: %w", c.String(), key.error()));
  auto verdict = kh->Check(names, *key);
  if (!verdict.ok()) return fail(base::Errorf("ssh %s: %w", c.String(), verdict.error()));
  if (*verdict != KnownHosts::Verdict::kKnown) {
    UnknownHostError unknown{c, key->Fingerprint(), KnownHostsLine(name, *key),
                             *verdict == KnownHosts::Verdict::kMismatch};
    return fail(unknown.ToError());
  }

  bool in = false;
  for (ssh_key k : auth->Keys) {
    int rc = ssh_userauth_publickey(s, nullptr, k);
    if (rc == SSH_AUTH_SUCCESS) {
      in = true;
      break;
    }
    if (rc == SSH_AUTH_ERROR) return fail(handshake_error(ClientError(s)));
  }
  int agent_fd = -1;
  if (!in && auth->AgentFD >= 0) {
    // The session owns the agent's socket from here on (and closes it when freed).
    agent_fd = std::exchange(auth->AgentFD, -1);
    if (ssh_set_agent_socket(s, agent_fd) != SSH_OK) {
      sys::Close(agent_fd);
      agent_fd = -1;
    } else {
      int rc = ssh_userauth_agent(s, nullptr);
      if (rc == SSH_AUTH_SUCCESS) in = true;
      if (rc == SSH_AUTH_ERROR) {
        sys::Shutdown(agent_fd);
        return fail(handshake_error(ClientError(s)));
      }
    }
  }
  // The agent is needed no longer.
  sys::Shutdown(agent_fd);
  if (!in) {
    return fail(
        handshake_error("unable to authenticate: the host accepted none of the keys "
                        "offered (publickey)"));
  }
  if (watchdog.Stop()) return fail(base::Errorf("ssh %s: %w", c.String(), watchdog.Err()));
  long seconds = std::max<long>(1, static_cast<long>((opts.KeepAliveReply.count() + 999) / 1000));
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds);
  return detail::Connection::Start(s, c.String(), opts.KeepAlive, opts.KeepAliveReply);
}

// The process's connections, one per configuration with its defaults; entries are replaced,
// never removed. Never destroyed: connections last until the process ends.
struct ConnectionMap {
  std::mutex Mu;
  std::map<Config, std::shared_ptr<Host>> Hosts;
};
ConnectionMap& Connections() {
  static ConnectionMap* map = new ConnectionMap();
  return *map;
}

const std::map<std::string_view, int>& SignalNumbers() {
  static const std::map<std::string_view, int> numbers = {
      {"HUP", 1},   {"INT", 2},   {"QUIT", 3},  {"ILL", 4},   {"ABRT", 6},
      {"FPE", 8},   {"KILL", 9},  {"USR1", 10}, {"SEGV", 11}, {"USR2", 12},
      {"PIPE", 13}, {"ALRM", 14}, {"TERM", 15}};
  return numbers;
}

// The outcome of a command from how its channel ended.
base::Error CommandError(const std::string& host, const std::string& command,
                         const detail::Ending& e, std::string stderr_text) {
  if (e.Status) {
    if (*e.Status == 0) return {};
    return ExitError{command, *e.Status, std::move(stderr_text)}.ToError();
  }
  if (!e.Signal.empty()) {
    // As a shell reports a command that a signal ended.
    auto it = SignalNumbers().find(e.Signal);
    int status = 128 + (it == SignalNumbers().end() ? 0 : it->second);
    return ExitError{command, status, std::move(stderr_text)}.ToError();
  }
  if (e.Err) return base::Errorf("ssh %s: %w", host, e.Err);
  return base::Errorf("ssh %s: %s", host, "the command ended without an exit status");
}

}  // namespace

namespace detail {

// A shell kept open on the connection that runs one command line at a time: it reads a line,
// runs it in a subshell, and then writes a frame, "\n", the nonce and "\n", to its standard
// error and one with the exit status, "\n", the nonce, a blank, the status and "\n", to its
// standard output. Each stream keeps its own order, so what comes before a frame is that
// command's output; each is cut into frames as its bytes arrive (FrameStream). The nonce,
// distinct per shell, keeps a command's own output from passing for a frame. The shell's first
// frames, written before any command, take up whatever the login shell printed on start.
struct QuickShell {
  explicit QuickShell(std::string nonce)
      : Nonce(nonce), Out("\n" + nonce + " ", true), Err("\n" + nonce + "\n", false) {}
  std::shared_ptr<Channel> Ch;
  const std::string Nonce;
  bool Fresh = true;  // its first frames are still to be taken
  std::mutex Mu;
  std::condition_variable Cv;
  FrameStream Out, Err;  // guarded by Mu
  // What a frame of the output keeps: the limit of the request in progress, so that a command
  // that prints without end costs no more than its caller keeps.
  size_t OutLimit = kKeptOutput;
};

}  // namespace detail

namespace {

// Idle quick shells kept per connection; more that come back at once are closed.
constexpr size_t kIdleShells = 4;

std::string QuickShellScript(const std::string& nonce) {
  const std::string n = Quote(nonce);
  // A request is one line: its first character says what to do with the rest, "x" run it as a
  // command in a subshell, "l" print the first line of that file. The second starts no
  // process at all: the shell's own test and read do it (a fork alone can cost milliseconds).
  return "printf '\\n%s\\n' " + n + " >&2; printf '\\n%s 0\\n' " + n +
         "\n"
         "while IFS= read -r vexo_line; do\n"
         "  vexo_arg=${vexo_line#?}\n"
         "  case $vexo_line in\n"
         "  l*)\n"
         "    vexo_text=; vexo_status=1\n"
         "    if [ -f \"$vexo_arg\" ] && [ -r \"$vexo_arg\" ]; then\n"
         "      IFS= read -r vexo_text < \"$vexo_arg\"; vexo_status=0\n"
         "      printf '%s\\n' \"$vexo_text\"\n"
         "    fi ;;\n"
         "  *)\n"
         "    (eval \"$vexo_arg\") </dev/null\n"
         "    vexo_status=$? ;;\n"
         "  esac\n"
         "  printf '\\n%s\\n' " +
         n +
         " >&2\n"
         "  printf '\\n%s %d\\n' " +
         n +
         " \"$vexo_status\"\n"
         "done";
}

// The next frame of a quick shell: the command's standard output, standard error and exit
// status, taken out of its streams. Nothing while a frame is incomplete.
struct Frame {
  std::string Out, Err;
  int Status = 0;
  int64_t OutCut = 0;
};
std::optional<Frame> TakeFrame(detail::QuickShell& q) {
  if (!q.Out.Ready() || !q.Err.Ready()) return std::nullopt;
  auto out = q.Out.Take();
  auto err = q.Err.Take();
  Frame f{std::move(out->Text), std::move(err->Text), 0, out->Cut};
  for (char c : out->Status) {
    if (c < '0' || c > '9' || f.Status > 100000) {
      f.Status = 255;
      break;
    }
    f.Status = f.Status * 10 + (c - '0');
  }
  return f;
}

}  // namespace

// --- Host ---

Host::Host(remote::Config config, std::shared_ptr<detail::Connection> conn, std::string nonce_base)
    : config_(std::move(config)), conn_(std::move(conn)), nonce_base_(std::move(nonce_base)) {}

Host::~Host() = default;

bool Host::Alive() const { return conn_->Alive(); }

base::Context Host::Done() const { return conn_->Done(); }

RunOutput Host::Run(const base::Context& ctx, const std::string& command,
                    std::optional<std::string_view> input, size_t limit) {
  // Filled from the connection's threads; read once the channel has ended or been released.
  // Bounded: a host may print without end.
  auto kept = std::make_shared<platform::BoundedOutput>(limit);
  RunOutput r;
  r.Err = RunInto(ctx, command, input, [kept](std::string_view b) { kept->Write(b); });
  r.Stdout = kept->Text();
  r.Cut = kept->cut();
  return r;
}

base::Error Host::RunInto(const base::Context& ctx, const std::string& command,
                          std::optional<std::string_view> input, OutputFunc out) {
  if (ctx.Done()) return ctx.Err();
  auto kept_err = std::make_shared<platform::BoundedOutput>(kKeptStderr);
  auto ch =
      conn_->Exec(command, std::move(out), [kept_err](std::string_view b) { kept_err->Write(b); });
  if (!ch.ok()) return ch.error();
  base::Error write_err;
  if (input) write_err = conn_->Write(**ch, *input);
  conn_->CloseInput(**ch);
  bool ended = conn_->Wait(**ch, &ctx);
  detail::Ending ending = conn_->EndingOf(**ch);
  conn_->Release(**ch);
  std::string err_text = kept_err->Text();
  if (!ended) return ctx.Err();
  if (ending.Status && *ending.Status != 0) {
    return CommandError(config_.String(), command, ending, err_text);
  }
  if (!ending.Status && ctx.Done()) return ctx.Err();
  base::Error err = CommandError(config_.String(), command, ending, err_text);
  if (!err && write_err) err = write_err;
  return err;
}

std::shared_ptr<detail::QuickShell> Host::TakeShell() {
  {
    std::lock_guard lk(shells_mu_);
    while (!idle_shells_.empty()) {
      auto q = std::move(idle_shells_.back());
      idle_shells_.pop_back();
      if (!conn_->Ended(*q->Ch)) return q;
      conn_->Release(*q->Ch);
    }
  }
  uint64_t serial = 0;
  {
    std::lock_guard lk(shells_mu_);
    serial = ++shells_made_;
  }
  auto q = std::make_shared<detail::QuickShell>(nonce_base_ + "-" + std::to_string(serial));
  // The sinks are called under the connection's lock; they take only the shell's own.
  std::weak_ptr<detail::QuickShell> weak = q;
  auto sink = [weak](bool is_err) {
    return [weak, is_err](std::string_view b) {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lk(self->Mu);
        // A frame of the output holds what the request in progress keeps (a file's worth for
        // ReadFile; see AskShell).
        if (is_err) {
          self->Err.Write(b, kKeptStderr);
        } else {
          self->Out.Write(b, self->OutLimit);
        }
      }
      self->Cv.notify_all();
    };
  };
  auto ch = conn_->Exec("/bin/sh -c " + Quote(QuickShellScript(q->Nonce)), sink(false), sink(true));
  if (!ch.ok()) return nullptr;
  q->Ch = *ch;
  return q;
}

void Host::GiveBackShell(std::shared_ptr<detail::QuickShell> shell) {
  {
    std::lock_guard lk(shells_mu_);
    if (idle_shells_.size() < kIdleShells) {
      idle_shells_.push_back(std::move(shell));
      return;
    }
  }
  conn_->Release(*shell->Ch);
}

std::optional<RunOutput> Host::AskShell(const base::Context& ctx, const std::string& request,
                                        const std::string& command, size_t limit) {
  std::shared_ptr<detail::QuickShell> q = TakeShell();
  if (!q) return std::nullopt;
  bool fresh = q->Fresh;
  {
    std::lock_guard lk(q->Mu);
    q->OutLimit = limit;
  }
  if (conn_->Write(*q->Ch, request + "\n")) {
    // The request never reached a shell, so it may go the usual way.
    conn_->Release(*q->Ch);
    return std::nullopt;
  }
  // Wakes the wait below when the caller's context ends; the end of the shell's channel is
  // seen by the periodic look below.
  auto sub = ctx.OnDone([q] {
    std::lock_guard lk(q->Mu);
    q->Cv.notify_all();
  });
  std::optional<Frame> frame;
  bool ended = false;
  for (;;) {
    {
      std::unique_lock lk(q->Mu);
      auto ready = [&] {
        if (q->Fresh) {
          if (!TakeFrame(*q)) return ctx.Done();
          q->Fresh = false;
        }
        frame = TakeFrame(*q);
        return frame.has_value() || ctx.Done();
      };
      if (q->Cv.wait_for(lk, std::chrono::milliseconds(20), ready)) break;
    }
    // Looked at outside the shell's lock, which the connection's thread takes under its own.
    if (ended) break;
    ended = conn_->Ended(*q->Ch);  // one more look at the buffers, then give up
  }
  sub.Reset();
  if (!frame) {
    detail::Ending why = conn_->EndingOf(*q->Ch);
    conn_->Release(*q->Ch);
    if (ctx.Done()) return RunOutput{"", ctx.Err()};
    // A shell that never started never ran the request either.
    if (fresh && q->Fresh) return std::nullopt;
    // The connection's own copy of the name: this may run while the program ends, when the
    // defaults that String fills in can no longer be read.
    if (why.Err) return RunOutput{"", base::Errorf("ssh %s: %w", conn_->name(), why.Err)};
    return RunOutput{
        "", base::Errorf("ssh %s: %s", conn_->name(), "the command ended without an exit status")};
  }
  GiveBackShell(q);
  RunOutput r;
  r.Stdout = std::move(frame->Out);
  r.Cut = frame->OutCut;
  if (frame->Status != 0) {
    r.Err = ExitError{command, frame->Status, std::move(frame->Err)}.ToError();
  }
  return r;
}

RunOutput Host::RunQuick(const base::Context& ctx, const std::string& command, size_t limit) {
  if (ctx.Done()) return {"", ctx.Err()};
  if (command.find_first_of("\r\n") != std::string::npos) {
    return Run(ctx, command, std::nullopt, limit);
  }
  if (auto r = AskShell(ctx, "x" + command, command, limit)) return std::move(*r);
  return Run(ctx, command, std::nullopt, limit);
}

base::Result<Started> Host::Start(const std::string& command, OutputFunc out, OutputFunc err) {
  auto ch = conn_->Exec(command, std::move(out), std::move(err));
  if (!ch.ok()) return ch.error();
  Started s;
  s.Session = std::shared_ptr<remote::Session>(new remote::Session(conn_, *ch, command));
  s.Input = std::shared_ptr<remote::Input>(new remote::Input(conn_, *ch));
  return s;
}

base::Result<std::unique_ptr<Listener>> Host::Listen() {
  auto fwd = conn_->Listen();
  if (!fwd.ok()) return fwd.error();
  int port = conn_->PortOf(**fwd);
  return std::unique_ptr<Listener>(new Listener(conn_, *fwd, port));
}

base::Error Host::WriteFile(const base::Context& ctx, const std::string& path,
                            std::string_view data) {
  return Run(ctx, "cat > " + Quote(path), data).Err;
}

base::Result<std::string> Host::ReadLine(const base::Context& ctx, const std::string& path) {
  if (ctx.Done()) return ctx.Err();
  std::optional<RunOutput> r;
  if (path.find_first_of("\r\n") == std::string::npos) {
    r = AskShell(ctx, "l" + path, "read < " + Quote(path), kKeptOutput);
  }
  if (!r) {
    auto text = ReadFile(ctx, path);
    if (!text.ok()) return text.error();
    return text->substr(0, text->find('\n'));
  }
  if (ExitError::From(r->Err)) return base::Errorf("%s: %w", path, platform::ErrNotExist());
  if (r->Err) return r->Err;
  if (!r->Stdout.empty() && r->Stdout.back() == '\n') r->Stdout.pop_back();
  return std::move(r->Stdout);
}

base::Result<std::string> Host::ReadFile(const base::Context& ctx, const std::string& path) {
  RunOutput r = RunQuick(ctx, "cat " + Quote(path), kMaxTransfer);
  if (ExitError::From(r.Err)) return base::Errorf("%s: %w", path, platform::ErrNotExist());
  if (r.Err) return r.Err;
  // A file cut in its middle is no file at all.
  if (r.Cut > 0) return base::Errorf("%s: larger than %d bytes", path, kMaxTransfer);
  return std::move(r.Stdout);
}

base::Error Host::EmptyFolder(const base::Context& ctx, const std::string& folder) {
  // Everything below the folder goes: never below the host's root or a folder whose meaning
  // depends on where the shell starts.
  if (!platform::IsAbs(folder) || platform::Clean(folder) == "/") {
    return base::Errorf("ssh %s: refusing to empty %q: not an absolute folder below /",
                        config_.String(), folder);
  }
  return RunQuick(ctx, "find " + Quote(folder) + " -mindepth 1 -delete").Err;
}

// --- Session, Input, Listener ---

Session::Session(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Channel> ch,
                 std::string command)
    : conn_(std::move(conn)), ch_(std::move(ch)), command_(std::move(command)) {}

Session::~Session() { conn_->Release(*ch_); }

void Session::Close() { conn_->Close(*ch_); }

base::Error Session::Wait() {
  conn_->Wait(*ch_, nullptr);
  return CommandError(conn_->name(), command_, conn_->EndingOf(*ch_), "");
}

Input::Input(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Channel> ch)
    : conn_(std::move(conn)), ch_(std::move(ch)) {}

base::Error Input::Write(std::string_view data) { return conn_->Write(*ch_, data); }

void Input::Close() { conn_->CloseInput(*ch_); }

Listener::Listener(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Forward> fwd,
                   int port)
    : conn_(std::move(conn)), fwd_(std::move(fwd)), port_(port) {}

Listener::~Listener() { Close(); }

base::Result<std::unique_ptr<platform::TcpConn>> Listener::Accept(const base::Context& ctx) {
  return conn_->Accept(*fwd_, ctx);
}

void Listener::Close() { conn_->CloseListener(*fwd_); }

// --- Dial, HostKey, Trust ---

base::Result<std::shared_ptr<Host>> Dial(const base::Context& ctx, const Config& config,
                                         const DialOptions& opts) {
  Config c = config.WithDefaults(opts.Who);
  if (c.Host.empty()) return base::Error::New("ssh.host is not set");
  ConnectionMap& map = Connections();
  std::lock_guard lk(map.Mu);
  if (auto it = map.Hosts.find(c); it != map.Hosts.end() && it->second->Alive()) {
    return it->second;
  }
  // Drawn here, in the caller's thread: the quick shells are often started from background
  // threads that the program's end may cut short, and a thread that drew from the
  // cryptographic library then leaves that library's per-thread state behind.
  auto nonce_base = base::RandomHex(12);
  if (!nonce_base.ok()) return nonce_base.error();
  auto conn = DialHost(ctx, c, opts);
  if (!conn.ok()) return conn.error();
  auto host = HostFactory::Make(c, *conn, std::move(*nonce_base));
  map.Hosts[c] = host;
  return host;
}

base::Result<HostKeyInfo> HostKey(const base::Context& ctx, const Config& config,
                                  const DialOptions& opts) {
  Config c = config.WithDefaults(opts.Who);
  if (c.Host.empty()) return base::Error::New("ssh.host is not set");
  auto kh = ReadKnownHosts(c);
  if (!kh.ok()) return kh.error();
  auto dialed = sys::ConnectTcp(ctx, c.Host, c.Port, opts.ConnectTimeout);
  if (!dialed.ok()) return dialed.error();
  std::string name = KnownHostsName(c.Host, c.Port);
  std::vector<std::string> names = {name, KnownHostsName(dialed->Peer, c.Port)};
  ssh_session s =
      NewClient(c, dialed->FD, PreferredAlgorithms(kh->KeysFor(names)), opts.HandshakeTimeout);
  if (s == nullptr) return base::Errorf("ssh %s: %s", c.String(), "out of memory");
  base::Result<PublicKey> key = base::Error::New("no host key received");
  {
    Watchdog watchdog(ctx, opts.HandshakeTimeout, dialed->FD);
    // The key exchange alone: the probe never authenticates.
    ssh_connect(s);
    key = ServerKey(s);
  }
  ssh_disconnect(s);
  ssh_free(s);
  if (!key.ok()) return base::Errorf("ssh %s: no host key received", c.String());
  HostKeyInfo info;
  info.Fingerprint = key->Fingerprint();
  info.KeyLine = KnownHostsLine(name, *key);
  auto verdict = kh->Check(names, *key);
  if (verdict.ok()) {
    info.Known = *verdict == KnownHosts::Verdict::kKnown;
    info.Mismatch = *verdict == KnownHosts::Verdict::kMismatch;
  }
  return info;
}

base::Error Trust(const Config& config, std::string_view line, const DialOptions& opts) {
  Config c = config.WithDefaults(opts.Who);
  if (c.KnownHosts.empty()) {
    return base::Error::New("the known_hosts file is unknown: set ssh.knownHosts");
  }
  return AppendKnownHostsLine(c.KnownHosts, line);
}

}  // namespace vexo::remote
