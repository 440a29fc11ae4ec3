// A small client of the SSH file transfer service (SFTP, version 3) on one channel of a
// connection: only what emptying a folder needs. The service is one process on the host for the
// life of the channel, so a removal there starts no process, where a command starts two (the
// subshell and the program), which costs milliseconds of the host's time for each one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::remote::detail {

class Connection;
struct Channel;

/// One SFTP channel. Not for use by two threads at once: its owner serialises the calls.
class Sftp {
 public:
  /// Opens the "sftp" service on the connection and agrees on version 3. Fails when the host
  /// offers no such service (an SSH server without a Subsystem line for it).
  static base::Result<std::unique_ptr<Sftp>> Open(const base::Context& ctx,
                                                  std::shared_ptr<Connection> conn);
  ~Sftp();
  Sftp(const Sftp&) = delete;
  Sftp& operator=(const Sftp&) = delete;

  /// Removes everything `folder` holds, at any depth, and leaves the folder itself, as
  /// "find FOLDER -mindepth 1 -delete" does: links are removed, never followed. Stops at the
  /// first failure, with "sftp %s: %s" naming the path and the server's message.
  base::Error EmptyFolder(const base::Context& ctx, const std::string& folder);
  /// Whether the channel has ended (then every call fails).
  bool Ended();

 private:
  struct Reply {
    uint8_t Type = 0;
    std::string Body;  // after the request number
  };
  // What the channel's sink fills: shared with the sink, which may be called until the channel
  // is freed.
  struct Inbox {
    std::mutex Mu;
    std::condition_variable Cv;
    std::string In;                     // bytes received, not yet whole packets
    std::map<uint32_t, Reply> Replies;  // by request number; the version reply is number 0
    bool Broken = false;                // a malformed packet arrived
    // Takes the whole packets out of In; false on a malformed one. Under Mu.
    bool TakePackets();
  };
  Sftp(std::shared_ptr<Connection> conn, std::shared_ptr<Channel> ch, std::shared_ptr<Inbox> in);
  // Sends one request and gives its number.
  base::Result<uint32_t> Send(uint8_t type, std::string_view body);
  // Sends one request and waits for its reply.
  base::Result<Reply> Ask(const base::Context& ctx, uint8_t type, std::string_view body);
  // Waits for the reply to request `id`.
  base::Result<Reply> Await(const base::Context& ctx, uint32_t id);
  base::Error Walk(const base::Context& ctx, const std::string& folder, int depth);

  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Channel> ch_;
  std::shared_ptr<Inbox> inbox_;
  uint32_t next_id_ = 1;
};

}  // namespace vexo::remote::detail
