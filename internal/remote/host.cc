#include "internal/remote/host.h"

#include <libssh/libssh.h>

#include <map>
#include <mutex>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/remote/connection.h"
#include "internal/remote/errors.h"
#include "internal/remote/known_hosts.h"
#include "internal/remote/sys.h"

namespace vexo::remote {

class HostFactory {
 public:
  static std::shared_ptr<Host> Make(Config config, std::shared_ptr<detail::Connection> conn) {
    return std::shared_ptr<Host>(new Host(std::move(config), std::move(conn)));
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

// --- Host ---

Host::Host(remote::Config config, std::shared_ptr<detail::Connection> conn)
    : config_(std::move(config)), conn_(std::move(conn)) {}

bool Host::Alive() const { return conn_->Alive(); }

base::Context Host::Done() const { return conn_->Done(); }

RunOutput Host::Run(const base::Context& ctx, const std::string& command,
                    std::optional<std::string_view> input) {
  if (ctx.Done()) return {"", ctx.Err()};
  // Filled from the connection's threads; read once the channel has ended or been released.
  struct Captured {
    std::mutex Mu;
    std::string Out, Err;
  };
  auto cap = std::make_shared<Captured>();
  auto ch = conn_->Exec(
      command,
      [cap](std::string_view b) {
        std::lock_guard lk(cap->Mu);
        cap->Out.append(b);
      },
      [cap](std::string_view b) {
        std::lock_guard lk(cap->Mu);
        cap->Err.append(b);
      });
  if (!ch.ok()) return {"", ch.error()};
  base::Error write_err;
  if (input) write_err = conn_->Write(**ch, *input);
  conn_->CloseInput(**ch);
  bool ended = conn_->Wait(**ch, &ctx);
  detail::Ending ending = conn_->EndingOf(**ch);
  conn_->Release(**ch);
  std::lock_guard lk(cap->Mu);
  RunOutput r;
  r.Stdout = cap->Out;
  if (!ended) {
    r.Err = ctx.Err();
    return r;
  }
  if (ending.Status && *ending.Status != 0) {
    r.Err = CommandError(config_.String(), command, ending, cap->Err);
    return r;
  }
  if (!ending.Status && ctx.Done()) {
    r.Err = ctx.Err();
    return r;
  }
  r.Err = CommandError(config_.String(), command, ending, cap->Err);
  if (!r.Err && write_err) r.Err = write_err;
  return r;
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

base::Result<std::string> Host::ReadFile(const base::Context& ctx, const std::string& path) {
  RunOutput r = Run(ctx, "cat " + Quote(path));
  if (ExitError::From(r.Err)) return base::Errorf("%s: %w", path, platform::ErrNotExist());
  if (r.Err) return r.Err;
  return std::move(r.Stdout);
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
  auto conn = DialHost(ctx, c, opts);
  if (!conn.ok()) return conn.error();
  auto host = HostFactory::Make(c, *conn);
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
