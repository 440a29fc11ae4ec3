// SSH hosts: one shared connection per host configuration, checked against known_hosts, with
// commands, files and forwarded ports on it; and the probe and trust behind `ssh-trust`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/platform/net.h"
#include "internal/remote/config.h"

namespace vexo::remote {

namespace detail {
class Connection;
struct Channel;
struct Forward;
struct QuickShell;
}  // namespace detail

/// Receives a command's output as it arrives. It is called from the connection's threads, one
/// call at a time, and must neither block for long nor call back into the Host.
using OutputFunc = std::function<void(std::string_view)>;

/// A command started with Host::Start. Destroying it closes the command's channel if it is
/// still open. Safe to share between threads.
class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  /// Closes the command's channel at once (the command sees its connection end).
  void Close();
  /// Waits until the command has ended (or its channel was closed, or the connection ended).
  /// No error for exit status 0; an ExitError (without standard error, which went to the
  /// writer) for another status or a signal; "ssh %s: %w" when the connection failed or the
  /// command ended without a status.
  base::Error Wait();

 private:
  friend class Host;
  Session(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Channel> ch,
          std::string command);
  std::shared_ptr<detail::Connection> conn_;
  std::shared_ptr<detail::Channel> ch_;
  std::string command_;
};

/// The standard input of a command started with Host::Start. Safe to share between threads.
class Input {
 public:
  /// Queues the bytes for the command (waiting while several MiB are queued already). Fails
  /// once the input or the channel was closed.
  base::Error Write(std::string_view data);
  /// Sends the end of input after the queued bytes.
  void Close();

 private:
  friend class Host;
  Input(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Channel> ch);
  std::shared_ptr<detail::Connection> conn_;
  std::shared_ptr<detail::Channel> ch_;
};

/// A port on the host's loopback interface whose connections come back to this process.
/// Destroying it closes it. Safe to share between threads.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// The port the server listens on, on 127.0.0.1 of the host.
  int Port() const { return port_; }
  /// The next forwarded connection. Fails with "listener closed" after Close, with "ssh %s:
  /// %w" when the connection has ended, and with the context's error when `ctx` ends first.
  base::Result<std::unique_ptr<platform::TcpConn>> Accept(const base::Context& ctx);
  /// Cancels the forwarding; connections already accepted stay open.
  void Close();

 private:
  friend class Host;
  Listener(std::shared_ptr<detail::Connection> conn, std::shared_ptr<detail::Forward> fwd,
           int port);
  std::shared_ptr<detail::Connection> conn_;
  std::shared_ptr<detail::Forward> fwd_;
  int port_;
};

/// The bytes of a command's standard output that Run and RunQuick keep unless told otherwise.
inline constexpr size_t kKeptOutput = 64 * 1024;
/// The largest file that ReadFile reads (the answer it gives is held in memory).
inline constexpr size_t kMaxTransfer = 256 * 1024 * 1024;

/// What Run gives: what the command wrote to its standard output (when it wrote more than the
/// limit, the first and the last half of it with a line "... N bytes cut ..." between them, as
/// platform::BoundedOutput keeps it), how many bytes were dropped between them, and its error.
struct RunOutput {
  std::string Stdout;
  base::Error Err;
  int64_t Cut = 0;
};

/// A command started with Host::Start and the writer of its standard input.
struct Started {
  std::shared_ptr<remote::Session> Session;
  std::shared_ptr<remote::Input> Input;
};

/// A live SSH connection shared by the process (see Dial). No operation closes it: it lasts
/// until the server or the network ends it, or a keep-alive gets no reply; every operation on an
/// ended Host fails with "ssh %s: %w". Safe to share between threads; every operation opens a
/// channel of its own on the shared connection, but for RunQuick, which borrows an idle shell
/// (at most a few are kept) or starts one.
class Host {
 public:
  ~Host();
  /// The configuration, with its defaults filled in.
  const remote::Config& config() const { return config_; }
  /// Whether the connection still stands.
  bool Alive() const;
  /// A context that ends when the connection has ended, for waiting on it.
  base::Context Done() const;

  /// Runs a command (through the login shell of the user on the host) with `input` as its
  /// standard input (none: an empty one), and captures its output: at most `limit` bytes of the
  /// standard output and kKeptStderr of the standard error, each its first and last half, so
  /// that a host printing without end costs bounded memory. The error, tested in this
  /// order: a non-zero exit status gives an ExitError with the standard error; a failure once
  /// `ctx` has ended gives the context's error (the channel is closed at once when `ctx` ends);
  /// another failure gives "ssh %s: %w".
  RunOutput Run(const base::Context& ctx, const std::string& command,
                std::optional<std::string_view> input = std::nullopt, size_t limit = kKeptOutput);

  /// Runs a short command of one line that reads no standard input through one of the shells
  /// (/bin/sh) that the Host keeps open on the connection for such commands: the server then
  /// starts no session and no login shell for it, which costs tens of milliseconds each time.
  /// The command runs in a subshell of its own with an empty standard input ("$$" names the
  /// kept shell) and gives the same output and errors as Run, `limit` as there. A command of
  /// several lines, or one that no shell could take, goes through Run. The kept shells end with
  /// the connection.
  RunOutput RunQuick(const base::Context& ctx, const std::string& command,
                     size_t limit = kKeptOutput);

  /// Starts a command whose standard output and standard error go to `out` and `err` (which may
  /// be the same function). Errors: "ssh %s: %w" around the SSH client's error, for opening the
  /// channel as for starting the command.
  base::Result<Started> Start(const std::string& command, OutputFunc out, OutputFunc err);

  /// Asks the server to listen on 127.0.0.1 of the host and to forward every connection made to
  /// it back here. The port is drawn here, not picked by the server: the SSH client library
  /// can't tell the server's pick for sure while other channels' data arrives; a port the host
  /// refuses (one in use) gives way to another, a few times. A refusal fails with "ssh %s: port
  /// forwarding refused (the SSH server must allow TCP forwarding: AllowTcpForwarding): %w".
  base::Result<std::unique_ptr<Listener>> Listen();

  /// Writes a file on the host ("cat > path"); an existing file is replaced, the folder must
  /// exist. Errors are those of Run.
  base::Error WriteFile(const base::Context& ctx, const std::string& path, std::string_view data);
  /// Reads a file on the host ("cat path", through RunQuick). A file that is missing,
  /// unreadable or a folder fails with "%s: %w" around platform::ErrNotExist(); one larger than
  /// kMaxTransfer with "%s: larger than %d bytes"; other failures are those of Run.
  base::Result<std::string> ReadFile(const base::Context& ctx, const std::string& path);
  /// The first line of a small text file on the host, without its line end, read by a quick
  /// shell's own `read` (see RunQuick), which starts no process on the host. A file that is
  /// missing, unreadable or a folder fails with "%s: %w" around platform::ErrNotExist(); other
  /// failures are those of Run.
  base::Result<std::string> ReadLine(const base::Context& ctx, const std::string& path);
  /// Removes everything that `folder`, an absolute path other than "/", holds, at any depth,
  /// and leaves the folder: "find FOLDER -mindepth 1 -delete" through RunQuick, one round trip
  /// on a kept shell. Errors: those of RunQuick; a folder that is relative or "/" is refused.
  base::Error EmptyFolder(const base::Context& ctx, const std::string& folder);
  /// Copies the folder `remote_dir` of the host into the local folder `local_dir` (made when
  /// missing) through a gzip-compressed tar stream: regular files and folders only, entries
  /// whose names would leave `local_dir` skipped. The stream is spooled to an unnamed file in
  /// `local_dir` as it arrives and each entry written to disk in chunks, so memory stays bounded
  /// whatever the size; each file is put in place whole. Files written before a failure stay.
  /// Errors: those of Run; "spool file in %s: %s", "writing the download of %s: %s" (the host
  /// folder) when the stream can't be spooled; those of ExtractArchiveFile.
  base::Error Download(const base::Context& ctx, const std::string& remote_dir,
                       const std::string& local_dir);

 private:
  friend class HostFactory;
  Host(remote::Config config, std::shared_ptr<detail::Connection> conn, std::string nonce_base);
  // Runs a command as Run does, its standard output going to `out` as it arrives (called from
  // the connection's threads); the error as Run's.
  base::Error RunInto(const base::Context& ctx, const std::string& command,
                      std::optional<std::string_view> input, OutputFunc out);
  std::shared_ptr<detail::QuickShell> TakeShell();
  // Sends one request line to a quick shell and takes its answer; nothing when no shell took
  // it, so that the caller may go the usual way.
  std::optional<RunOutput> AskShell(const base::Context& ctx, const std::string& request,
                                    const std::string& command, size_t limit);
  void GiveBackShell(std::shared_ptr<detail::QuickShell> shell);
  remote::Config config_;
  std::shared_ptr<detail::Connection> conn_;
  std::mutex shells_mu_;
  std::vector<std::shared_ptr<detail::QuickShell>> idle_shells_;  // guarded by shells_mu_
  // The quick shells' frame nonces: this random part, then the shell's serial number.
  const std::string nonce_base_;
  uint64_t shells_made_ = 0;  // guarded by shells_mu_
};

/// How Dial and HostKey reach a host: whose defaults and keys to use, and the time limits.
struct DialOptions {
  /// The user, home folder and SSH agent of the defaults and of authentication.
  Identity Who = CurrentIdentity();
  /// The TCP connection's limit, and the limit of the handshake with authentication.
  std::chrono::milliseconds ConnectTimeout{15000};
  std::chrono::milliseconds HandshakeTimeout{15000};
  /// How often a keep-alive is sent, and how long its reply may take.
  std::chrono::milliseconds KeepAlive{30000};
  std::chrono::milliseconds KeepAliveReply{15000};
};

/// The shared Host of the configuration (defaults filled in): the one the process holds when it
/// is alive, else a new connection that replaces it. Dials are made one at a time across the
/// process. Errors: "ssh.host is not set"; "ssh.keyFile: %w", "%s: %w" (a key file that can't be
/// parsed), the passphrase and "no SSH key" messages; "%s: %w" for a known_hosts file that
/// can't be read or parsed; the UnknownHostError itself for an unknown or different host key;
/// "ssh %s: %w" for the TCP connection, the handshake and authentication.
base::Result<std::shared_ptr<Host>> Dial(const base::Context& ctx, const Config& config,
                                         const DialOptions& opts = {});

/// What a probe of a host's key found.
struct HostKeyInfo {
  std::string Fingerprint;  ///< of the offered key
  std::string KeyLine;      ///< the known_hosts line that trusts it
  bool Known = false;       ///< known_hosts accepts the key
  bool Mismatch = false;    ///< known_hosts holds a different key for the host
};

/// Reads the key a host offers, without authenticating, and judges it against known_hosts.
/// Errors: a known_hosts file that can't be read or parsed; the TCP connection's own error
/// (unwrapped); "ssh %s: no host key received" when the handshake ended before a key came.
base::Result<HostKeyInfo> HostKey(const base::Context& ctx, const Config& config,
                                  const DialOptions& opts = {});

/// Adds `line` to the configuration's known_hosts file (see AppendKnownHostsLine).
base::Error Trust(const Config& config, std::string_view line, const DialOptions& opts = {});

}  // namespace vexo::remote
