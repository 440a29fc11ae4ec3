// The HTTP client of the release check and the upgrade: one GET at a time, bounded in time and
// in size, behind an interface that tests replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "internal/base/context.h"
#include "internal/base/error.h"

namespace vexo::update {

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

/// The libcurl client: a limit of `timeout` for a whole exchange (body included), redirects
/// followed (at most 10, over HTTP and HTTPS only), the system's certificate store.
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(std::chrono::milliseconds timeout = std::chrono::minutes(5))
      : timeout_(timeout) {}
  base::Result<std::string> Get(const base::Context& ctx, const std::string& url,
                                int64_t largest) override;

 private:
  std::chrono::milliseconds timeout_;
};

/// The process's client: a CurlTransport with the 5-minute limit.
Transport& DefaultTransport();

}  // namespace vexo::update
