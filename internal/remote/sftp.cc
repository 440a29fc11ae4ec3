#include "internal/remote/sftp.h"

#include <sys/stat.h>

#include <chrono>

#include "internal/base/format.h"
#include "internal/remote/connection.h"

namespace vexo::remote::detail {
namespace {

// Packet types of version 3 of the protocol.
constexpr uint8_t kInit = 1;
constexpr uint8_t kVersion = 2;
constexpr uint8_t kClose = 4;
constexpr uint8_t kOpenDir = 11;
constexpr uint8_t kReadDir = 12;
constexpr uint8_t kRemove = 13;
constexpr uint8_t kRmDir = 15;
constexpr uint8_t kStatus = 101;
constexpr uint8_t kHandle = 102;
constexpr uint8_t kName = 104;

constexpr uint32_t kOk = 0;
constexpr uint32_t kEof = 1;

// Attribute flags.
constexpr uint32_t kAttrSize = 0x1;
constexpr uint32_t kAttrOwner = 0x2;
constexpr uint32_t kAttrPermissions = 0x4;
constexpr uint32_t kAttrTimes = 0x8;
constexpr uint32_t kAttrExtended = 0x80000000;

// Longer packets than any answer to these requests: a sign of a confused stream.
constexpr uint32_t kMaxPacket = 4 * 1024 * 1024;
// How long the service may take to say its version.
constexpr std::chrono::seconds kVersionLimit{5};
// Deeper than an r-code folder ever is (its depth is a class's package depth).
constexpr int kMaxDepth = 64;

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

void PutString(std::string& out, std::string_view s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

// A request body of one string.
std::string Encoded(std::string_view s) {
  std::string out;
  PutString(out, s);
  return out;
}

// Reads the fields of a reply in order; any read past the end marks it bad.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  uint32_t U32() {
    if (data_.size() - pos_ < 4) {
      bad_ = true;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(data_[pos_ + i]);
    pos_ += 4;
    return v;
  }
  std::string_view String() {
    uint32_t n = U32();
    if (bad_ || data_.size() - pos_ < n) {
      bad_ = true;
      return {};
    }
    std::string_view s = data_.substr(pos_, n);
    pos_ += n;
    return s;
  }
  void Skip(size_t n) {
    if (data_.size() - pos_ < n) {
      bad_ = true;
      return;
    }
    pos_ += n;
  }
  bool Bad() const { return bad_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  bool bad_ = false;
};

struct Entry {
  std::string Name;
  bool Known = false;  // the server gave the file's type
  bool Folder = false;
};

// Reads an attribute block; what matters here is only whether the entry is a folder.
void ReadAttributes(Reader& r, Entry& e) {
  uint32_t flags = r.U32();
  if (flags & kAttrSize) r.Skip(8);
  if (flags & kAttrOwner) r.Skip(8);
  if (flags & kAttrPermissions) {
    uint32_t mode = r.U32();
    e.Known = true;
    e.Folder = S_ISDIR(mode);
  }
  if (flags & kAttrTimes) r.Skip(8);
  if (flags & kAttrExtended) {
    uint32_t n = r.U32();
    for (uint32_t i = 0; i < n && !r.Bad(); ++i) {
      (void)r.String();
      (void)r.String();
    }
  }
}

// A status reply as an error: none for success (and for the end of a listing when
// `eof_is_ok`).
base::Error StatusError(uint8_t type, std::string_view body, const std::string& path,
                        bool eof_is_ok = false) {
  if (type != kStatus) return base::Errorf("sftp %s: unexpected reply %d", path, type);
  Reader rd(body);
  uint32_t code = rd.U32();
  std::string_view message = rd.String();
  if (code == kOk || (eof_is_ok && code == kEof)) return {};
  if (rd.Bad() || message.empty()) return base::Errorf("sftp %s: status %d", path, code);
  return base::Errorf("sftp %s: %s", path, std::string(message));
}

}  // namespace

Sftp::Sftp(std::shared_ptr<Connection> conn, std::shared_ptr<Channel> ch, std::shared_ptr<Inbox> in)
    : conn_(std::move(conn)), ch_(std::move(ch)), inbox_(std::move(in)) {}

Sftp::~Sftp() { conn_->Release(*ch_); }

base::Result<std::unique_ptr<Sftp>> Sftp::Open(const base::Context& ctx,
                                               std::shared_ptr<Connection> conn) {
  auto inbox = std::make_shared<Inbox>();
  auto sink = [inbox](std::string_view data) {
    {
      std::lock_guard lk(inbox->Mu);
      inbox->In.append(data);
      if (!inbox->TakePackets()) inbox->Broken = true;
    }
    inbox->Cv.notify_all();
  };
  auto ignore = [](std::string_view) {};
  auto ch = conn->Subsystem("sftp", sink, ignore);
  if (!ch.ok()) return ch.error();
  std::unique_ptr<Sftp> s(new Sftp(conn, *ch, inbox));

  std::string packet;
  PutU32(packet, 5);
  packet += static_cast<char>(kInit);
  PutU32(packet, 3);
  if (base::Error err = conn->Write(**ch, packet)) return err;
  // A login shell that prints on start-up garbles the stream, which may then never complete a
  // packet: the version comes at once or not at all.
  auto [hello_ctx, cancel] = base::WithTimeout(ctx, kVersionLimit);
  auto version = s->Await(hello_ctx, 0);
  cancel();
  if (!version.ok()) return version.error();
  if (version->Type != kVersion) {
    return base::Errorf("sftp on %s: the service didn't answer with its version", conn->name());
  }
  return s;
}

bool Sftp::Ended() {
  {
    std::lock_guard lk(inbox_->Mu);
    if (inbox_->Broken) return true;
  }
  return conn_->Ended(*ch_);
}

bool Sftp::Inbox::TakePackets() {
  for (;;) {
    if (In.size() < 5) return true;
    Reader head(In);
    uint32_t len = head.U32();
    if (len < 1 || len > kMaxPacket) return false;
    if (In.size() - 4 < len) return true;
    auto type = static_cast<uint8_t>(In[4]);
    std::string_view body(In.data() + 5, len - 1);
    uint32_t id = 0;
    if (type != kVersion) {
      Reader r(body);
      id = r.U32();
      if (r.Bad()) return false;
      body.remove_prefix(4);
    }
    Replies[id] = Reply{type, std::string(body)};
    In.erase(0, 4 + static_cast<size_t>(len));
  }
}

base::Result<uint32_t> Sftp::Send(uint8_t type, std::string_view body) {
  uint32_t id = next_id_++;
  if (next_id_ == 0) next_id_ = 1;  // 0 stands for the version reply
  std::string packet;
  PutU32(packet, static_cast<uint32_t>(1 + 4 + body.size()));
  packet += static_cast<char>(type);
  PutU32(packet, id);
  packet += body;
  if (base::Error err = conn_->Write(*ch_, packet)) return err;
  return id;
}

base::Result<Sftp::Reply> Sftp::Await(const base::Context& ctx, uint32_t id) {
  Inbox& box = *inbox_;
  auto sub = ctx.OnDone([&box] {
    std::lock_guard lk(box.Mu);
    box.Cv.notify_all();
  });
  bool ended = false;
  for (;;) {
    {
      std::unique_lock lk(box.Mu);
      auto ready = [&] { return box.Replies.count(id) != 0 || box.Broken || ctx.Done(); };
      if (box.Cv.wait_for(lk, std::chrono::milliseconds(20), ready)) {
        if (auto it = box.Replies.find(id); it != box.Replies.end()) {
          Reply r = std::move(it->second);
          box.Replies.erase(it);
          return r;
        }
        if (box.Broken) {
          return base::Errorf("sftp on %s: the service sent a malformed packet", conn_->name());
        }
        return ctx.Err();
      }
    }
    // Looked at outside the inbox's lock, which the connection's thread takes under its own.
    if (ended) return base::Errorf("sftp on %s: the service ended", conn_->name());
    ended = conn_->Ended(*ch_);  // one more look at what arrived, then give up
  }
}

base::Result<Sftp::Reply> Sftp::Ask(const base::Context& ctx, uint8_t type, std::string_view body) {
  auto id = Send(type, body);
  if (!id.ok()) return id.error();
  return Await(ctx, *id);
}

base::Error Sftp::EmptyFolder(const base::Context& ctx, const std::string& folder) {
  return Walk(ctx, folder, 0);
}

base::Error Sftp::Walk(const base::Context& ctx, const std::string& folder, int depth) {
  if (depth > kMaxDepth) return base::Errorf("sftp %s: folders nested too deep", folder);
  auto opened = Ask(ctx, kOpenDir, Encoded(folder));
  if (!opened.ok()) return opened.error();
  if (opened->Type != kHandle) return StatusError(opened->Type, opened->Body, folder);
  std::string handle;
  {
    Reader r(opened->Body);
    handle = std::string(r.String());
    if (r.Bad()) return base::Errorf("sftp %s: malformed handle", folder);
  }
  std::string by_handle;
  PutString(by_handle, handle);

  std::vector<Entry> entries;
  base::Error failed;
  for (;;) {
    auto names = Ask(ctx, kReadDir, by_handle);
    if (!names.ok()) return names.error();
    if (names->Type != kName) {
      failed = StatusError(names->Type, names->Body, folder, true);
      break;
    }
    Reader r(names->Body);
    uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && !r.Bad(); ++i) {
      Entry e;
      e.Name = std::string(r.String());
      (void)r.String();  // the long name, as ls would print it
      ReadAttributes(r, e);
      // The folder itself and its parent are listed too; a name with a slash is no entry of
      // this folder.
      if (!r.Bad() && e.Name != "." && e.Name != ".." && !e.Name.empty() &&
          e.Name.find('/') == std::string::npos) {
        entries.push_back(std::move(e));
      }
    }
    if (r.Bad()) {
      failed = base::Errorf("sftp %s: malformed listing", folder);
      break;
    }
  }
  auto closed = Ask(ctx, kClose, by_handle);
  if (failed) return failed;
  if (!closed.ok()) return closed.error();

  // Files first, all asked for before any answer is read: one round trip for the lot.
  std::vector<std::pair<uint32_t, const Entry*>> removals;
  for (const Entry& e : entries) {
    if (e.Folder) continue;
    auto rid = Send(kRemove, Encoded(folder + "/" + e.Name));
    if (!rid.ok()) return rid.error();
    removals.emplace_back(*rid, &e);
  }
  for (const auto& [rid, e] : removals) {
    auto r = Await(ctx, rid);
    if (!r.ok()) return r.error();
    // A name whose type the server didn't give may be a folder: tried as one below.
    if (base::Error err = StatusError(r->Type, r->Body, folder + "/" + e->Name); err && e->Known) {
      return err;
    }
  }
  for (const Entry& e : entries) {
    if (e.Known && !e.Folder) continue;
    std::string path = folder + "/" + e.Name;
    if (base::Error err = Walk(ctx, path, depth + 1)) {
      if (e.Known) return err;
      continue;  // neither a file nor a folder it could list: the removal's failure stands
    }
    auto r = Ask(ctx, kRmDir, Encoded(path));
    if (!r.ok()) return r.error();
    if (base::Error err = StatusError(r->Type, r->Body, path)) return err;
  }
  return {};
}

}  // namespace vexo::remote::detail
