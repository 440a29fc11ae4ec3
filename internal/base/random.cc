/*
 * Draws n bytes from RAND_bytes and writes each as two lower-case hex digits, high nibble first,
 * so 3 bytes give 6 characters.
 */
#include "internal/base/random.h"

#include <openssl/rand.h>

#include <vector>

namespace vexo::base {

Result<std::string> RandomHex(size_t n) {
  std::vector<unsigned char> bytes(n);
  // With zero bytes the call is skipped and the result is empty text.
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    return Error::New("the cryptographic random source failed");
  }
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace vexo::base
