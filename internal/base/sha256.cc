/*
 * Computes SHA-256 through OpenSSL's EVP interface. It does so either in one EVP_Digest call or,
 * for Sha256Stream, with a context held in the private State, which keeps OpenSSL out of the
 * header. Both paths hex-encode the 32-byte digest with ToHex, high nibble first.
 */
#include "internal/base/sha256.h"

#include <openssl/evp.h>

namespace vexo::base {
namespace {

std::string ToHex(const uint8_t* bytes, size_t n) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  // len receives the digest size, which is 32 for SHA-256 and matches the array.
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

std::string Sha256Hex(std::string_view data) {
  const std::array<uint8_t, 32> digest = Sha256(data);
  return ToHex(digest.data(), digest.size());
}

struct Sha256Stream::State {
  // The unique_ptr frees the context with EVP_MD_CTX_free when the stream is destroyed.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> Ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  EVP_DigestInit_ex(state_->Ctx.get(), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::Add(std::string_view data) {
  EVP_DigestUpdate(state_->Ctx.get(), data.data(), data.size());
}

std::string Sha256Stream::Hex() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(state_->Ctx.get(), out.data(), &len);
  return ToHex(out.data(), out.size());
}

}  // namespace vexo::base
