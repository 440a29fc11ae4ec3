// One lexical token of ABL source, as the lexer and the preprocessor hand it to every reader,
// and the token list that holds tokens together with the texts they point into.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexo::abl {

/// The seven token kinds; the numeric values are fixed (0 to 6).
enum class Kind : uint8_t {
  kWord = 0,       // identifier, keyword, number, name with separators; trailing dots removed
  kString = 1,     // quoted string: content without quotes, tilde escapes resolved, no ":U" suffix
  kPunct = 2,      // one punctuation character
  kInclude = 3,    // include reference: the include file name
  kComment = 4,    // a comment as written (only when comments are asked for)
  kReference = 5,  // preprocessor reference in braces, content trimmed (preprocessor mode only)
  kDirective = 6,  // preprocessor directive line from "&" to its end (preprocessor mode only)
};

// The kinds under the names the rest of the system uses for them.
inline constexpr Kind KindWord = Kind::kWord;
inline constexpr Kind KindString = Kind::kString;
inline constexpr Kind KindPunct = Kind::kPunct;
inline constexpr Kind KindInclude = Kind::kInclude;
inline constexpr Kind KindComment = Kind::kComment;
inline constexpr Kind KindReference = Kind::kReference;
inline constexpr Kind KindDirective = Kind::kDirective;

/// A token's text: a read-only view of bytes that the token list holding the token keeps alive
/// (the lexed text itself where the token is a slice of it). Twelve bytes, packed, so that a
/// token takes 24. Reads like a std::string_view and converts to one.
class __attribute__((packed)) TokenText {
 public:
  static constexpr size_t npos = std::string_view::npos;

  constexpr TokenText() = default;
  /// Texts of 4 GB or more are cut to 4 GB - 1 bytes (no token of a real text comes near).
  TokenText(const char* data, size_t size)
      : data_(data), size_(size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size)) {}

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(data_, size_); }
  operator std::string() const { return str(); }

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t length() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return data_[i]; }
  char front() const { return data_[0]; }
  char back() const { return data_[size_ - 1]; }
  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }

  size_t find(char c, size_t pos = 0) const { return view().find(c, pos); }
  size_t find(std::string_view s, size_t pos = 0) const { return view().find(s, pos); }
  size_t rfind(char c, size_t pos = npos) const { return view().rfind(c, pos); }
  size_t rfind(std::string_view s, size_t pos = npos) const { return view().rfind(s, pos); }
  size_t find_first_of(std::string_view s, size_t pos = 0) const {
    return view().find_first_of(s, pos);
  }
  size_t find_first_not_of(std::string_view s, size_t pos = 0) const {
    return view().find_first_not_of(s, pos);
  }
  size_t find_last_of(std::string_view s, size_t pos = npos) const {
    return view().find_last_of(s, pos);
  }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool starts_with(char c) const { return view().starts_with(c); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  bool ends_with(char c) const { return view().ends_with(c); }
  bool contains(char c) const { return view().find(c) != npos; }
  std::string_view substr(size_t pos = 0, size_t n = npos) const { return view().substr(pos, n); }
  int compare(std::string_view s) const { return view().compare(s); }

  friend bool operator==(TokenText a, TokenText b) { return a.view() == b.view(); }
  friend bool operator==(TokenText a, std::string_view b) { return a.view() == b; }
  friend bool operator==(TokenText a, const std::string& b) { return a.view() == b; }
  friend bool operator==(TokenText a, const char* b) { return a.view() == b; }
  friend auto operator<=>(TokenText a, TokenText b) { return a.view() <=> b.view(); }
  friend auto operator<=>(TokenText a, std::string_view b) { return a.view() <=> b; }

  friend std::string operator+(TokenText a, std::string_view b) { return Join(a.view(), b); }
  friend std::string operator+(std::string_view a, TokenText b) { return Join(a, b.view()); }
  friend std::string operator+(TokenText a, const std::string& b) { return Join(a.view(), b); }
  friend std::string operator+(const std::string& a, TokenText b) { return Join(a, b.view()); }
  friend std::string operator+(TokenText a, const char* b) { return Join(a.view(), b); }
  friend std::string operator+(const char* a, TokenText b) { return Join(a, b.view()); }
  friend std::string operator+(TokenText a, char b) {
    return Join(a.view(), std::string_view(&b, 1));
  }
  friend std::string operator+(char a, TokenText b) {
    return Join(std::string_view(&a, 1), b.view());
  }
  friend std::string operator+(TokenText a, TokenText b) { return Join(a.view(), b.view()); }

 private:
  static std::string Join(std::string_view a, std::string_view b) {
    std::string s;
    s.reserve(a.size() + b.size());
    s.append(a);
    s.append(b);
    return s;
  }

  const char* data_ = "";
  uint32_t size_ = 0;
};

/// One token: 24 bytes, a plain value. Its text points into the storage of the TokenList it
/// came from, so a token (or a copy of it) may be read only while that list, or a copy of the
/// list, is alive. Two tokens are the same token when all fields are equal (texts by content).
struct Token {
  /// What it holds depends on the kind (see Kind).
  TokenText Text;
  /// Line of the token's first byte, from 1; a line ends at each line feed.
  int Line = 0;
  /// Byte offset of the token's first byte from the start of its line, plus 1.
  int Col = 0;
  abl::Kind Kind = Kind::kWord;
  /// White space, a line break or a comment stands right before the token; also true for the
  /// first token of a text.
  bool Space : 1 = false;
  /// A brace construct that is not an include reference was left out right before the token
  /// (set only by Lex).
  bool Dropped : 1 = false;
  /// Whether the list holds an argument text for the token (an include reference in
  /// preprocessor mode with arguments); read it with TokenList::Args.
  bool HasArgs : 1 = false;
  /// Kept from a branch of a conditional whose condition could not be evaluated, so that every
  /// branch of it was kept (set only by Preprocess): the compiler sees one of them.
  bool Undecided : 1 = false;
  /// Tokens of a conditional branch that was left out stood right before the token (set only
  /// by Preprocess).
  bool AfterSkipped : 1 = false;
  /// The file the token comes from, as a number of its list: 0 for the text itself, else an
  /// include file whose path TokenList::File gives. Compare numbers only within one list.
  uint16_t File = 0;

  bool operator==(const Token&) const = default;
};
static_assert(sizeof(Token) == 24);
static_assert(std::is_trivially_copyable_v<Token>);

/// The tokens of a list, in one block.
using TokenVector = std::vector<Token>;

/// A list of tokens with the storage their texts point into: the lexed text (shared, not
/// copied, when the caller hands it over), include files' texts, and the texts the lexer or the
/// preprocessor made (strings with tilde escapes, joined words, expanded references). Copies
/// share that storage, so a copy keeps the tokens readable. Reads like a read-only vector.
/// Not safe to change from two threads at once; const use is safe from any number of threads.
class TokenList {
 public:
  using value_type = Token;
  using const_iterator = const Token*;
  using iterator = const Token*;

  TokenList();

  size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  const Token& operator[](size_t i) const { return tokens_[i]; }
  const Token& front() const { return tokens_.front(); }
  const Token& back() const { return tokens_.back(); }
  const Token* begin() const { return tokens_.data(); }
  const Token* end() const { return tokens_.data() + tokens_.size(); }
  const Token* data() const { return tokens_.data(); }
  operator std::span<const Token>() const { return {tokens_.data(), tokens_.size()}; }

  /// The path of the file a token of this list comes from; "" for the text itself.
  std::string_view File(const Token& t) const;
  /// The argument text of the include reference token at `index` ("" when it has none).
  std::string_view Args(size_t index) const;

  /// Bytes this list holds on the heap: the token array and the texts it made or copied (not
  /// the texts it shares with others).
  size_t HeapBytes() const;

  // Building, for the lexer and the preprocessor.

  /// The tokens, to append to or change.
  TokenVector& tokens() { return tokens_; }
  /// Keeps a text alive for as long as the list (and its copies) live.
  void Keep(std::shared_ptr<const void> storage);
  /// Keeps everything `other` keeps.
  void KeepAll(const TokenList& other);
  /// A copy of `s` in the list's own storage.
  TokenText Store(std::string_view s);
  /// The text of `a` followed by `b`, in the list's own storage.
  TokenText Join(std::string_view a, std::string_view b);
  /// The number of a file's path, added when new; 0 for "". Past 65,535 files, 65,535.
  uint16_t FileNumber(std::string_view path);
  /// Records the argument text of the token at `index` (the token's has_args is set).
  void SetArgs(size_t index, TokenText args);
  /// Gives back the unused room when it is a large part of the list.
  void Compact();

 private:
  char* Room(size_t n);

  TokenVector tokens_;
  std::vector<std::shared_ptr<const void>> keep_;
  std::vector<std::string> files_;                    // [0] is ""
  std::vector<std::pair<uint32_t, TokenText>> args_;  // by token index, ascending
  char* room_ = nullptr;  // the free end of the current chunk of own storage
  size_t room_left_ = 0;
  size_t own_bytes_ = 0;
};

namespace detail {
/// A copy of `text`, with a terminating NUL, for a token list to keep.
std::shared_ptr<const char> CopyText(std::string_view text);
}  // namespace detail

/// The 37 lower-case words that name ABL built-in data types and parameter kinds; a word in it
/// never names a class. Look a word up after lower-casing it. Built once, immutable, safe to
/// share between threads.
const std::set<std::string, std::less<>>& BuiltinTypes();

}  // namespace vexo::abl
