// printf-style formatting with the verbs used in messages: %s %d %q %v %w %x %f and %%.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/error.h"

namespace vexo::base {

/// One argument of Format, type-erased. Holds a view of text arguments: it lives only for the
/// duration of the Format call.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool, kError };

  FormatArg(std::string_view s) : kind_(Kind::kText), text_(s) {}      // NOLINT
  FormatArg(const std::string& s) : kind_(Kind::kText), text_(s) {}    // NOLINT
  FormatArg(const char* s) : kind_(Kind::kText), text_(s ? s : "") {}  // NOLINT
  /// Another text type that views as a std::string_view, and may also convert to a std::string.
  template <class T>
  requires(std::is_convertible_v<const T&, std::string_view> &&
           !std::is_convertible_v<const T&, const char*>) FormatArg(const T& s)  // NOLINT
      : kind_(Kind::kText), text_(static_cast<std::string_view>(s)) {}
  FormatArg(bool b) : kind_(Kind::kBool), u_(b) {}    // NOLINT
  FormatArg(char c) : kind_(Kind::kSigned), i_(c) {}  // NOLINT
  template <std::signed_integral T>
  FormatArg(T v) : kind_(Kind::kSigned), i_(v) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T v) : kind_(Kind::kUnsigned), u_(v) {}  // NOLINT
  FormatArg(double v) : kind_(Kind::kFloat), f_(v) {}                                 // NOLINT
  FormatArg(const Error& e) : kind_(Kind::kError), text_(e.message()), err_(&e) {}    // NOLINT
  /// Durations print in the compact form of FormatDuration.
  template <class R, class P>
  FormatArg(std::chrono::duration<R, P> d)  // NOLINT
      : kind_(Kind::kText),
        owned_(FormatDurationNs(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count())),
        text_(owned_) {}
  FormatArg(const FormatArg& o) = delete;
  FormatArg& operator=(const FormatArg&) = delete;

  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  const Error* error() const { return err_; }

  static std::string FormatDurationNs(int64_t ns);

 private:
  Kind kind_;
  std::string owned_;
  std::string_view text_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  const Error* err_ = nullptr;
};

namespace detail {
std::string FormatImpl(std::string_view format, std::initializer_list<const FormatArg*> args,
                       Error* wrapped);
template <class... Args>
std::string FormatPack(std::string_view format, Error* wrapped, const Args&... args) {
  // Each FormatArg lives until the end of this full expression.
  return [&](std::initializer_list<const FormatArg*> list) {
    return FormatImpl(format, list, wrapped);
  }({&static_cast<const FormatArg&>(FormatArg(args))...});
}
}  // namespace detail

/// Formats with the verbs %s (text, numbers, error messages), %d (integers), %q (QuoteBounded of
/// a text), %v (any value in its plain form), %w (an error's message), %x and %X (hexadecimal), %f
/// (with an optional precision, as %.1f), %% (a percent sign). A width and the flags "-" and "0"
/// are accepted before a verb. A verb without an argument prints "%!v(MISSING)"; extra arguments
/// are ignored.
template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return detail::FormatPack(format, nullptr, args...);
}

/// An error whose message is Format of the arguments; the error given to %w is its cause.
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  Error cause;
  std::string message = detail::FormatPack(format, &cause, args...);
  return cause ? Error::Wrap(std::move(message), std::move(cause)) : Error::New(std::move(message));
}

/// The text in double quotes with Go's escapes: \a \b \f \n \r \t \v \\ \", \xNN for control
/// bytes and bytes that are not UTF-8, \uNNNN for other unprintable characters.
std::string Quote(std::string_view text);

/// Quote of a text as a message names it: a text of more than 200 characters is shown by its
/// first 150 and last 50 around "…", followed by its size ("abc…xyz" (1048576 bytes)), so that
/// no message repeats a caller's long value whole. A byte that is not part of valid UTF-8 counts
/// as one character.
std::string QuoteBounded(std::string_view text);

/// The same shortening without the quotes, for a message whose text shows a caller's value as it
/// stands (a path): "abc…xyz (1048576 bytes)"; a text of at most 200 characters is unchanged.
std::string Bounded(std::string_view text);

/// The compact duration form of messages: "0s", "120ms", "1.5ms", "2.5s", "1m0s", "1h0m30s".
std::string FormatDuration(std::chrono::nanoseconds d);

/// A count and its noun: "1 file", "3 files" (the plural adds "s").
std::string Counted(int64_t n, std::string_view noun);

/// "; did you mean a, b?" for a non-empty list of names, else "".
std::string DidYouMean(const std::vector<std::string>& names);

}  // namespace vexo::base
