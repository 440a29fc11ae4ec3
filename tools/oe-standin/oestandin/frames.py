"""Frames of the loopback connection: a 4-byte big-endian length, then that many bytes of JSON."""

import json
import struct

# The most a reader accepts; the stand-in never writes a longer frame.
MAX_FRAME = 268435456


class Closed(Exception):
    """The connection ended before a whole frame was read."""


def read_exact(sock, n):
    chunks, got = [], 0
    while got < n:
        chunk = sock.recv(min(n - got, 1 << 20))
        if not chunk:
            raise Closed()
        chunks.append(chunk)
        got += len(chunk)
    return b"".join(chunks)


def read_frame(sock):
    """The body bytes of the next frame."""
    (n,) = struct.unpack(">I", read_exact(sock, 4))
    if n > MAX_FRAME:
        raise ValueError("frame of %d bytes exceeds the %d-byte limit" % (n, MAX_FRAME))
    return read_exact(sock, n)


def encode(value, limit=None):
    """A frame for a JSON value; None when its body would be longer than the limit."""
    body = json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8", "replace")
    if len(body) > (MAX_FRAME if limit is None else limit):
        return None
    return struct.pack(">I", len(body)) + body


def write_frame(sock, value, limit=None):
    """Writes one frame in a single send. An answer too long for a frame becomes a fatal answer."""
    frame = encode(value, limit)
    if frame is None:
        size = len(json.dumps(value, ensure_ascii=False).encode("utf-8", "replace"))
        fallback = {"ok": False, "databases": value.get("databases", []) if isinstance(value, dict) else [],
                    "fatal": "the answer of %d bytes is longer than a frame may be (%d bytes)"
                             % (size, MAX_FRAME if limit is None else limit)}
        frame = encode(fallback)
    sock.sendall(frame)
