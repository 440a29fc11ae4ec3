#include "internal/abl/lexer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "internal/base/strings.h"

namespace vexo::abl {

using base::EqualFold;
using base::TrimSpace;

namespace {

// Byte classes, looked up once per byte on the hot path.
enum : uint8_t { kOther = 0, kBlank = 1, kWordByte = 2 };

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kWordByte;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kWordByte;
  for (int c = '0'; c <= '9'; ++c) t[c] = kWordByte;
  for (unsigned char c : std::string_view("_-/\\.#$%&")) t[c] = kWordByte;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kWordByte;
  // A vertical tab is not white space (it lexes as punctuation); a line feed has its own rule.
  for (unsigned char c : std::string_view(" \t\f\r")) t[c] = kBlank;
  return t;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

bool IsWordByte(unsigned char c) { return kClasses[c] == kWordByte; }

// Whether t[j] carries on a word that reached it: a word byte that opens no comment ("/*" opens
// one wherever it stands outside a string, right after a word too).
bool GoesOn(std::string_view t, size_t j) {
  return IsWordByte(t[j]) && !(t[j] == '/' && j + 1 < t.size() && t[j + 1] == '*');
}

// Whether a directive line starts at `t` (which begins with "&"): the "&" and its name are not
// one of the five conditional words, which the preprocessor handles in the token stream.
bool IsDirective(std::string_view t) {
  size_t j = 1;
  while (j < t.size() && t[j] != '.' && GoesOn(t, j)) ++j;
  if (j == 1) return false;
  // Every conditional word starts with I, T or E after the "&".
  const char first = static_cast<char>(t[1] & ~0x20);
  if (first != 'I' && first != 'T' && first != 'E') return true;
  std::string_view name = t.substr(0, j);
  for (std::string_view conditional : {"&IF", "&THEN", "&ELSEIF", "&ELSE", "&ENDIF"}) {
    if (EqualFold(name, conditional)) return false;
  }
  return true;
}

class Lexer {
 public:
  Lexer(std::string_view text, bool comments, bool preprocessor, TokenList& out)
      : s_(text),
        comments_(comments),
        preprocessor_(preprocessor),
        out_(out),
        toks_(out.tokens()) {}

  /// Blanks every comment the run reads in `text`, a copy of the text being lexed.
  void BlankCommentsIn(std::string& text) { blanked_ = &text; }

  void Run(size_t start) {
    const size_t n = s_.size();
    size_t i = start;
    while (i < n) {
      const unsigned char c = s_[i];
      const uint8_t cls = kClasses[c];
      if (cls == kBlank) {
        space_ = true;
        ++i;
      } else if (c == '\n') {
        NewLine(i);
        space_ = true;
        ++i;
      } else if (cls == kWordByte && c != '.' && c != '/' && !(c == '&' && preprocessor_)) {
        i = Word(i);
      } else if (c == '/' && i + 1 < n && s_[i + 1] == '*') {
        i = BlockComment(i);
      } else if (c == '/' && i + 1 < n && s_[i + 1] == '/' &&
                 (i == start || s_[i - 1] == ' ' || s_[i - 1] == '\t' || s_[i - 1] == '\n')) {
        i = LineComment(i);
      } else if (c == '"' || c == '\'') {
        i = String(i);
      } else if (c == '{') {
        i = Brace(i);
      } else if (c == '&' && preprocessor_ && IsDirective(s_.substr(i))) {
        i = Directive(i);
      } else if (cls == kWordByte && c != '.') {
        i = Word(i);
      } else {
        Emit(Kind::kPunct, s_.substr(i, 1), line_, Col(i));
        ++i;
      }
    }
  }

 private:
  int Col(size_t at) const { return static_cast<int>(at - line_start_) + 1; }

  void NewLine(size_t lf) {
    ++line_;
    line_start_ = lf + 1;
  }

  void Emit(Kind kind, std::string_view text, int line, int col, std::string_view args = {}) {
    Token& t = toks_.emplace_back();
    t.Kind = kind;
    t.Text = TokenText(text.data(), text.size());
    t.Line = line;
    t.Col = col;
    t.Space = space_;
    t.Dropped = dropped_;
    if (!args.empty()) out_.SetArgs(toks_.size() - 1, TokenText(args.data(), args.size()));
    space_ = false;
    dropped_ = false;
  }

  // The longest run of word bytes up to a comment, trailing dots given back to be lexed as
  // punctuation.
  size_t Word(size_t i) {
    size_t j = i + 1;
    while (j < s_.size() && GoesOn(s_, j)) ++j;
    while (s_[j - 1] == '.') --j;  // stops at s_[i], which is not a dot
    Emit(Kind::kWord, s_.substr(i, j - i), line_, Col(i));
    return j;
  }

  // "/*" to the matching "*/", nesting counted; unterminated, to the end of the text.
  size_t BlockComment(size_t i) {
    const int line = line_;
    const int col = Col(i);
    const size_t j = SkipComment(i);
    if (comments_) Emit(Kind::kComment, s_.substr(i, j - i), line, col);
    Blank(i, j);
    space_ = true;
    return j;
  }

  // "//" to the end of the line, the line feed not included.
  size_t LineComment(size_t i) {
    size_t j = s_.find('\n', i);
    if (j == std::string_view::npos) j = s_.size();
    if (comments_) {
      size_t end = j;
      while (end > i && s_[end - 1] == '\r') --end;
      Emit(Kind::kComment, s_.substr(i, end - i), line_, Col(i));
    }
    Blank(i, j);
    space_ = true;
    return j;
  }

  size_t String(size_t i) {
    const int line = line_;
    const int col = Col(i);
    const size_t n = s_.size();
    const char quote = s_[i];
    // The content is a slice of the text unless a tilde escape changes it; only then is it
    // built in `content`.
    std::string content;
    bool built = false;
    size_t j = i + 1;
    bool closed = false;
    while (j < n) {
      // Copy the stretch up to the next byte that needs a look.
      size_t k = j;
      while (k < n && s_[k] != quote && s_[k] != '~' && s_[k] != '\n') ++k;
      if (built) content.append(s_.substr(j, k - j));
      j = k;
      if (j >= n) break;
      const char c = s_[j];
      if (c == quote) {
        closed = true;
        ++j;
        break;
      }
      if (c == '\n') {
        NewLine(j);
        if (built) content.push_back('\n');
        ++j;
      } else if (j + 1 < n) {  // a tilde: the next byte is taken literally
        if (!built) {
          content.assign(s_.substr(i + 1, j - (i + 1)));
          built = true;
        }
        if (s_[j + 1] == '\n') NewLine(j + 1);
        content.push_back(s_[j + 1]);
        j += 2;
      } else {  // a tilde as the last byte stays
        if (built) content.push_back('~');
        ++j;
      }
    }
    const size_t content_end = closed ? j - 1 : j;
    if (closed) j = SkipStringSuffix(j);
    if (built) {
      TokenText stored = out_.Store(content);
      Emit(Kind::kString, {}, line, col);
      toks_.back().Text = stored;
    } else {
      Emit(Kind::kString, s_.substr(i + 1, content_end - (i + 1)), line, col);
    }
    return j;
  }

  // A string attribute such as ":U" or ":L20" after a closing quote belongs to the string,
  // unless a word character other than the dot follows it.
  size_t SkipStringSuffix(size_t j) const {
    const size_t n = s_.size();
    if (j + 1 >= n || s_[j] != ':') return j;
    switch (s_[j + 1]) {
      case 'U':
      case 'u':
      case 'L':
      case 'l':
      case 'R':
      case 'r':
      case 'C':
      case 'c':
      case 'T':
      case 't':
        break;
      default:
        return j;
    }
    size_t k = j + 2;
    while (k < n && s_[k] >= '0' && s_[k] <= '9') ++k;
    if (k < n && s_[k] != '.' && GoesOn(s_, k)) return j;
    return k;
  }

  // "{" to the matching "}", nested braces counted, quotes not special.
  size_t Brace(size_t i) {
    const int line = line_;
    const int col = Col(i);
    const size_t n = s_.size();
    size_t j = i + 1;
    int depth = 1;
    while (j < n) {
      const char c = s_[j];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) break;
      } else if (c == '\n') {
        NewLine(j);
      }
      ++j;
    }
    std::string_view content = s_.substr(i + 1, j - (i + 1));
    const size_t next = j < n ? j + 1 : n;
    std::string_view name = IncludeName(content);
    if (!name.empty()) {
      Emit(Kind::kInclude, name, line, col, preprocessor_ ? detail::IncludeArgs(content) : "");
      return next;
    }
    std::string_view trimmed = TrimSpace(content);
    if (trimmed.empty()) return next;
    if (preprocessor_) {
      Emit(Kind::kReference, trimmed, line, col);
    } else {
      dropped_ = true;  // the space flag stays as it was before the construct
    }
    return next;
  }

  // A directive line from the "&", continued onto the next line while it ends with a tilde. A
  // comment that opens on the line is read to its end, across line ends as the compiler reads
  // it, so that its later lines neither end the directive nor leak into the code; a quoted
  // string or a tilde-protected "/*" opens no comment.
  size_t Directive(size_t i) {
    const int line = line_;
    const int col = Col(i);
    const size_t n = s_.size();
    size_t line_begin = i;  // where the line being scanned starts (the "&" on the first one)
    size_t j = i;
    while (true) {
      while (j < n && s_[j] != '\n') {
        const char c = s_[j];
        if (c == '/' && j + 1 < n && s_[j + 1] == '*') {
          const size_t from = j;
          j = SkipComment(j);
          Blank(from, j);
          line_begin = j;
        } else if (c == '~' && j + 1 < n && s_[j + 1] != '\n' && s_[j + 1] != '\r') {
          j += 2;
        } else if (c == '"' || c == '\'') {
          j = SkipQuoted(j);
        } else {
          ++j;
        }
      }
      if (j >= n) break;
      size_t last = j;
      while (last > line_begin &&
             (s_[last - 1] == ' ' || s_[last - 1] == '\t' || s_[last - 1] == '\r')) {
        --last;
      }
      if (last == line_begin || s_[last - 1] != '~') break;
      NewLine(j);
      line_begin = ++j;
    }
    const size_t end = j;
    size_t text_end = end;
    while (text_end > i && s_[text_end - 1] == '\r') --text_end;
    Emit(Kind::kDirective, s_.substr(i, text_end - i), line, col);
    return end;
  }

  // From a "/*" to after its matching "*/" (nesting counted), line feeds counted; the end of
  // the text when unterminated.
  // Comments are long (file headers): it jumps from star to star, since every opening and
  // closing mark holds one, and counts the line feeds in between.
  size_t SkipComment(size_t i) {
    const size_t n = s_.size();
    const char* const s = s_.data();
    size_t j = i + 2;  // the first byte not yet read
    int depth = 1;
    while (j < n) {
      const void* found = std::memchr(s + j, '*', n - j);
      const size_t star = found ? static_cast<size_t>(static_cast<const char*>(found) - s) : n;
      // An opening mark is a slash right before the star, if that slash was not read yet.
      const bool opens = star < n && star > j && s[star - 1] == '/';
      const bool closes = !opens && star + 1 < n && s[star + 1] == '/';
      const size_t stop = closes ? star + 2 : std::min(star + 1, n);
      NewLines(j, opens ? star - 1 : stop);
      j = stop;
      if (opens) {
        ++depth;
      } else if (closes && --depth == 0) {
        break;
      }
    }
    return j;
  }

  // Counts the line feeds in s_[from, to).
  void NewLines(size_t from, size_t to) {
    const char* const s = s_.data();
    while (from < to) {
      const void* found = std::memchr(s + from, '\n', to - from);
      if (found == nullptr) return;
      const size_t lf = static_cast<size_t>(static_cast<const char*>(found) - s);
      NewLine(lf);
      from = lf + 1;
    }
  }

  // From a quote to after the same quote on the same line (a tilde protects the next byte); the
  // line feed when the string is not closed on its line.
  size_t SkipQuoted(size_t i) const {
    const size_t n = s_.size();
    size_t j = i + 1;
    while (j < n && s_[j] != '\n') {
      if (s_[j] == s_[i]) return j + 1;
      j += s_[j] == '~' && j + 1 < n && s_[j + 1] != '\n' ? 2 : 1;
    }
    return j;
  }

  // With a blanked copy of the text to fill (BlankComments): a comment's bytes in [from, to)
  // become blanks there, its line breaks stay.
  void Blank(size_t from, size_t to) {
    if (blanked_ == nullptr) return;
    for (size_t k = from; k < to; ++k) {
      if (s_[k] != '\n' && s_[k] != '\r') (*blanked_)[k] = ' ';
    }
  }

  std::string_view s_;
  const bool comments_;
  const bool preprocessor_;
  TokenList& out_;
  TokenVector& toks_;
  int line_ = 1;
  size_t line_start_ = 0;
  bool space_ = true;
  bool dropped_ = false;
  std::string* blanked_ = nullptr;
};

}  // namespace

bool IsWord(char32_t c) { return c >= 0x80 || IsWordByte(static_cast<unsigned char>(c)); }
bool IsWord(char byte) { return IsWordByte(static_cast<unsigned char>(byte)); }
bool IsWord(unsigned char byte) { return IsWordByte(byte); }

bool ContinuesWord(std::string_view text, size_t at) {
  return at < text.size() && GoesOn(text, at);
}

bool IsSourceText(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return false;
  size_t control = 0;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && !(c >= '\t' && c <= '\r') && c != 0x1A && c != 0x1B) || c == 0x7F) {
      ++control;
    }
  }
  return control * 16 <= bytes.size();
}

std::string_view IncludeName(std::string_view content) {
  std::string_view t = TrimSpace(content);
  if (t.empty()) return {};
  const char first = t[0];
  if (first == '"' || first == '\'') {
    size_t close = t.find(first, 1);
    if (close == std::string_view::npos) return {};
    return t.substr(1, close - 1);
  }
  if (first == '&' || first == '*' || (first >= '0' && first <= '9')) return {};
  return t.substr(0, t.find_first_of(" \t\r\n"));
}

namespace detail {

std::string_view IncludeArgs(std::string_view content) {
  std::string_view t = TrimSpace(content);
  if (t.empty()) return {};
  if (t[0] == '"' || t[0] == '\'') {
    size_t close = t.find(t[0], 1);
    if (close == std::string_view::npos) return {};
    return TrimSpace(t.substr(close + 1));
  }
  size_t gap = t.find_first_of(" \t\r\n");
  if (gap == std::string_view::npos) return {};
  return TrimSpace(t.substr(gap + 1));
}

void LexInto(std::string_view text, bool comments, bool preprocessor, size_t start,
             TokenList& out) {
  // Code has a token every six to nine bytes; reserving for one in eight saves most regrowths.
  TokenVector& toks = out.tokens();
  toks.reserve(toks.size() + text.size() / 8 + 16);
  Lexer(text, comments, preprocessor, out).Run(start);
}

}  // namespace detail

namespace {

TokenList LexKept(std::string_view text, std::shared_ptr<const void> keep, bool comments,
                  bool preprocessor) {
  TokenList out;
  detail::LexInto(text, comments, preprocessor, 0, out);
  out.Keep(std::move(keep));
  out.Compact();
  return out;
}

TokenList LexCopy(std::string_view text, bool comments, bool preprocessor) {
  std::shared_ptr<const char> copy = detail::CopyText(text);
  std::string_view view(copy.get(), text.size());
  return LexKept(view, std::move(copy), comments, preprocessor);
}

TokenList LexShared(std::shared_ptr<const std::string> text, bool comments, bool preprocessor) {
  if (!text) return TokenList();
  std::string_view view = *text;
  return LexKept(view, std::move(text), comments, preprocessor);
}

}  // namespace

TokenList Lex(std::string_view text, bool comments) { return LexCopy(text, comments, false); }

TokenList Lex(std::shared_ptr<const std::string> text, bool comments) {
  return LexShared(std::move(text), comments, false);
}

TokenList LexRaw(std::string_view text, bool comments) { return LexCopy(text, comments, true); }

std::string BlankComments(std::string_view text) {
  std::string out(text);
  TokenList tokens;
  Lexer lexer(text, false, true, tokens);
  lexer.BlankCommentsIn(out);
  lexer.Run(0);
  return out;
}

TokenList LexRaw(std::shared_ptr<const std::string> text, bool comments) {
  return LexShared(std::move(text), comments, true);
}

}  // namespace vexo::abl
