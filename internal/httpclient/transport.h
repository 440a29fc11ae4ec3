// The HTTP client (of the release check, the upgrade and the class library download): one GET at
// a time, bounded in time and in size, behind an interface that tests replace. The one place that
// speaks to libcurl.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::httpclient {

/// Fetches a document. Implementations are safe to share between threads.
class Transport {
 public:
  virtual ~Transport() = default;
  /// The body of a GET of `url`, bound to `ctx`, with the header User-Agent "vexo". Errors: the
  /// transfer's own failure as it stands (name look-up, connection, time limit, cancellation);
  /// "<url>: <code> <reason>" for a status other than 200; "<url>: larger than <largest> bytes"
  /// when the body is longer than `largest`.
  virtual base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                        int64_t largest) = 0;
};

/// The time limits of one exchange.
struct Limits {
  /// The whole exchange, body included.
  std::chrono::milliseconds Whole = std::chrono::minutes(5);
  /// Connecting, name look-up included.
  std::chrono::milliseconds Connect = std::chrono::seconds(10);
  /// Once connected, no byte received for this long ends the exchange (a server that accepts and
  /// never answers); whole seconds, at least 1.
  std::chrono::seconds Silence = std::chrono::seconds(30);
};

/// The libcurl client: the limits above (`timeout` for a whole exchange, 10 seconds to connect, 30
/// seconds without a byte), redirects followed (at most 10, over HTTP and HTTPS only), the
/// system's certificate store. libcurl is loaded at the first exchange; when it can't be, Get
/// fails with "can't load libcurl: " and the reason. Safe to share between threads: each Get has
/// a handle of its own.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::chrono::milliseconds timeout = std::chrono::minutes(5))
      : limits_{.Whole = timeout} {}
  explicit CurlTransport(const Limits& limits) : limits_(limits) {}
  base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                int64_t largest) override;

 private:
  Limits limits_;
};

/// The process's client: a CurlTransport with the 5-minute limit.
Transport& DefaultTransport();

}  // namespace vexo::httpclient
