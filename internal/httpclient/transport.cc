#include "internal/httpclient/transport.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <type_traits>

#include "internal/base/format.h"

namespace vexo::httpclient {
namespace {

// libcurl, loaded when the first exchange begins rather than with the executable: only the
// release check and the upgrade use it, and with the two dozen libraries it brings (TLS, LDAP,
// Kerberos, ...) it made up a good part of every start of the server.
struct Curl {
  CURLcode (*GlobalInit)(long flags);
  CURL* (*EasyInit)();
  CURLcode (*EasySetopt)(CURL* h, CURLoption option, ...);
  CURLcode (*EasyPerform)(CURL* h);
  CURLcode (*EasyGetinfo)(CURL* h, CURLINFO info, ...);
  void (*EasyCleanup)(CURL* h);
  const char* (*EasyStrerror)(CURLcode code);
};

// The library, loaded and initialised once for the process (never unloaded), or why it can't be.
base::Result<const Curl*> LoadCurl() {
  static std::once_flag once;
  static base::Result<const Curl*> loaded = base::Error::New("libcurl: not loaded");
  std::call_once(once, [] {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      loaded = base::Errorf("can't load libcurl: %s", std::string(why ? why : "libcurl.so.4"));
      return;
    }
    static Curl c;
    bool found = true;
    auto sym = [&](auto& fn, const char* name) {
      void* p = ::dlsym(lib, name);
      if (!p) found = false;
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
    };
    sym(c.GlobalInit, "curl_global_init");
    sym(c.EasyInit, "curl_easy_init");
    sym(c.EasySetopt, "curl_easy_setopt");
    sym(c.EasyPerform, "curl_easy_perform");
    sym(c.EasyGetinfo, "curl_easy_getinfo");
    sym(c.EasyCleanup, "curl_easy_cleanup");
    sym(c.EasyStrerror, "curl_easy_strerror");
    if (!found) {
      loaded = base::Error::New("can't load libcurl: a function is missing from libcurl.so.4");
      return;
    }
    c.GlobalInit(CURL_GLOBAL_DEFAULT);
    loaded = &c;
  });
  return loaded;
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
  const base::Context* Ctx;
  int64_t Largest;
  std::string Body;
  bool TooLarge = false;
  std::string StatusLine;  // of the last answer (after redirects)
};

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  // Keep one byte more than allowed, so that a longer body is told from one of the exact size.
  int64_t room = t->Largest + 1 - static_cast<int64_t>(t->Body.size());
  if (static_cast<int64_t>(len) > room) {
    t->Body.append(data, static_cast<size_t>(room > 0 ? room : 0));
    t->TooLarge = true;
    return 0;  // stops the transfer
  }
  t->Body.append(data, len);
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    t->StatusLine = std::string(line);
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->Ctx->Done() ? 1 : 0;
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
  auto lib = LoadCurl();
  if (!lib.ok()) return lib.error();
  const Curl& c = **lib;
  if (ctx.Done()) return ctx.Err();
  std::unique_ptr<CURL, void (*)(CURL*)> curl(c.EasyInit(), c.EasyCleanup);
  if (!curl) return base::Error::New("can't start an HTTP request");
  Transfer t{&ctx, largest, {}, false, {}};
  CURL* h = curl.get();
  c.EasySetopt(h, CURLOPT_URL, url.c_str());
  c.EasySetopt(h, CURLOPT_HTTPGET, 1L);
  c.EasySetopt(h, CURLOPT_USERAGENT, "vexo");
  c.EasySetopt(h, CURLOPT_NOSIGNAL, 1L);
  c.EasySetopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  c.EasySetopt(h, CURLOPT_MAXREDIRS, 10L);
  // Only the web: a redirect must not reach a local file or another protocol.
  c.EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  c.EasySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  long timeout_ms = static_cast<long>(limits_.Whole.count());
  if (auto deadline = ctx.Deadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now());
    if (left.count() < timeout_ms) timeout_ms = std::max<long>(1, static_cast<long>(left.count()));
  }
  c.EasySetopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  // A server that doesn't answer must not hold the caller for the whole limit.
  c.EasySetopt(h, CURLOPT_CONNECTTIMEOUT_MS,
               std::min(timeout_ms, static_cast<long>(limits_.Connect.count())));
  c.EasySetopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  c.EasySetopt(h, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(limits_.Silence.count())));
  c.EasySetopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  c.EasySetopt(h, CURLOPT_WRITEDATA, &t);
  c.EasySetopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  c.EasySetopt(h, CURLOPT_HEADERDATA, &t);
  c.EasySetopt(h, CURLOPT_NOPROGRESS, 0L);
  c.EasySetopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  c.EasySetopt(h, CURLOPT_XFERINFODATA, &t);
  char errbuf[CURL_ERROR_SIZE] = {0};
  c.EasySetopt(h, CURLOPT_ERRORBUFFER, errbuf);

  CURLcode rc = c.EasyPerform(h);
  long code = 0;
  c.EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &code);
  if (static_cast<int64_t>(t.Body.size()) > largest) t.TooLarge = true;
  if (t.TooLarge) {
    // Only a 200 answer's body counts; another status is reported as such.
    if (code != 200) return base::Errorf("%s: %s", url, StatusText(code, t.StatusLine));
    return base::Errorf("%s: larger than %d bytes", url, largest);
  }
  if (rc == CURLE_ABORTED_BY_CALLBACK && ctx.Done()) return ctx.Err();
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? errbuf : c.EasyStrerror(rc);
    // A failure once the answer had begun is a failure to read its body.
    if (code == 200 &&
        (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_OPERATION_TIMEDOUT)) {
      return base::Errorf("%s: %s", url, why);
    }
    return base::Errorf("Get %q: %s", url, why);
  }
  if (code != 200) return base::Errorf("%s: %s", url, StatusText(code, t.StatusLine));
  return std::move(t.Body);
}

Transport& DefaultTransport() {
  static CurlTransport transport;
  return transport;
}

}  // namespace vexo::httpclient
