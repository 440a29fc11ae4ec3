// Frames of the worker connection: a 4-byte big-endian length, then that many bytes of JSON.
#pragma once

#include <cstdint>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/platform/net.h"

namespace vexo::worker {

/// The largest frame body a reader accepts (256 MiB).
inline constexpr uint32_t kMaxFrameBytes = 268435456;

/// Writes `v` as one frame: the length and the compact JSON body in one write.
base::Error WriteFrame(platform::TcpConn& conn, const base::json::Value& v);

/// Reads one frame and parses its body. A length above the limit fails with "frame of %d bytes
/// exceeds the %d-byte limit" without reading the body. Memory for the body grows with the bytes
/// received (1 MiB at a time), not with the length announced.
base::Result<base::json::Value> ReadFrame(platform::TcpConn& conn);

}  // namespace vexo::worker
