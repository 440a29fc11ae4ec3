/*
 * Reads three ABLUnit texts: annotated ABL source files, JUnit-style XML results and a line-based
 * progress file. Parse blanks invalid bytes and comments, then gathers annotations that only white
 * space separates into groups. A group holding @Test becomes a Test when a METHOD or PROCEDURE
 * statement comes next. Discover walks a folder and calls ReadFile, which calls Parse, on each .p
 * or .cls file it may read. ParseReport collects cases from nested suites and hands failure text
 * to ParseStack, whose frame pattern ParseUpdates also uses to tell stack lines from messages. The
 * regular expressions are compiled once, on first use, and shared.
 */
#include "internal/ablunit/ablunit.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::ablunit {
namespace {

// Matches an annotation at a line start: the name after "@", an optional parenthesized attribute
// text without ")", and the closing period, as in "@Test (expected="X").". Group 2 takes no part
// when there are no parentheses.
const RE2& Annotation() {
  static const RE2 re(R"((?m)^[ \t]*@([A-Za-z][\w.-]*)[ \t]*(?:\(([^)]*)\))?[ \t]*\.)");
  return re;
}
// Matches one key="value" or key='value' pair; only one of the two value groups takes part in any
// match.
const RE2& AnnotationAttribute() {
  static const RE2 re(R"re(([\w-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  return re;
}
// Anchored at the start of the text: the lazy run, which cannot cross "(", "." or ":", skips
// modifiers and the return type, so "METHOD PUBLIC VOID t1 ():" gives "t1".
const RE2& TestMethod() {
  static const RE2 re(R"((?is)^\s*METHOD\b[^(.:]*?([\w-]+)\s*\()");
  return re;
}
const RE2& TestProcedure() {
  static const RE2 re(R"((?i)^\s*PROCEDURE\s+([\w-]+))");
  return re;
}
// (?m) lets the statement stand on any line; PartialMatch takes the first one in the text.
const RE2& ClassStatement() {
  static const RE2 re(R"((?im)^\s*CLASS\s+([\w.-]+))");
  return re;
}
const RE2& ErrorHandling() {
  static const RE2 re(R"((?i)\b(?:BLOCK|ROUTINE)-LEVEL\s+ON\s+ERROR\s+UNDO\s*,\s*THROW\b)");
  return re;
}
// Anchored at the start of the text after a test group: it matches when the next non-blank
// character is "@".
const RE2& AnnotationFollows() {
  static const RE2 re(R"(^\s*@)");
  return re;
}
const RE2& StackLine() {
  static const RE2 re(R"(^(.*?) at line (-?\d+)\s+\((.*)\)\s*$)");
  return re;
}

// Every run of bytes that are not UTF-8 becomes one blank.
std::string BlankInvalid(std::string_view bytes) {
  // Valid input is copied whole, skipping the rune-by-rune pass.
  if (base::IsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    auto [rune, n] = base::DecodeRune(bytes.substr(i));
    if (rune >= 0) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    // One blank stands for the whole invalid run, so "\xff\xfe@Test." becomes " @Test.", which
    // still matches at a line start. A newline is valid UTF-8, so line counts are kept.
    out.push_back(' ');
    while (i < bytes.size() && base::DecodeRune(bytes.substr(i)).first < 0) ++i;
  }
  return out;
}

// 1 + Lines(prefix) is the 1-based line on which the prefix ends.
int64_t Lines(std::string_view s) { return std::count(s.begin(), s.end(), '\n'); }

// Keys are lowercased, so a later duplicate key overwrites an earlier one. An empty double-quoted
// value gives an empty string.
std::map<std::string, std::string> Attributes(std::string_view text) {
  std::map<std::string, std::string> out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece k, d, s;
  while (RE2::FindAndConsume(&input, AnnotationAttribute(), &k, &d, &s)) {
    out[base::Lower(std::string_view(k.data(), k.size()))] =
        !d.empty() ? std::string(d.data(), d.size()) : std::string(s.data(), s.size());
  }
  return out;
}

// Appends trimmed items and drops empty ones: "a.B, ,c.D," adds "a.B" and "c.D". The <= bound lets
// the text after the last comma be read.
void SplitMembers(const std::string& value, std::vector<std::string>& out) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    std::string_view item = base::TrimSpace(std::string_view(value).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

// The last "." or "," is taken as the decimal separator, and any before it are dropped as
// grouping. "1,234.5" becomes "1234.5", which gives 1234500 ms; "0,25" gives 250.
int64_t ParseDuration(std::string_view text) {
  std::string t(base::TrimSpace(text));
  size_t sep = t.find_last_of(".,");
  if (sep != std::string::npos) {
    std::string whole;
    for (size_t i = 0; i < sep; ++i) {
      if (t[i] != '.' && t[i] != ',') whole.push_back(t[i]);
    }
    t = whole + "." + t.substr(sep + 1);
  }
  if (t.empty()) return 0;
  char* end = nullptr;
  double secs = std::strtod(t.c_str(), &end);
  // The whole text must convert, so "12s", "x" and "inf" all give 0.
  if (end != t.c_str() + t.size() || !std::isfinite(secs)) return 0;
  // Adding 0.5 before truncation rounds a positive time to the nearest millisecond.
  return static_cast<int64_t>(secs * 1000 + 0.5);
}

// A suite's own cases come before those of its nested suites. Each case takes the name attribute
// of the element directly holding it.
void CollectCases(const pugi::xml_node& suite, std::vector<Case>& out) {
  std::string suite_name = suite.attribute("name").value();
  for (const pugi::xml_node& c : suite.children("testcase")) {
    Case k;
    k.Name = c.attribute("name").value();
    k.Class = c.attribute("classname").value();
    k.Suite = suite_name;
    k.DurationMs = ParseDuration(c.attribute("time").value());
    pugi::xml_node failure = c.child("failure"), error = c.child("error");
    // Precedence runs: a failure element, then an error element, then ignored="true" or a skipped
    // child, then the status attribute, compared lowercased, then passed. A case with both failure
    // and error counts as failed.
    std::string status = base::Lower(c.attribute("status").value());
    if (failure) {
      k.Status = "failed";
    } else if (error) {
      k.Status = "error";
    } else if (base::Lower(c.attribute("ignored").value()) == "true" || c.child("skipped")) {
      k.Status = "skipped";
    } else if (status == "failure") {
      k.Status = "failed";
    } else if (status == "error") {
      k.Status = "error";
    } else {
      k.Status = "passed";
    }
    // The failure element wins over the error element for message, type and stack. A status
    // attribute alone leaves them empty.
    if (pugi::xml_node fault = failure ? failure : error) {
      k.Message = fault.attribute("message").value();
      k.ErrorType = fault.attribute("type").value();
      k.Stack = ParseStack(fault.text().get());
    }
    out.push_back(std::move(k));
  }
  for (const pugi::xml_node& child : suite.children("testsuite")) CollectCases(child, out);
}

}  // namespace

bool TestFile::HasTest(std::string_view name) const {
  std::string want = base::Lower(name);
  return std::any_of(Tests.begin(), Tests.end(),
                     [&](const Test& t) { return base::Lower(t.Name) == want; });
}

bool IsTestFile(std::string_view path) {
  std::string ext = platform::Extension(path);
  return ext == ".p" || ext == ".cls";
}

TestFile Parse(const std::string& path, std::string_view bytes) {
  TestFile f;
  f.File = path;
  // Invalid bytes are blanked before comments, so the comment scan sees only valid UTF-8. Line
  // numbers are counted in this blanked text.
  std::string text = abl::BlankComments(BlankInvalid(bytes));
  // Matched only outside comments, so a commented-out statement does not set Throws.
  f.Throws = RE2::PartialMatch(text, ErrorHandling());
  bool is_class = platform::Extension(path) == ".cls";
  f.Kind = is_class ? "class" : "procedure";
  if (is_class) {
    std::string name;
    if (RE2::PartialMatch(text, ClassStatement(), &name)) f.ClassName = name;
  }

  // End is the offset just past the annotation's period.
  struct Note {
    std::string Name, Attributes;
    size_t End;
  };
  std::vector<Note> group;
  auto apply = [&](size_t after) {
    if (group.empty()) return;
    // This is the line of the group's last annotation.
    int64_t line = 1 + Lines(std::string_view(text).substr(0, group.back().End));
    bool test = false, ignored = false;
    std::string expected;
    for (const auto& a : group) {
      auto attrs = Attributes(a.Attributes);
      std::string name = base::Lower(a.Name);
      // Names compare lowercased. Other annotations such as @Before stay in the group but change
      // nothing. When a group holds several @Test annotations, the last one's expected value wins.
      if (name == "test") {
        test = true;
        expected = attrs.count("expected") ? attrs["expected"] : "";
      } else if (name == "ignore") {
        ignored = true;
      } else if (name == "testsuite") {
        // A suite annotation counts even in a group without @Test; classes are appended before
        // procedures.
        f.IsSuite = true;
        if (attrs.count("classes")) SplitMembers(attrs["classes"], f.Suite);
        if (attrs.count("procedures")) SplitMembers(attrs["procedures"], f.Suite);
      }
    }
    group.clear();
    if (!test) return;
    std::string_view rest = std::string_view(text).substr(after);
    re2::StringPiece rest_piece(rest.data(), rest.size());
    // A test annotation followed by an "@" that was not read as part of the group yields no test.
    if (RE2::PartialMatch(rest_piece, AnnotationFollows())) return;
    re2::StringPiece name;
    // Class files accept METHOD or PROCEDURE, procedure files only PROCEDURE; both must be the
    // next statement.
    bool found = (is_class && RE2::PartialMatch(rest_piece, TestMethod(), &name)) ||
                 RE2::PartialMatch(rest_piece, TestProcedure(), &name);
    if (!found) return;
    size_t ws = rest.find_first_not_of(" \t\r\n\v\f");
    int64_t extra = Lines(rest.substr(0, ws == std::string_view::npos ? rest.size() : ws));
    f.Tests.push_back({std::string(name.data(), name.size()), line + extra, ignored, expected});
  };

  re2::StringPiece input(text);
  re2::StringPiece name, attrs;
  size_t last_end = 0;
  while (RE2::FindAndConsume(&input, Annotation(), &name, &attrs)) {
    // The name capture starts right after "@", so one byte back is the "@".
    size_t start = static_cast<size_t>(name.data() - text.data()) - 1;  // the "@"
    size_t end = static_cast<size_t>(input.data() - text.data());
    // A group goes on while only white space stands between two annotations.
    if (!group.empty()) {
      std::string_view between = std::string_view(text).substr(last_end, start - last_end);
      // Non-blank text closes the earlier group with `after` at that text. That text must then be
      // the method or procedure, so "@Test.\nDEFINE VARIABLE ..." gives no test.
      if (between.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) apply(last_end);
    }
    // attrs has no data when the optional parentheses did not match.
    group.push_back({std::string(name.data(), name.size()),
                     std::string(attrs.data() ? attrs.data() : "", attrs.size()), end});
    last_end = end;
  }
  // Closes the last group, which no later annotation ended.
  apply(last_end);
  return f;
}

base::Result<std::optional<TestFile>> ReadFile(const std::string& path,
                                               const std::vector<std::string>& roots) {
  auto bytes = platform::ReadInside(path, roots, platform::FileKind::kSource);
  if (!bytes.ok()) return bytes.error();
  TestFile f = Parse(path, *bytes);
  // A file without tests or a suite annotation is an empty optional, not an error.
  if (f.Tests.empty() && !f.IsSuite) return std::optional<TestFile>();
  return std::optional<TestFile>(std::move(f));
}

base::Result<std::vector<TestFile>> Discover(const std::string& folder,
                                             const std::vector<std::string>& leave_out,
                                             const std::vector<std::string>& roots,
                                             bool follow_links) {
  std::vector<TestFile> out;
  const platform::LookCheck look(roots);
  base::Error err = platform::WalkDir(folder, [&](const platform::DirEntry& e) -> base::Error {
    // An entry's error ends the whole walk.
    if (e.Error) return e.Error;
    if (e.IsDir) {
      // The starting folder is never skipped, even when its name begins with ".".
      if (e.Path == folder) return {};
      // leave_out entries are compared with the walk's paths as whole strings, so they must be
      // spelled the same way.
      if (e.Name.starts_with(".") ||
          std::find(leave_out.begin(), leave_out.end(), e.Path) != leave_out.end()) {
        return platform::ErrSkipDir();
      }
      return {};
    }
    if (!IsTestFile(e.Path)) return {};
    // The walk enters no linked folder: only a linked file leads out, and unless links are
    // followed, where it leads is not looked at.
    if (e.IsSymlink && !follow_links && !look.MayLook(e.Path)) return {};
    auto f = ReadFile(e.Path, roots);
    // Files outside the roots or not regular are passed over; any other read error ends the walk.
    if (!f.ok() &&
        (f.error().Is(platform::ErrOutside()) || f.error().Is(platform::ErrNotRegular()))) {
      return {};
    }
    if (!f.ok()) return f.error();
    if (*f) out.push_back(std::move(**f));
    return {};
  });
  if (err) return err;
  return out;
}

base::Result<std::vector<Case>> ParseReport(std::string_view bytes) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
  if (!r) return base::Errorf("reading the results file: %s at byte %d", r.description(), r.offset);
  if (!doc.document_element()) return base::Error::New("reading the results file: no element");
  std::vector<Case> out;
  // The root element is handled as a suite, so a lone testsuite root names its own cases.
  CollectCases(doc.document_element(), out);
  return out;
}

std::vector<Frame> ParseStack(std::string_view text) {
  std::vector<Frame> out;
  size_t start = 0;
  // Lines are trimmed, and only those that fully match a frame are kept. Message lines in between
  // are dropped.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        base::TrimSpace(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    std::string routine, file;
    int64_t number = 0;
    // RE2 converts the number to int64; when it does not fit, the match fails and the line is
    // dropped.
    if (RE2::FullMatch(re2::StringPiece(line.data(), line.size()), StackLine(), &routine, &number,
                       &file)) {
      out.push_back({routine, file, number});
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

namespace {

// Reads the tree of a TEST_TREE line (nodes `name?...?id` separated by `*`, each closed by
// `\NULL`): the name of every node by its ID, and which nodes are tests (the leaves under a
// node, named "parent:name").
void ReadTestTree(std::string_view tree, std::map<std::string, std::string>& names,
                  std::map<std::string, bool>& is_test) {
  // Children counts the nodes opened directly under this one while it is open.
  struct Node {
    std::string ID, Name;
    int Children = 0;
  };
  std::vector<Node> stack;
  size_t start = 0;
  while (start <= tree.size()) {
    size_t star = tree.find('*', start);
    std::string_view token =
        tree.substr(start, star == std::string_view::npos ? tree.npos : star - start);
    if (!token.empty()) {
      // Closes the innermost open node; a surplus "\NULL" on an empty stack is ignored. A
      // childless node with a parent is a test: testOne under t/A.cls is named "t/A.cls:testOne".
      // A childless root stays no test.
      if (token == "\\NULL") {
        if (!stack.empty()) {
          Node node = stack.back();
          stack.pop_back();
          if (node.Children == 0 && !stack.empty()) {
            is_test[node.ID] = true;
            names[node.ID] = stack.back().Name + ":" + node.Name;
          }
        }
      } else {
        std::vector<std::string_view> parts;
        size_t s = 0;
        while (true) {
          size_t q = token.find('?', s);
          parts.push_back(token.substr(s, q == std::string_view::npos ? token.npos : q - s));
          if (q == std::string_view::npos) break;
          s = q + 1;
        }
        // Only three-part tokens open a node: the first part is its name, the third its ID, and
        // the second is unused.
        if (parts.size() == 3) {
          if (!stack.empty()) ++stack.back().Children;
          names[std::string(parts[2])] = std::string(parts[0]);
          stack.push_back({std::string(parts[2]), std::string(parts[0]), 0});
        }
      }
    }
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
}

}  // namespace

Progress ParseUpdates(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // CRLF becomes LF; a lone CR is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i]);
  }
  std::map<std::string, std::string> names;
  std::map<std::string, bool> is_test;
  std::map<std::string, std::string> status;
  std::vector<std::string> started;
  Progress p;

  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = base::TrimSpace(std::string_view(text).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start));
    // A line without a blank is all verb, with an empty rest.
    size_t blank = line.find(' ');
    std::string_view verb = line.substr(0, blank);
    std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    if (verb == "TEST_TREE") {
      // Several TEST_TREE lines add to the same maps.
      ReadTestTree(rest, names, is_test);
    } else if (verb == "TEST_START") {
      // started keeps the IDs of nodes not yet ended, in start order.
      started.emplace_back(rest);
    } else if (verb == "TEST_END") {
      // Only the first word is the ID: "TEST_END 3 0.1" ends node "3".
      std::string id(rest.substr(0, rest.find(' ')));
      if (auto it = std::find(started.rbegin(), started.rend(), id); it != started.rend()) {
        // std::next(it).base() refers to the element it points at, so only the latest start of
        // this ID is removed.
        started.erase(std::next(it).base());
      }
      // operator[] inserts false for an unknown ID, so unknown and non-test nodes end without a
      // Finished entry.
      if (is_test[id]) {
        auto s = status.find(id);
        p.Finished.push_back({names[id], s == status.end() ? "passed" : s->second});
      }
    } else if (verb == "TEST_FAIL" || verb == "TEST_EXCEPTION" || verb == "TEST_IGNORED") {
      // Unlike TEST_END, the whole rest is the ID here.
      status[std::string(rest)] = verb == "TEST_FAIL"        ? "failed"
                                  : verb == "TEST_EXCEPTION" ? "error"
                                                             : "skipped";
    } else if (verb == "STACK_TRACE") {
      size_t b = rest.find(' ');
      std::string id(rest.substr(0, b));
      std::string message(b == std::string_view::npos ? "" : rest.substr(b + 1));
      const std::string& name = names[id];
      // The first non-frame message per known test is kept. For "expected 1 got 2", then a frame
      // line, then "second message", only the first is recorded.
      if (!name.empty() && !message.empty() && !RE2::FullMatch(message, StackLine()) &&
          !p.Messages.count(name)) {
        p.Messages[name] = message;
      }
    } else if (verb == "COMPLETE") {
      p.Complete = true;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Running is the latest unended node that is a test, else the latest unended node of any kind,
  // else empty.
  for (auto it = started.rbegin(); it != started.rend(); ++it) {
    if (is_test[*it]) {
      p.Running = names[*it];
      return p;
    }
  }
  if (!started.empty()) p.Running = names[started.back()];
  return p;
}

}  // namespace vexo::ablunit
