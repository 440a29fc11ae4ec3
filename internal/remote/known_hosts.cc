/*
 * Reads OpenSSH known_hosts text into lines of marker, host patterns and key, and judges a host's
 * offered key as known, unknown, mismatched or revoked. Parse splits each line into fields,
 * decodes the key and passes over bad lines with a numbered warning; Read adds the file access and
 * logs those warnings. KeysFor and Check walk the kept lines in file order, matching each line's
 * host field through MatchHostPatterns, which uses either the glob matcher or the salted HMAC
 * check. The remaining helpers read a key's name and fingerprint from its wire encoding and build
 * and append a line for a key.
 */
#include "internal/remote/known_hosts.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/sha256.h"
#include "internal/base/strings.h"
#include "internal/platform/file_io.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::remote {
namespace {

// Glob match of the whole text with "*" (any run) and "?" (any one character).
bool Glob(std::string_view pattern, std::string_view text) {
  // star holds the last "*" seen and mark the text position it was last tried at; on a mismatch
  // the star takes one more character and matching resumes after it. For "*.b" against "a.a.b" the
  // first "." tried fails the "b", so the star grows to "a.a" and the last ".b" matches.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A hashed host field "|1|salt|hash": HMAC-SHA1 of the name keyed with the salt.
bool MatchHashed(std::string_view field, std::string_view name) {
  // The caller has checked the "|1|" prefix already; rest is "salt|hash", split at its first bar.
  std::string_view rest = field.substr(3);
  size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto salt = base::Base64Decode(rest.substr(0, bar));
  auto hash = base::Base64Decode(rest.substr(bar + 1));
  // A half that doesn't decode makes the entry match nothing, not fail the read.
  if (!salt.ok() || !hash.ok()) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The name is hashed as given, before any lowering, so a hashed entry compares with case.
  if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
           reinterpret_cast<const unsigned char*>(name.data()), name.size(), out,
           &len) == nullptr) {
    return false;
  }
  // The decoded hash must have the digest's length, 20 bytes for SHA-1, before the bytes are
  // compared.
  return len == hash->size() && std::memcmp(out, hash->data(), len) == 0;
}

// Splits on runs of blanks and tabs, so no field is ever empty; Parse relies on that to read
// f[0][0].
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The caller must ensure at least four bytes.
uint32_t BigEndian32(std::string_view b) {
  return (uint32_t(uint8_t(b[0])) << 24) | (uint32_t(uint8_t(b[1])) << 16) |
         (uint32_t(uint8_t(b[2])) << 8) | uint32_t(uint8_t(b[3]));
}

// Whether a line's declared key type names the type of its key: the same name, or for an RSA key
// one of the names of its signature algorithms, which OpenSSH takes for the same type.
bool SameKeyType(std::string_view declared, std::string_view algorithm) {
  if (declared == algorithm) return true;
  if (algorithm == "ssh-rsa") return declared == "rsa-sha2-256" || declared == "rsa-sha2-512";
  if (algorithm == "ssh-rsa-cert-v01@openssh.com") {
    return declared == "rsa-sha2-256-cert-v01@openssh.com" ||
           declared == "rsa-sha2-512-cert-v01@openssh.com";
  }
  return false;
}

}  // namespace

std::string PublicKey::Algorithm() const {
  // The encoding opens with a four-byte length and that many bytes of name: a length of 11 gives
  // "ssh-ed25519". Comparing against size - 4, which can't underflow after the first check,
  // rejects a length running past the blob.
  if (Blob.size() < 4) return "";
  uint32_t n = BigEndian32(Blob);
  if (n > Blob.size() - 4) return "";
  return Blob.substr(4, n);
}

std::string PublicKey::Fingerprint() const {
  auto digest = base::Sha256(Blob);
  std::string b64 =
      base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

std::string PublicKey::Base64() const { return base::Base64Encode(Blob); }

std::string KnownHostsName(std::string_view host, int port) {
  // Port 0 counts as unset and gives the bare host, as port 22 does.
  if (port == 22 || port == 0) return std::string(host);
  return base::Format("[%s]:%d", host, port);
}

std::string KnownHostsLine(std::string_view name, const PublicKey& key) {
  return std::string(name) + " " + key.Algorithm() + " " + key.Base64();
}

std::vector<std::string> PreferredAlgorithms(const std::vector<PublicKey>& known) {
  std::vector<std::string> out;
  // Adds each name once, in first-seen order, and skips the empty name of an encoding too short to
  // hold one.
  auto add = [&](const std::string& a) {
    if (!a.empty() && std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  for (const auto& key : known) {
    std::string algo = key.Algorithm();
    // The SHA-2 signature names go before "ssh-rsa", so they come first in the list.
    if (algo == "ssh-rsa") {
      add("rsa-sha2-512");
      add("rsa-sha2-256");
    }
    add(algo);
  }
  return out;
}

bool MatchHostPatterns(std::string_view patterns, std::string_view name) {
  // A hashed field is one entry as a whole, with no comma list or negation.
  if (patterns.substr(0, 3) == "|1|") return MatchHashed(patterns, name);
  std::string lname = base::Lower(name);
  bool matched = false;
  size_t start = 0;
  // Using <= lets a field ending in a comma yield its final empty piece, which is ignored; the
  // break below ends the loop.
  while (start <= patterns.size()) {
    size_t comma = patterns.find(',', start);
    std::string_view p = patterns.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    bool negated = !p.empty() && p[0] == '!';
    if (negated) p.remove_prefix(1);
    if (!p.empty() && Glob(base::Lower(p), lname)) {
      // A negated match wins at once wherever it stands: "*,!s" and "!s,*" both reject "s". A
      // negated pattern alone never sets matched, so "!x" matches no name.
      if (negated) return false;
      matched = true;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return matched;
}

base::Result<KnownHosts> KnownHosts::Read(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text.ok()) {
    // A missing file parses as empty text: no lines, no warnings.
    if (text.error().Is(platform::ErrNotExist())) return Parse(path, "");
    return base::Errorf("%s: %w", path, text.error());
  }
  auto kh = Parse(path, *text);
  if (kh.ok()) {
    // Warnings are logged only here, so Parse stays silent for its callers.
    for (const auto& w : kh->Warnings()) base::log::Warn("known_hosts line skipped", {{"why", w}});
  }
  return kh;
}

base::Result<KnownHosts> KnownHosts::Parse(const std::string& path, std::string_view text) {
  KnownHosts kh;
  kh.path_ = path;
  int number = 0;
  size_t start = 0;
  // As OpenSSH does, a line that can't be read is passed over: one bad line (a hand edit, a
  // tool's format) must not cut off every host the others hold.
  auto skip = [&](const std::string& why) {
    // number counts every line, blank and comment ones too, so a warning names the file's own
    // line.
    kh.warnings_.push_back(base::Format("%s: line %d: %s", path, number, why));
  };
  // A text without a final newline still yields its last line; a final newline adds no empty one,
  // since start then equals the size.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // Strips a CR so that CRLF text reads like LF text.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f = Fields(line);
    // Fields are never empty, so f[0][0] exists; a line is a comment only when its first field
    // starts with "#".
    if (f.empty() || f[0][0] == '#') continue;
    Line l;
    if (f[0][0] == '@') {
      if (f[0] == "@revoked") {
        l.Marker = Line::Marker::kRevoked;
      } else if (f[0] == "@cert-authority") {
        l.Marker = Line::Marker::kCertAuthority;
      } else {
        skip(base::Format("unknown marker %q", f[0]));
        continue;
      }
      // With the marker gone, f holds patterns, type, key and any further fields, which are
      // ignored.
      f.erase(f.begin());
    }
    if (f.size() < 3) {
      skip("missing key");
      continue;
    }
    auto blob = base::Base64Decode(f[2]);
    if (!blob.ok()) {
      skip(blob.error().message());
      continue;
    }
    l.Patterns = std::string(f[0]);
    l.Key.Blob = std::move(*blob);
    // Checked before the type so that a blob too short to name one, such as "AA==" decoding to one
    // byte, is reported as malformed.
    if (l.Key.Algorithm().empty()) {
      skip("malformed key");
      continue;
    }
    // The type the line declares must be the key's own, as OpenSSH requires of a line.
    if (!SameKeyType(f[1], l.Key.Algorithm())) {
      skip(base::Format("the key type %q isn't the key's own (%s)", f[1], l.Key.Algorithm()));
      continue;
    }
    kh.lines_.push_back(std::move(l));
  }
  return kh;
}

// Empty names are skipped, so a caller may pass "" for a name it lacks.
bool KnownHosts::Matches(const Line& line, const std::vector<std::string>& names) const {
  for (const auto& name : names) {
    if (!name.empty() && MatchHostPatterns(line.Patterns, name)) return true;
  }
  return false;
}

std::vector<PublicKey> KnownHosts::KeysFor(const std::vector<std::string>& names) const {
  std::vector<PublicKey> out;
  for (const auto& line : lines_) {
    // Marked lines never count as host keys; revoked ones are handled by Check.
    if (line.Marker != Line::Marker::kNone || !Matches(line, names)) continue;
    // A key held on several lines appears once, at its first place.
    if (std::find(out.begin(), out.end(), line.Key) == out.end()) out.push_back(line.Key);
  }
  return out;
}

base::Result<KnownHosts::Verdict> KnownHosts::Check(const std::vector<std::string>& names,
                                                    const PublicKey& key) const {
  // A revoked key is refused whatever host its line names.
  for (const auto& line : lines_) {
    // This scan comes before KeysFor, so a key that also sits on a plain line for the host is
    // still refused.
    if (line.Marker == Line::Marker::kRevoked && line.Key == key) {
      return base::Errorf("host key %s is revoked in %s", key.Fingerprint(), path_);
    }
  }
  std::vector<PublicKey> known = KeysFor(names);
  if (known.empty()) return Verdict::kUnknown;
  if (std::find(known.begin(), known.end(), key) != known.end()) return Verdict::kKnown;
  return Verdict::kMismatch;
}

base::Error AppendKnownHostsLine(const std::string& path, std::string_view line) {
  std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  if (!dir.empty()) {
    if (base::Error err = platform::MakeDirs(dir, 0700)) return err;
  }
  std::string text(line);
  text += "\n";
  return platform::AppendFile(path, text, 0600);
}

}  // namespace vexo::remote
