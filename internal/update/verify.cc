/*
 * Checks that a release's checksum file was signed with Ed25519 by one of a list of Base64 keys,
 * and pulls a named file's digest out of that file. Verify decodes the signature once, then tries
 * each usable key in turn through OpenSSL. SumOf scans the text line by line and returns on the
 * first two-field line naming the file.
 */
#include "internal/update/verify.h"

#include <openssl/evp.h>

#include <memory>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace vexo::update {
namespace {

// These are the six ASCII white-space characters, tested directly so that no locale is involved.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// OpenSSL verifies Ed25519 only through the one-shot EVP_DigestVerify with no digest set, because
// the message is hashed inside the algorithm. Any setup failure counts as "not signed".
bool VerifyWith(const std::string& key, std::string_view message, const std::string& sig) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace

// The list is built once on first use and returned by reference, so every caller shares one
// instance.
const std::vector<std::string>& TrustedKeys() {
  // The release signing key of this deployment (its private half is kept off this repository).
  static const std::vector<std::string> keys = {"/HaMI17JUhe3Va4KfDnzF61ndHE5WyFJAmwjip679vY="};
  return keys;
}

base::Error Verify(std::string_view sums, std::string_view signature,
                   const std::vector<std::string>& keys) {
  // White space around the Base64 is trimmed, so a trailing newline in the .sig file is accepted.
  auto sig = base::Base64Decode(base::TrimSpace(signature));
  if (!sig.ok() || sig->size() != 64) {
    return base::Error::New("the SHA256SUMS signature is malformed");
  }
  for (const auto& k : keys) {
    auto key = base::Base64Decode(k);
    // A key that does not decode to exactly 32 bytes is skipped, so one bad entry does not block
    // the rest of the list.
    if (!key.ok() || key->size() != 32) continue;
    if (VerifyWith(*key, sums, *sig)) return {};
  }
  return base::Error::New("SHA256SUMS isn't signed by a trusted release key");
}

base::Result<std::array<uint8_t, 32>> SumOf(std::string_view sums, std::string_view name) {
  size_t start = 0;
  // Using <= lets a final line without "\n" be read; when `end` is npos the substring runs to the
  // end.
  while (start <= sums.size()) {
    size_t end = sums.find('\n', start);
    std::string_view line =
        sums.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A CRLF line end is accepted by dropping the '\r' first.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && IsSpace(line[i])) ++i;
      size_t j = i;
      while (j < line.size() && !IsSpace(line[j])) ++j;
      if (j > i) fields.push_back(line.substr(i, j - i));
      i = j;
    }
    // Lines with any other field count are ignored, so "digest name extra" never matches.
    if (fields.size() == 2) {
      std::string_view file = fields[1];
      if (!file.empty() && file[0] == '*') file.remove_prefix(1);
      if (file == name) {
        std::string_view hex = fields[0];
        std::array<uint8_t, 32> out{};
        // A matching line with a bad sum is an error at once, and later lines for the same name
        // are not tried.
        if (hex.size() != 64) return base::Errorf("SHA256SUMS: bad sum for %s", name);
        for (size_t i = 0; i < 32; ++i) {
          int hi = base::HexDigit(hex[2 * i]);
          int lo = base::HexDigit(hex[2 * i + 1]);
          if (hi < 0 || lo < 0) return base::Errorf("SHA256SUMS: bad sum for %s", name);
          out[i] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return out;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return base::Errorf("SHA256SUMS has no %s", name);
}

}  // namespace vexo::update
