/*
 * Turns the comment tokens before a declaration into a DocInfo. DocLines keeps only the last group
 * of adjacent comments, drops layout comments (markers and section banners) and notice comments or
 * notice boxes, and cleans each comment into lines with CommentLines. ParseDoc walks those lines:
 * "@" tag lines and their continuation lines go to AddTag, everything else goes to AddDescription,
 * and JoinParagraphs builds the final text. FirstGroup, LastGroupStart and FirstHeaderBlock share
 * one adjacency rule: a comment joins a group when it starts at most one line below the end of the
 * comment before, as LastLine reports it. Each regex is a function-local static, built once on
 * first use.
 */
#include "internal/classes/doc.h"

#include <re2/re2.h>

#include <set>

#include "internal/base/strings.h"
#include "internal/classes/statement.h"

namespace vexo::classes {
namespace {

using abl::Token;

// Splits on runs of whitespace, so "  a  b " gives {"a", "b"}, and an empty or all-blank view
// gives an empty vector. The cast to unsigned char keeps std::isspace defined for bytes above 127.
std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// Case-insensitive and anchored, so the field must open the cleaned line. Group 1 is the field
// name as written and group 2 the rest of the line. The value may be empty, and callers check for
// that themselves.
const RE2& HeaderField() {
  static const RE2 re(
      "(?i)^(File|Purpose|Syntax|Description|Author\\(s\\)|Authors?|Created|Notes|Parameters|"
      "Returns?|History|Modified|Version)\\s*:\\s*(.*)$");
  return re;
}

const RE2& VersionWord() {
  // Matches "11", "v12.2" and "1.2.3", but not a bare "v" or "12.".
  static const RE2 re("^v?\\d+(\\.\\d+)*$");
  return re;
}

const RE2& Decoration() {
  // Matches a line made only of blanks and frame characters, the empty line included. Unlike
  // IsFrame, it also accepts "/".
  static const RE2 re("^[\\s*/=_\\-+#~]*$");
  return re;
}

const RE2& DeprecatedAttribute() {
  // Finds key = 'value' pairs. The value is single-quoted and cannot itself hold a quote.
  static const RE2 re("(?i)(since|from|message|reason)\\s*=\\s*'([^']*)'");
  return re;
}

// A tag that ParseDoc is still collecting. It ends at the next tag, a header field line, a blank
// line or the end of the lines. First is the word after the tag name (the parameter name for
// "param"), and Lines holds the rest of the text.
struct PendingTag {
  bool Active = false;
  std::string Name;  // as written
  std::string First;
  std::vector<std::string> Lines;
};

}  // namespace

// Dashes are removed only from an end that starts with at least two of them: "--- Title ---" gives
// " Title ", while "- item -" stays as it is.
std::string TrimDashes(std::string_view line) {
  std::string s(line);
  if (s.starts_with("--"))
    s.erase(0, s.find_first_not_of('-') == std::string::npos ? s.size() : s.find_first_not_of('-'));
  if (s.ends_with("--")) {
    size_t last = s.find_last_not_of('-');
    s.erase(last == std::string::npos ? 0 : last + 1);
  }
  return s;
}

namespace {

bool HasNoticeWords(std::string_view lower) {
  // Expects lower-case input, and only the spelling "license" is matched.
  return lower.find("copyright") != std::string::npos || lower.find("license") != std::string::npos;
}

// Whether a comment holds a header field `name` with a value ("Description: Loads orders").
bool HasField(std::string_view comment, std::string_view name) {
  for (const auto& line : CommentLines(comment)) {
    std::string field, value;
    // The name is compared case-insensitively, and a field without a value does not count, so a
    // bare "Description:" line does not count either.
    if (RE2::FullMatch(line, HeaderField(), &field, &value) && base::EqualFold(field, name) &&
        !base::TrimSpace(value).empty()) {
      return true;
    }
  }
  return false;
}

// A comment that speaks of copyright or a licence and also describes the code with a
// Description field: its lines without the paragraphs that hold the notice.
std::vector<std::string> WithoutNoticeParagraphs(std::vector<std::string> lines) {
  // Paragraphs are runs of non-empty lines. A paragraph is dropped whole when any of its lines
  // holds a notice word.
  std::vector<std::string> out;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = start;
    while (end < lines.size() && !lines[end].empty()) ++end;
    bool notice = false;
    for (size_t i = start; i < end; ++i) notice = notice || HasNoticeWords(base::Lower(lines[i]));
    if (!notice) {
      for (size_t i = start; i < end; ++i) out.push_back(std::move(lines[i]));
    }
    // A blank line is written after each paragraph, kept or dropped, unless the input has ended.
    // Repeated blanks left behind by dropped paragraphs are merged later by JoinParagraphs.
    if (end < lines.size()) out.emplace_back();
    // Skips the blank line that ended this paragraph. An empty paragraph (two blanks in a row)
    // then only adds another blank.
    start = end + 1;
  }
  return out;
}

}  // namespace

bool IsNotice(std::string_view comment) {
  std::string lower = base::Lower(comment);
  return HasNoticeWords(lower) && lower.find("purpose") == std::string::npos &&
         !HasField(comment, "Description");
}

namespace {

// An AppBuilder marker: one word that begins with an underscore (_UIB-CODE-BLOCK-END).
const RE2& Marker() {
  // Used with FullMatch, so the whole inside must be this one word: "_not a marker" has spaces and
  // documents.
  static const RE2 re("_[A-Za-z0-9_-]+");
  return re;
}

// A banner may have at most six words. A framed line of seven words is read as documentation even
// when every word is a section word.
constexpr size_t kBannerWords = 6;

bool IsFrame(char c) {
  return c == '*' || c == '=' || c == '-' || c == '#' || c == '~' || c == '+' || c == '_';
}

// The words the sections of a procedure or class are named with, as AppBuilder, the ADM
// templates and hand-written code title them (Main Block, Local Variable Definitions, Function
// Prototypes, Included-Libraries, Runtime Attributes and AppBuilder Settings, Helpers), in lower
// case. A sentence that documents code uses other words too.
bool IsSectionWord(std::string_view word) {
  // The transparent comparator std::less<> lets contains look up the lowered word without building
  // a key of the set's own type.
  static const std::set<std::string, std::less<>> kWords = {
      "and",         "appbuilder",     "attributes",
      "block",       "browse",         "browses",
      "buffer",      "buffers",        "class",
      "classes",     "code",           "constants",
      "constructor", "constructors",   "control",
      "controls",    "create",         "data",
      "dataset",     "datasets",       "declarations",
      "definition",  "definitions",    "destructor",
      "destructors", "dialog",         "end",
      "enum",        "enums",          "event",
      "events",      "external",       "field",
      "fields",      "file",           "forward",
      "frame",       "frames",         "function",
      "functions",   "global",         "globals",
      "handler",     "handlers",       "helper",
      "helpers",     "implementation", "implementations",
      "include",     "included",       "included-libraries",
      "includes",    "initialization", "interface",
      "internal",    "level",          "libraries",
      "library",     "list",           "local",
      "main",        "menu",           "menus",
      "method",      "methods",        "misc",
      "object",      "objects",        "of",
      "parameter",   "parameters",     "preprocessor",
      "private",     "procedure",      "procedures",
      "properties",  "property",       "protected",
      "prototype",   "prototypes",     "public",
      "queries",     "query",          "routines",
      "runtime",     "section",        "settings",
      "shared",      "standard",       "static",
      "stream",      "streams",        "table",
      "tables",      "temp-table",     "temp-tables",
      "trigger",     "triggers",       "ui",
      "uib",         "user",           "utilities",
      "utility",     "variable",       "variables",
      "widget",      "widgets",        "window",
      "windows"};
  while (word.ends_with(':')) word.remove_suffix(1);
  // Trailing colons are stripped first, so "Functions:" counts. A word made only of colons becomes
  // empty and is rejected.
  return !word.empty() && kWords.contains(base::Lower(word));
}

// The text inside a comment's delimiters, trimmed.
std::string_view Inside(std::string_view comment) {
  if (comment.starts_with("//")) {
    comment.remove_prefix(2);
  } else {
    if (comment.starts_with("/*")) comment.remove_prefix(2);
    if (comment.ends_with("*/")) comment.remove_suffix(2);
  }
  return base::TrimSpace(comment);
}

// Whether `a` and `b` are lines of one box drawn with one-line comments: on adjacent lines,
// in the same column, of the same width.
bool SameBox(const Token& a, const Token& b) {
  // Equal length, same column and consecutive lines mark the padded rows of one box. Only
  // single-line comments can be rows.
  return a.Text.find('\n') == std::string_view::npos &&
         b.Text.find('\n') == std::string_view::npos && b.Line == a.Line + 1 && a.Col == b.Col &&
         a.Text.size() == b.Text.size();
}

}  // namespace

bool IsLayoutComment(std::string_view comment) {
  // A comment spanning lines is never a layout comment, however it is framed.
  if (comment.find('\n') != std::string_view::npos) return false;
  std::string_view inside = Inside(comment);
  // The check runs on the text inside the delimiters.
  if (RE2::FullMatch(inside, Marker())) return true;
  size_t left = 0;
  while (left < inside.size() && IsFrame(inside[left])) ++left;
  size_t right = inside.size();
  while (right > left && IsFrame(inside[right - 1])) --right;
  if (left < 3 && inside.size() - right < 3) return false;  // no frame on either side
  // Only the text between the frames is split. The frame run stops at the first blank, so "****
  // Main Block  ****" yields {"Main", "Block"}.
  auto words = Fields(inside.substr(left, right - left));
  return !words.empty() && words.size() <= kBannerWords &&
         std::all_of(words.begin(), words.end(),
                     [](const std::string& w) { return IsSectionWord(w); });
}

std::vector<Token> FirstGroup(std::span<const Token> comments) {
  std::vector<Token> out;
  for (const Token& t : comments) {
    // The first gap of two or more lines ends the group. Gaps are measured from the last line of
    // the previous comment, so a multi-line comment does not break adjacency. Empty input gives an
    // empty vector.
    if (!out.empty() && t.Line - LastLine(out.back()) > 1) break;
    out.push_back(t);
  }
  return out;
}

namespace {

// Where the last group of adjacent comments starts: the index of its first comment (0 when there
// are none).
size_t LastGroupStart(std::span<const Token> comments) {
  if (comments.empty()) return 0;
  size_t first = comments.size() - 1;
  while (first > 0 && comments[first].Line - LastLine(comments[first - 1]) <= 1) --first;
  return first;
}

// Whether a comment holds a header field line; with `with_value`, one with a value.
bool HoldsField(const Token& comment, bool with_value) {
  for (const auto& line : CommentLines(comment.Text)) {
    std::string field, value;
    if (RE2::FullMatch(line, HeaderField(), &field, &value) &&
        (!with_value || !base::TrimSpace(value).empty())) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HoldsHeaderField(std::span<const Token> comments) {
  return std::any_of(comments.begin(), comments.end(),
                     [](const Token& t) { return HoldsField(t, true); });
}

std::span<const Token> HeaderBlock(std::span<const Token> group) {
  // Scans from the end backwards. For a group of three where only the second comment holds a
  // field, the result is the first two comments.
  for (size_t n = group.size(); n > 0; --n) {
    if (HoldsField(group[n - 1], false)) return group.first(n);
  }
  return group;
}

std::span<const Token> FirstHeaderBlock(std::span<const Token> comments) {
  size_t start = 0;
  while (start < comments.size()) {
    // end starts one past start, so every group holds at least one comment and the loop always
    // moves forward.
    size_t end = start + 1;
    while (end < comments.size() && comments[end].Line - LastLine(comments[end - 1]) <= 1) ++end;
    std::span<const Token> group = comments.subspan(start, end - start);
    if (HoldsHeaderField(group)) return HeaderBlock(group);
    start = end;
  }
  // An empty span means that no group has a field with a value.
  return {};
}

bool Documents(std::span<const Token> comments) {
  // Empty input gives start 0 and an empty subspan, so the answer is false.
  comments = comments.subspan(LastGroupStart(comments));
  return std::any_of(comments.begin(), comments.end(), [](const Token& t) {
    if (IsLayoutComment(t.Text)) return false;
    auto lines = CommentLines(t.Text);
    // A comment whose cleaned lines are all empty, such as a row of stars, does not document.
    return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
  });
}

std::vector<std::string> CommentLines(std::string_view comment) {
  if (comment.starts_with("//")) {
    // All leading slashes are dropped, so "/// slashes " gives {"slashes"}. A comment made only of
    // slashes gives a single empty line.
    size_t i = comment.find_first_not_of('/');
    return {std::string(base::TrimSpace(i == std::string_view::npos ? "" : comment.substr(i)))};
  }
  std::string_view body = comment;
  if (body.starts_with("/*")) body.remove_prefix(2);
  if (body.ends_with("*/")) body.remove_suffix(2);
  // A single dash right after the opener and right before the closer is removed here. Longer dash
  // runs are removed line by line by TrimDashes.
  if (body.starts_with("-")) body.remove_prefix(1);
  if (body.ends_with("-")) body.remove_suffix(1);
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    // CR LF becomes LF, so the split below never leaves a stray CR at a line end.
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
    text.push_back(body[i]);
  }
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string line(base::TrimSpace(std::string_view(text).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start)));
    // Stars are stripped only at the ends of the line. A line of stars alone becomes empty.
    size_t a = line.find_first_not_of('*');
    line = a == std::string::npos ? "" : line.substr(a);
    size_t b = line.find_last_not_of('*');
    line = b == std::string::npos ? "" : line.substr(0, b + 1);
    line = std::string(base::TrimSpace(TrimDashes(base::TrimSpace(line))));
    if (RE2::FullMatch(line, Decoration())) line.clear();
    out.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string JoinParagraphs(const std::vector<std::string>& lines) {
  std::string out;
  bool gap = false, any = false;
  for (const auto& l : lines) {
    if (l.empty()) {
      // gap is set only after some text has been written, so leading blank lines are dropped.
      gap = any;
      continue;
    }
    // The separator is written before the next text, never after, so trailing blank lines leave
    // nothing. For {"a", "", "", "b", ""} the result is "a\n\nb".
    if (any) out += gap ? "\n\n" : "\n";
    out += l;
    any = true;
    gap = false;
  }
  return out;
}

namespace {

// The lines of the comments that document a declaration, from the comments before it: the group
// nearest the declaration, without its markers, banners and notices.
std::vector<std::string> DocLines(std::span<const Token> all) {
  // Only the group nearest the declaration counts, and its markers and banners document nothing:
  // a comment that blank lines part from a banner above the declaration is no doc of it.
  std::vector<Token> comments;
  for (size_t i = LastGroupStart(all); i < all.size(); ++i) {
    if (!IsLayoutComment(all[i].Text)) comments.push_back(all[i]);
  }

  // A notice drawn as a box of one-line comments is skipped whole, not only its copyright line.
  std::vector<bool> notice(comments.size());
  for (size_t i = 0; i < comments.size(); ++i) {
    if (!IsNotice(comments[i].Text)) continue;
    notice[i] = true;
    for (size_t j = i; j > 0 && SameBox(comments[j - 1], comments[j]); --j) notice[j - 1] = true;
    for (size_t j = i; j + 1 < comments.size() && SameBox(comments[j], comments[j + 1]); ++j) {
      notice[j + 1] = true;
    }
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < comments.size(); ++i) {
    if (notice[i]) continue;
    std::vector<std::string> own = CommentLines(comments[i].Text);
    // A notice that also holds a Description (IsNotice) gives that description, not the notice.
    std::string lower = base::Lower(comments[i].Text);
    // This repeats IsNotice without its Description check. A comment that gets here was not
    // flagged as a notice, so it must hold a Description field with a value, and only its notice
    // paragraphs are removed.
    if (HasNoticeWords(lower) && lower.find("purpose") == std::string::npos) {
      own = WithoutNoticeParagraphs(std::move(own));
    }
    for (auto& l : own) lines.push_back(std::move(l));
  }
  return lines;
}

// Records an ended tag in `doc`: a parameter, the return value, a deprecation or another tag.
void AddTag(DocInfo& doc, const PendingTag& tag) {
  std::string text;
  // Continuation lines are joined with single spaces, so a parameter text spread over two lines
  // becomes one line.
  for (const auto& l : tag.Lines) text += (text.empty() ? "" : " ") + l;
  text = std::string(base::TrimSpace(text));
  std::string lower = base::Lower(tag.Name);
  // Rebuilds the tag with single spaces between its parts, and surrounding blanks are trimmed.
  // "@throws" with nothing after it stays "@throws".
  std::string tag_line(base::TrimSpace("@" + tag.Name + " " + tag.First + " " + text));
  if (lower == "param") {
    std::string key = base::Lower(tag.First);
    // Keys are lower-cased. A repeated parameter name overwrites the map entry but is pushed to
    // ParamOrder a second time.
    doc.Params[key] = text;
    doc.ParamOrder.push_back(key);
    doc.TagLines.push_back(tag_line);
  } else if (lower == "return" || lower == "returns") {
    // First is part of the text here. A later return tag overwrites an earlier one.
    doc.Returns = std::string(base::TrimSpace(tag.First + " " + text));
    doc.TagLines.push_back(tag_line);
  } else if (lower == "deprecated") {
    std::string message(base::TrimSpace(tag.First + " " + text));
    Deprecated d;
    auto words = Fields(message);
    if (!words.empty() && RE2::FullMatch(words[0], VersionWord())) {
      d.Since = words[0];
      // message is already trimmed, so the version word starts at offset 0. For "v12.2 use Other",
      // Since is "v12.2" and Message is "use Other". For "since ever", the first word is not a
      // version and the whole text becomes Message.
      d.Message = std::string(base::TrimSpace(std::string_view(message).substr(words[0].size())));
    } else {
      d.Message = message;
    }
    // The deprecation is kept only here and never added to TagLines.
    doc.Deprecation = d;
  } else {
    doc.TagLines.push_back(tag_line);
  }
}

// Adds a line of the description: a header's "Field: value" line only when it tells something.
void AddDescription(std::vector<std::string>& desc, const std::string& line) {
  std::string field, value;
  if (RE2::FullMatch(line, HeaderField(), &field, &value)) {
    value = std::string(base::TrimSpace(value));
    if (value.empty() || value == "<none>" || base::EqualFold(field, "File") ||
        base::EqualFold(field, "Created")) {
      return;
    }
    // The field is rebuilt with one space after the colon, whatever spacing it had in the source.
    desc.push_back(field + ": " + value);
    return;
  }
  // Empty lines are kept as well and become paragraph breaks in JoinParagraphs.
  desc.push_back(line);
}

}  // namespace

DocInfo ParseDoc(std::span<const Token> all) {
  DocInfo doc;
  std::vector<std::string> desc;
  PendingTag tag;
  // flush records the open tag, if any, and resets it. It must run before a new tag starts and
  // once after the last line, or that tag would be lost.
  auto flush = [&] {
    if (!tag.Active) return;
    AddTag(doc, tag);
    tag = PendingTag();
  };
  for (const auto& line : DocLines(all)) {
    if (line.starts_with("@")) {
      flush();
      auto words = Fields(std::string_view(line).substr(1));
      // A lone "@" has no words: the line is dropped, and the tag before it has already been
      // flushed.
      if (words.empty()) continue;
      tag.Active = true;
      tag.Name = words[0];
      if (words.size() > 1) tag.First = words[1];
      std::string rest;
      for (size_t i = 2; i < words.size(); ++i) rest += (i > 2 ? " " : "") + words[i];
      if (!rest.empty()) tag.Lines.push_back(rest);
      continue;
    }
    // A header field line ends the open tag, so it becomes description rather than tag text.
    if (tag.Active && RE2::FullMatch(line, HeaderField())) flush();
    if (!tag.Active) {
      AddDescription(desc, line);
    } else if (!line.empty()) {
      tag.Lines.push_back(line);
    } else {
      // A blank line ends the tag and also opens a new paragraph of the description.
      flush();
      desc.emplace_back();
    }
  }
  flush();
  doc.Text = JoinParagraphs(desc);
  return doc;
}

std::vector<std::string> DocInfo::ParamDocs(const std::vector<Parameter>& params) const {
  std::vector<std::string> out(params.size());
  std::vector<std::string> used;
  for (size_t i = 0; i < params.size(); ++i) {
    // First pass: a parameter matches a tag by case-insensitive name.
    auto it = Params.find(base::Lower(params[i].Name));
    if (it == Params.end()) continue;
    out[i] = it->second;
    used.push_back(it->first);
  }
  // Second pass: the i-th param tag fills the i-th parameter when that parameter is still empty
  // and the tag's name was not matched by name. Tags beyond the number of parameters are ignored.
  // In the test, "pcNameX" takes the text of "pcName" by position, while "piCount" matches by
  // name.
  for (size_t i = 0; i < ParamOrder.size() && i < params.size(); ++i) {
    if (!out[i].empty()) continue;
    if (std::find(used.begin(), used.end(), ParamOrder[i]) != used.end()) continue;
    auto it = Params.find(ParamOrder[i]);
    if (it != Params.end()) out[i] = it->second;
  }
  return out;
}

std::optional<Deprecated> AnnotationDeprecated(const std::vector<std::string>& annotations) {
  for (const auto& a : annotations) {
    // Only the text before "(" is compared, so both "@Deprecated" and "@Deprecated(...)" match, in
    // any letter case.
    std::string_view head = std::string_view(a).substr(0, a.find('('));
    if (!base::EqualFold(base::TrimSpace(head), "@Deprecated")) continue;
    Deprecated d;
    re2::StringPiece input(a);
    std::string key, value;
    // Reads the attributes one after another. since and from fill Since, message and reason fill
    // Message, and a later attribute of the same kind overwrites an earlier one.
    while (RE2::FindAndConsume(&input, DeprecatedAttribute(), &key, &value)) {
      std::string k = base::Lower(key);
      (k == "since" || k == "from" ? d.Since : d.Message) = value;
    }
    // The first matching annotation wins. A bare "@Deprecated" gives a Deprecated with both fields
    // empty rather than none.
    return d;
  }
  return std::nullopt;
}

}  // namespace vexo::classes
