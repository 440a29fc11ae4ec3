#include "internal/worker/frame.h"

#include <algorithm>

#include "internal/base/format.h"

namespace vexo::worker {

base::Error WriteFrame(platform::TcpConn& conn, const base::json::Value& v) {
  std::string body = base::json::Dump(v);
  std::string frame;
  frame.reserve(4 + body.size());
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    frame.push_back(static_cast<char>((n >> shift) & 0xff));
  frame += body;
  return conn.WriteAll(frame);
}

base::Result<base::json::Value> ReadFrame(platform::TcpConn& conn) {
  unsigned char head[4];
  if (base::Error err = conn.ReadFull(reinterpret_cast<char*>(head), 4)) return err;
  uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) | (uint32_t{head[2]} << 8) |
               uint32_t{head[3]};
  if (n > kMaxFrameBytes) {
    return base::Errorf("frame of %d bytes exceeds the %d-byte limit", n, kMaxFrameBytes);
  }
  // The body grows as its bytes arrive: a header alone (from any local process that connects
  // before the hello is checked) must not make this side hold the announced size.
  constexpr size_t kPiece = 1 << 20;
  std::string body;
  while (body.size() < n) {
    size_t have = body.size();
    size_t piece = std::min<size_t>(n - have, kPiece);
    body.resize(have + piece);
    if (base::Error err = conn.ReadFull(body.data() + have, piece)) return err;
  }
  return base::json::Parse(body);
}

}  // namespace vexo::worker
