// Shared helpers of this package's tests: signing keys, archives, a fake transport and a loopback
// HTTP server.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/httpclient/transport.h"
#include "internal/platform/net.h"

namespace vexo::update::testkit {

/// A fresh Ed25519 key pair.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key_);
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  /// The public key in standard Base64.
  std::string Public() const {
    unsigned char raw[32];
    size_t n = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_, raw, &n);
    return base::Base64Encode(std::string_view(reinterpret_cast<char*>(raw), n));
  }
  /// The signature of `data` in standard Base64.
  std::string Sign(std::string_view data) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(md);
    return base::Base64Encode(std::string_view(reinterpret_cast<char*>(sig), n));
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

/// One archive entry: its name, content, and whether it is a symbolic link (to `content`).
struct Entry {
  std::string Name;
  std::string Content;
  bool Symlink = false;
};

/// An archive in memory: gzip-compressed tar, or zip.
inline std::string MakeArchive(const std::vector<Entry>& entries, bool zip) {
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.Name.c_str());
    if (e.Symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.Content.c_str());
      archive_entry_set_size(entry, 0);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.Content.size()));
    }
    archive_entry_set_perm(entry, 0755);
    archive_write_header(a, entry);
    if (!e.Symlink) archive_write_data(a, e.Content.data(), e.Content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

/// A transport that answers from a map of addresses to bodies (404 for the others) and records
/// every address asked for. Safe to share between threads.
class FakeTransport : public httpclient::Transport {
 public:
  void Serve(const std::string& url, std::string body) {
    std::lock_guard lock(mu_);
    bodies_[url] = std::move(body);
  }
  base::Result<std::string> Get(const base::Context&, const std::string& url,
                                int64_t largest) override {
    std::lock_guard lock(mu_);
    asked_.push_back(url);
    auto it = bodies_.find(url);
    if (it == bodies_.end()) return base::Errorf("%s: 404 Not Found", url);
    if (static_cast<int64_t>(it->second.size()) > largest) {
      return base::Errorf("%s: larger than %d bytes", url, largest);
    }
    return it->second;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> asked_;
};

/// A small HTTP/1.1 server on the loopback interface: one canned answer per path (404 for the
/// others), one request per connection. Records the User-Agent of the last request.
class HttpServer {
 public:
  HttpServer() {
    auto l = platform::TcpListener::ListenLoopback();
    EXPECT_TRUE(l.ok());
    listener_ = std::move(*l);
    thread_ = std::thread([this] { Loop(); });
  }
  ~HttpServer() {
    listener_->Close();
    thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(listener_->port()) + path;
  }
  void Answer(const std::string& path, int status, const std::string& reason, std::string body) {
    std::lock_guard lock(mu_);
    answers_[path] = {status, reason, std::move(body)};
  }
  std::string UserAgent() const {
    std::lock_guard lock(mu_);
    return user_agent_;
  }

 private:
  struct Canned {
    int Status;
    std::string Reason, Body;
  };
  void Loop() {
    while (true) {
      auto conn = listener_->Accept();
      if (!conn.ok()) return;
      std::string head;
      char c;
      while (head.find("\r\n\r\n") == std::string::npos && !(*conn)->ReadFull(&c, 1)) head += c;
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find(' '));
      Canned answer{404, "Not Found", "no such file\n"};
      {
        std::lock_guard lock(mu_);
        size_t ua = head.find("User-Agent: ");
        if (ua != std::string::npos) {
          user_agent_ = head.substr(ua + 12, head.find("\r\n", ua) - ua - 12);
        }
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
      }
      std::string out = "HTTP/1.1 " + std::to_string(answer.Status) + " " + answer.Reason +
                        "\r\nContent-Length: " + std::to_string(answer.Body.size()) +
                        "\r\nConnection: close\r\n\r\n" + answer.Body;
      (void)(*conn)->WriteAll(out);
      (*conn)->Close();
    }
  }
  std::unique_ptr<platform::TcpListener> listener_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Canned> answers_;
  std::string user_agent_;
};

}  // namespace vexo::update::testkit
