// The OpenSSH known_hosts file: host keys, their fingerprints, and which keys a host is known by.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::remote {

/// A public key in its SSH wire encoding (the bytes that known_hosts holds in Base64).
struct PublicKey {
  std::string Blob;

  /// The key's algorithm name, the first text of the wire encoding ("ssh-ed25519"); empty when
  /// the encoding is too short to hold one.
  std::string Algorithm() const;
  /// "SHA256:" and the Base64 (no padding) of the SHA-256 digest of the wire encoding: the form
  /// OpenSSH prints.
  std::string Fingerprint() const;
  /// The wire encoding in Base64 with padding.
  std::string Base64() const;

  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

/// The name a host goes by in known_hosts: the host alone for port 22, else "[host]:port".
std::string KnownHostsName(std::string_view host, int port);

/// The known_hosts line that trusts `key` for `name`: the name, the algorithm and the Base64 of
/// the key, separated by one blank, without a line end.
std::string KnownHostsLine(std::string_view name, const PublicKey& key);

/// The host-key algorithms to ask a host for so that it offers a key known_hosts holds: the
/// algorithm of each known key in order, once each, an "ssh-rsa" key standing for
/// "rsa-sha2-512", "rsa-sha2-256" and "ssh-rsa".
std::vector<std::string> PreferredAlgorithms(const std::vector<PublicKey>& known);

/// The lines of one known_hosts file, read once. A plain value, safe to share once read.
class KnownHosts {
 public:
  /// Reads the file. A file that doesn't exist knows no host; any other failure to read it fails
  /// with "%s: %w" (the path, the cause). A line that isn't "[marker] patterns type base64-key
  /// [comment]" is skipped, as OpenSSH skips it, and logged as a warning.
  static base::Result<KnownHosts> Read(const std::string& path);
  /// The same from text, without logging; `path` only names the file in warnings.
  static base::Result<KnownHosts> Parse(const std::string& path, std::string_view text);

  /// One text per skipped line: "%s: line %d: %s" (the path, the line's number, why).
  const std::vector<std::string>& Warnings() const { return warnings_; }

  /// The keys known for any of `names` (known_hosts names such as "host" or "[10.0.0.1]:2222"),
  /// in file order, once each. Revoked and certificate-authority lines are left out.
  std::vector<PublicKey> KeysFor(const std::vector<std::string>& names) const;

  enum class Verdict {
    kKnown,     // a line for one of the names holds the key
    kUnknown,   // no line is for any of the names
    kMismatch,  // lines for the names hold other keys only
  };
  /// How the file judges `key` offered by a host that goes by `names`. A key that a "@revoked"
  /// line holds fails with "host key %s is revoked in %s" (fingerprint, path).
  base::Result<Verdict> Check(const std::vector<std::string>& names, const PublicKey& key) const;

 private:
  struct Line {
    enum class Marker { kNone, kRevoked, kCertAuthority };
    Line::Marker Marker = Marker::kNone;
    std::string Patterns;
    PublicKey Key;
  };
  bool Matches(const Line& line, const std::vector<std::string>& names) const;
  std::string path_;
  std::vector<Line> lines_;
  std::vector<std::string> warnings_;
};

/// Whether `name` matches the known_hosts host field `patterns`: comma-separated patterns with
/// "*" and "?", a leading "!" negating one (a negated match excludes the name), or one hashed
/// entry "|1|salt|hash" (HMAC-SHA1 of the name). Names compare without regard to ASCII case.
bool MatchHostPatterns(std::string_view patterns, std::string_view name);

/// Appends `line` and "\n" to the known_hosts file at `path`, creating its folder (and parents,
/// rights 0700) and the file (rights 0600) when missing. Nothing checks whether the line is
/// there already.
base::Error AppendKnownHostsLine(const std::string& path, std::string_view line);

}  // namespace vexo::remote
