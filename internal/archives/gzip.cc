/*
 * Compresses and expands gzip streams held wholly in memory through zlib; window bits of 15 + 16
 * select the gzip header and trailer both ways. Gzip ends in one deflate call into a buffer sized
 * in advance, while Gunzip inflates in 64 KiB chunks until the stream ends.
 */
#include "internal/archives/gzip.h"

#include <zlib.h>

#include "internal/base/format.h"

namespace vexo::archives {
namespace {

// zlib's window bits for a gzip header and trailer rather than a zlib one.
constexpr int kGzipWindow = 15 + 16;

}  // namespace

base::Result<std::string> Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Error::New("gzip: cannot start the compressor");
  }
  // deflateBound plus a margin leaves room for one Z_FINISH call to end the stream; otherwise rc
  // is not Z_STREAM_END and an error is returned.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return base::Errorf("gzip: compression failed (%d)", rc);
  return out;
}

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) {
    return base::Error::New("gzip: cannot start the reader");
  }
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  // Output may exceed one buffer. The loop stops at the stream's end, so bytes after it are not
  // read.
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      const std::string why =
          z.msg ? z.msg : (rc == Z_BUF_ERROR ? "unexpected end of data" : "bad data");
      inflateEnd(&z);
      return base::Errorf("gzip: %s", why);
    }
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

}  // namespace vexo::archives
