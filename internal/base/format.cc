/*
 * Formats messages by walking the format string once: FormatImpl copies the plain text and turns
 * each directive into a piece through Plain, Hex, Quote or QuoteBounded, then pads it with
 * AppendPadded. Arguments are taken in order, one for each directive other than %%. A %w directive
 * may hand its error back through the wrapped pointer, which lets Errorf keep that error as the
 * cause. QuoteBounded and Bounded share BoundedCut to shorten long values to their two ends plus a
 * byte count.
 */
#include "internal/base/format.h"

#include <cctype>
#include <cstdio>

#include "internal/base/utf8.h"

namespace vexo::base {
namespace {

// A width of zero or less means no padding, and a piece already that wide is written unchanged.
// The left flag wins over zero, and zeros go after a leading minus, so "-7" at width 4 becomes
// "-007".
void AppendPadded(std::string& out, std::string_view s, int width, bool left, bool zero) {
  size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  if (s.size() >= w) {
    out.append(s);
    return;
  }
  size_t pad = w - s.size();
  if (left) {
    out.append(s);
    out.append(pad, ' ');
  } else if (zero && !s.empty() && s[0] == '-') {
    out.push_back('-');
    out.append(pad, '0');
    out.append(s.substr(1));
  } else {
    out.append(pad, zero ? '0' : ' ');
    out.append(s);
  }
}

// Floats use %g, so 2.5 prints as "2.5"; booleans come from the unsigned slot.
std::string Plain(const FormatArg& a) {
  switch (a.kind()) {
    case FormatArg::Kind::kText:
    case FormatArg::Kind::kError:
      return std::string(a.text());
    case FormatArg::Kind::kSigned:
      return std::to_string(a.int_value());
    case FormatArg::Kind::kUnsigned:
      return std::to_string(a.uint_value());
    case FormatArg::Kind::kBool:
      return a.uint_value() ? "true" : "false";
    case FormatArg::Kind::kFloat: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g", a.float_value());
      return buf;
    }
  }
  return {};
}

std::string Hex(const FormatArg& a) {
  char buf[32];
  switch (a.kind()) {
    case FormatArg::Kind::kSigned:
      if (a.int_value() < 0) {
        // Negating v + 1 and adding one back after the cast keeps the most negative int64 in
        // range: -255 becomes 254 + 1 = 255 and prints as "-ff".
        std::snprintf(buf, sizeof buf, "-%llx",
                      static_cast<unsigned long long>(-(a.int_value() + 1)) + 1ULL);
      } else {
        std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.int_value()));
      }
      return buf;
    case FormatArg::Kind::kUnsigned:
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(a.uint_value()));
      return buf;
    // Other kinds are written from their text view, two lowercase digits per byte, high half
    // first.
    default: {
      static const char* kDigits = "0123456789abcdef";
      std::string out;
      for (unsigned char c : a.text()) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
      }
      return out;
    }
  }
}

}  // namespace

namespace detail {

std::string FormatImpl(std::string_view format, std::initializer_list<const FormatArg*> args,
                       Error* wrapped) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // The text up to the next directive goes in at once; a "%" that ends the format is text.
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos || pct + 1 == format.size()) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct;
    size_t j = i + 1;
    bool left = false, zero = false;
    // Flags may come in any order and may repeat. A "." with no digits after it, as in "%.f", sets
    // the precision to zero.
    for (; j < format.size() && (format[j] == '-' || format[j] == '0'); ++j) {
      (format[j] == '-' ? left : zero) = true;
    }
    int width = 0, precision = -1;
    for (; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
      width = width * 10 + (format[j] - '0');
    }
    if (j < format.size() && format[j] == '.') {
      precision = 0;
      for (++j; j < format.size() && format[j] >= '0' && format[j] <= '9'; ++j) {
        precision = precision * 10 + (format[j] - '0');
      }
    }
    // A directive cut short by the end of the format, such as "%5", is copied as text and takes no
    // argument.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    char verb = format[j];
    i = j;
    // %% takes no argument and ignores any width.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& a = **next++;
    std::string piece;
    switch (verb) {
      case 'q':
        // Texts and errors are bounded so that a long value never shows whole; other kinds are
        // quoted from their plain form.
        piece = a.kind() == FormatArg::Kind::kText || a.kind() == FormatArg::Kind::kError
                    ? QuoteBounded(a.text())
                    : Quote(Plain(a));
        break;
      case 'x':
        piece = Hex(a);
        break;
      case 'X':
        piece = Hex(a);
        for (char& ch : piece) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        break;
      case 'f':
        if (a.kind() == FormatArg::Kind::kFloat) {
          char buf[64];
          // The precision defaults to six places. A non-float argument ignores it and prints in
          // its plain form.
          std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, a.float_value());
          piece = buf;
        } else {
          piece = Plain(a);
        }
        break;
      case 'w':
        // Only the first %w error is kept, since later ones find *wrapped already set. Format
        // passes no pointer at all.
        if (wrapped && a.error() && !*wrapped) *wrapped = *a.error();
        piece = Plain(a);
        break;
      default:  // s, d, v and anything else print the plain form
        piece = Plain(a);
        if (verb == 's' && precision >= 0 && piece.size() > static_cast<size_t>(precision)) {
          piece.resize(static_cast<size_t>(precision));
        }
        break;
    }
    // Zero padding applies to numbers only; %s and %q pad with spaces.
    AppendPadded(out, piece, width, left, zero && verb != 's' && verb != 'q');
  }
  return out;
}

}  // namespace detail

std::string Quote(std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\a':
          out += "\\a";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        case '\v':
          out += "\\v";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '"':
          out += "\\\"";
          continue;
        default:
          break;
      }
      // Any other control byte and DEL become \xNN, so byte 0 gives \x00.
      if (c < 0x20 || c == 0x7f) {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    auto [rune, size] = DecodeRune(s.substr(i));
    // An invalid sequence escapes only its first byte and moves on by one, so the bytes after it
    // are tried again on their own.
    if (rune < 0) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
      ++i;
      continue;
    }
    if (IsPrintableRune(rune)) {
      out.append(s.substr(i, size));
    } else if (rune < 0x10000) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(rune >> shift) & 15]);
    } else {
      out += "\\U";
      for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(rune >> shift) & 15]);
    }
    i += size;
  }
  out.push_back('"');
  return out;
}

namespace {

// Where a long text is cut for a message: the end of its first 150 characters and the start of
// its last 50; equal when the text has at most 200.
std::pair<size_t, size_t> BoundedCut(std::string_view s) {
  constexpr size_t kHead = 150, kTail = 50;
  size_t head = 0;
  for (size_t n = 0; head < s.size() && n < kHead; ++n) head += DecodeRune(s.substr(head)).second;
  // The tail is found from the end, so that a long text isn't read through: each character is a
  // byte and the continuation bytes before it, at most three.
  size_t tail = s.size();
  // The tail never passes head, so for a text of at most 200 characters the two meet. With 201
  // ASCII bytes, head is 150 and tail 151, and the byte at 150 is dropped.
  for (size_t n = 0; tail > head && n < kTail; ++n) {
    --tail;
    for (int more = 0;
         more < 3 && tail > head && (static_cast<unsigned char>(s[tail]) & 0xc0) == 0x80; ++more) {
      --tail;
    }
  }
  return {head, tail};
}

std::string SizeNote(std::string_view s) { return " (" + std::to_string(s.size()) + " bytes)"; }

}  // namespace

std::string QuoteBounded(std::string_view s) {
  auto [head, tail] = BoundedCut(s);
  // An equal cut drops nothing, so the whole text is quoted.
  if (tail == head) return Quote(s);
  std::string out = Quote(s.substr(0, head));
  // Dropping the head's closing quote and the tail's opening quote leaves a single pair of quotes
  // around both ends and the ellipsis; the size note follows outside them.
  out.pop_back();
  out += "…";
  out += std::string_view(Quote(s.substr(tail))).substr(1);
  return out + SizeNote(s);
}

std::string Bounded(std::string_view s) {
  auto [head, tail] = BoundedCut(s);
  if (tail == head) return std::string(s);
  return std::string(s.substr(0, head)) + "…" + std::string(s.substr(tail)) + SizeNote(s);
}

// Go's time.Duration.String.
std::string FormatArg::FormatDurationNs(int64_t ns) {
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  uint64_t u = neg ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  // Writes v/10^prec with its significant fraction digits.
  auto frac = [](uint64_t v, int prec) {
    std::string digits;
    bool print = false;
    // Digits are read from the lowest place up and kept only from the first non-zero one, which
    // drops trailing zeros: frac(1500000, 6) keeps "5" and gives "1.5".
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    std::string head = std::to_string(v);
    return print ? head + "." + digits : head;
  };
  std::string out;
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out = std::to_string(u) + "ns";
    } else if (u < 1000000ULL) {
      out = frac(u, 3) + "\xc2\xb5s";
    } else {
      out = frac(u, 6) + "ms";
    }
  } else {
    uint64_t secs = u / 1000000000ULL;
    uint64_t rest = u % 1000000000ULL;
    // Whole seconds modulo 60 plus the sub-second rest are written with nine fraction places. For
    // 3630s, secs is 3630 and the seconds part is "30s"; mins is 60, giving "0m"; hours is 1,
    // giving "1h0m30s".
    std::string s = frac(secs % 60 * 1000000000ULL + rest, 9) + "s";
    uint64_t mins = secs / 60;
    // Minutes show only when there are any, and hours only along with minutes, so 60s is "1m0s"
    // and 59s is "59s".
    if (mins > 0) {
      s = std::to_string(mins % 60) + "m" + s;
      uint64_t hours = mins / 60;
      if (hours > 0) s = std::to_string(hours) + "h" + s;
    }
    out = s;
  }
  return neg ? "-" + out : out;
}

std::string FormatDuration(std::chrono::nanoseconds d) {
  return FormatArg::FormatDurationNs(d.count());
}

std::string Counted(int64_t n, std::string_view noun) {
  // Every count other than exactly one takes the plural, zero included.
  return n == 1 ? "1 " + std::string(noun) : Format("%d %ss", n, noun);
}

std::string DidYouMean(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  std::string out = "; did you mean ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  out += "?";
  return out;
}

}  // namespace vexo::base
