// SHA-256 of bytes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vexo::base {

/// The SHA-256 digest of `data`.
std::array<uint8_t, 32> Sha256(std::string_view data);

/// The SHA-256 digest of `data` in lower-case hexadecimal (64 digits).
std::string Sha256Hex(std::string_view data);

/// The SHA-256 digest of bytes given piece by piece, for content too large to hold at once.
/// Not safe to share between threads.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  /// Adds the next piece.
  void Add(std::string_view data);

  /// The digest of every piece added, as Sha256Hex gives it. Ends the stream: call it once, last.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexo::base
