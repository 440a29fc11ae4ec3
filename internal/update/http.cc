#include "internal/update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "internal/base/format.h"

namespace vexo::update {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reason phrases of the statuses a release server is likely to send, for HTTP/2 answers
// that carry none.
std::string ReasonPhrase(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct Transfer {
  const base::Context* ctx;
  int64_t largest;
  std::string body;
  bool too_large = false;
  std::string status_line;  // of the last answer (after redirects)
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Keep one byte more than allowed, so that a longer body is told from one of the exact size.
  int64_t room = t->largest + 1 - static_cast<int64_t>(t->body.size());
  if (static_cast<int64_t>(len) > room) {
    t->body.append(data, static_cast<size_t>(room > 0 ? room : 0));
    t->too_large = true;
    return 0;  // stops the transfer
  }
  t->body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->status_line = std::string(line);
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// "404 Not Found" from the status line, or the code and the usual phrase.
std::string StatusText(long code, const std::string& status_line) {
  // "HTTP/1.1 404 Not Found": the phrase is what follows the code.
  size_t sp = status_line.find(' ');
  if (sp != std::string::npos) {
    size_t sp2 = status_line.find(' ', sp + 1);
    if (sp2 != std::string::npos && sp2 + 1 < status_line.size()) {
      return base::Format("%d %s", static_cast<int64_t>(code), status_line.substr(sp2 + 1));
    }
  }
  std::string phrase = ReasonPhrase(code);
  return phrase.empty() ? base::Format("%d", static_cast<int64_t>(code))
                        : base::Format("%d %s", static_cast<int64_t>(code), phrase);
}

}  // namespace

base::Result<std::string> CurlTransport::Get(const base::Context& ctx, const std::string& url,
                                             int64_t largest) {
  GlobalInit();
  if (ctx.Done()) return ctx.Err();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return base::Error::New("can't start an HTTP request");
  Transfer t{&ctx, largest, {}, false, {}};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "vexo");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Only the web: a redirect must not reach a local file or another protocol.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  long timeout_ms = static_cast<long>(limits_.whole.count());
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
    if (left.count() < timeout_ms) timeout_ms = std::max<long>(1, static_cast<long>(left.count()));
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // A server that doesn't answer must not hold the caller for the whole limit.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min(timeout_ms, static_cast<long>(limits_.connect.count())));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(limits_.silence.count())));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = curl_easy_perform(h);
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (static_cast<int64_t>(t.body.size()) > largest) t.too_large = true;
  if (t.too_large) {
    // Only a 200 answer's body counts; another status is reported as such.
    if (code != 200) return base::Errorf("%s: %s", url, StatusText(code, t.status_line));
    return base::Errorf("%s: larger than %d bytes", url, largest);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return ctx.Err();
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    // A failure once the answer had begun is a failure to read its body.
    if (code == 200 &&
        (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_OPERATION_TIMEDOUT)) {
      return base::Errorf("%s: %s", url, why);
    }
    return base::Errorf("Get %q: %s", url, why);
  }
  if (code != 200) return base::Errorf("%s: %s", url, StatusText(code, t.status_line));
  return std::move(t.body);
}

Transport& DefaultTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace vexo::update
