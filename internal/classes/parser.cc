/*
 * Turns the statements of one preprocessed .cls file into a Class. ParseClass reads USING
 * statements and annotations up to the first CLASS, INTERFACE or ENUM statement. Header then fills
 * the type's name, parents and modifiers, and Body sends each member statement to its reader.
 * Comments and annotations met before a member wait in pending_doc_ and pending_annotations_ until
 * TakeDoc hands them to that member; any other statement clears them. NextStmt, PeekStmt and
 * StepBack share pos_, so a reader that stops early can step back and leave a statement for its
 * caller.
 */
#include "internal/classes/parser.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/strings.h"
#include "internal/classes/doc.h"
#include "internal/classes/statement.h"

namespace vexo::classes {
namespace {

using abl::Kind;
using abl::Token;

// Matches, case-insensitively and line by line, a comment holding only a routine header that ends
// in a colon, or an END statement, optionally inside its own comment markers. Such comments are
// treated as commented-out code rather than documentation. The regex is built once, on first use.
const RE2& CodeComment() {
  static const RE2 re(
      "(?im)^\\s*(/\\*)?\\s*((PROCEDURE|FUNCTION|METHOD|CONSTRUCTOR)\\b[^\\n]*:|END(\\s+(PROCEDURE|"
      "FUNCTION|METHOD|CONSTRUCTOR|CASE))?\\s*\\.)\\s*(\\*/)?\\s*$");
  return re;
}

// Whether the comments stand right before the statement, with no blank line between.
bool Adjacent(const std::vector<Token>& comments, const Statement& s,
              const std::vector<std::string>& annotations) {
  if (!annotations.empty() || s.Toks.empty()) return true;
  if (comments.empty()) return false;
  return LastLine(comments.back()) + 1 >= s.Toks.front().Line;
}

std::string SecondUpper(const Statement& s) {
  return s.Toks.size() > 1 ? base::Upper(s.Toks[1].Text) : std::string();
}

}  // namespace

// Puts single quotes back around strings, spaces around "=" and after ",", and a space between two
// consecutive words from the fourth token on. Every other token is appended as it stands.
std::string AnnotationText(const std::vector<Token>& toks) {
  std::string out;
  for (size_t i = 0; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.Kind == Kind::kString) {
      out += "'" + t.Text + "'";
    } else if (t.Text == "=") {
      out += " = ";
    } else if (t.Text == ",") {
      out += ", ";
    } else {
      if (i >= 3 && t.Kind == Kind::kWord && toks[i - 1].Kind == Kind::kWord) out += ' ';
      out += t.Text;
    }
  }
  return out;
}

std::vector<Token> WithoutCode(const std::vector<Token>& comments) {
  bool any = std::any_of(comments.begin(), comments.end(), [](const Token& t) {
    return RE2::PartialMatch(t.Text.view(), CodeComment());
  });
  if (!any) return comments;
  std::vector<Token> out;
  for (const auto& t : comments) {
    if (!RE2::PartialMatch(t.Text.view(), CodeComment())) out.push_back(t);
  }
  return out;
}

// Each unresolved include passed over is counted every time, but its name is recorded only once,
// in the order first met.
const Statement* Parser::NextStmt() {
  while (pos_ < stmts_.size()) {
    const Statement* s = &stmts_[pos_++];
    if (s->Include.empty()) return s;
    ++skipped_includes_;
    if (std::find(missing_includes_.begin(), missing_includes_.end(), s->Include) ==
        missing_includes_.end()) {
      missing_includes_.push_back(s->Include);
    }
  }
  return nullptr;
}

const Statement* Parser::PeekStmt() const { return pos_ < stmts_.size() ? &stmts_[pos_] : nullptr; }

// `s` must point into stmts_; its index becomes the position, so NextStmt returns it again.
void Parser::StepBack(const Statement* s) { pos_ = static_cast<size_t>(s - stmts_.data()); }

void Parser::Annotation(const Statement& s) {
  // Only the first annotation of a run keeps its comments, so a doc written above several
  // annotations stays with them.
  if (pending_annotations_.empty()) pending_doc_ = s.Doc;
  pending_annotations_.push_back(AnnotationText(s.Toks));
}

std::pair<std::vector<Token>, std::vector<std::string>> Parser::TakeDoc(const Statement& s) {
  const std::vector<Token>* comments = &s.Doc;
  // The statement's own comments win when they document something. Next come the comments kept
  // from the first annotation, and when those are empty, the comment trailing the statement.
  if (!Documents(*comments)) comments = &pending_doc_;
  if (comments->empty()) comments = &s.Trailing;
  // The result is built before ClearPending runs, because `comments` may point at pending_doc_,
  // which ClearPending empties.
  std::pair<std::vector<Token>, std::vector<std::string>> out{WithoutCode(*comments),
                                                              std::move(pending_annotations_)};
  ClearPending();
  return out;
}

void Parser::ClearPending() {
  pending_annotations_.clear();
  pending_doc_.clear();
}

std::vector<Token> Parser::SkipBlock(std::string_view name) {
  std::vector<Token> result;
  bool first = true;
  int depth = 1;
  while (const Statement* s = NextStmt()) {
    if (first) {
      result = s->Doc;
      first = false;
    }
    std::string f = First(*s);
    if (base::OneOf(f, {"METHOD", "CONSTRUCTOR", "DESTRUCTOR"})) {
      StepBack(s);  // a missing END never swallows the next routine
      break;
    }
    if (f == "END") {
      std::string second = SecondUpper(*s);
      if (!name.empty() && second == name) break;
      if (base::OneOf(second, {"CLASS", "INTERFACE", "ENUM"})) {
        StepBack(s);
        break;
      }
      if (name.empty() && base::OneOf(second, {"METHOD", "CONSTRUCTOR", "DESTRUCTOR"})) {
        StepBack(s);
        break;
      }
      if (depth > 1) {
        --depth;
        continue;
      }
      // At depth 1, a plain END closes the block when no name was asked for, or when a member or
      // the type's end comes next. Otherwise it is taken as the END of an inner block whose
      // opening went unrecognised, and skipping continues.
      if (name.empty() || MemberFollows()) break;
      continue;  // an END of an inner block that wasn't seen to open
    }
    if (s->Block) ++depth;
  }
  return result;
}

bool Parser::MemberFollows() const {
  const Statement* s = PeekStmt();
  if (!s) return true;
  if (!s->Include.empty()) return false;
  std::string f = First(*s);
  if (base::OneOf(f, {"METHOD", "CONSTRUCTOR", "DESTRUCTOR", "VAR", "@", "GET", "SET"}) ||
      IsDefine(f)) {
    return true;
  }
  std::string second = SecondUpper(*s);
  if (base::OneOf(f, kAccessWords) && (second == "GET" || second == "SET")) return true;
  return f == "END" && base::OneOf(second, {"CLASS", "INTERFACE", "ENUM"});
}

std::string Parser::DefaultAccess(std::string_view kind) const {
  // Interface members get PUBLIC and a procedure's members get no default. In a class, buffers,
  // datasets, variables and temp-tables default to PRIVATE, and every other kind to PUBLIC.
  if (cls_.Kind == "interface") return "PUBLIC";
  if (cls_.Kind == "procedure") return "";
  if (base::OneOf(kind, {"buffer", "dataset", "variable", "temp-table"})) return "PRIVATE";
  return "PUBLIC";
}

void Parser::Add(const Statement& s, Member m) {
  auto [comments, annotations] = TakeDoc(s);
  DocInfo d = ParseDoc(comments);
  m.Doc = d.Text;
  m.Returns = d.Returns;
  m.Deprecated = d.Deprecation;
  m.DocTags = d.TagLines;
  m.Annotations = std::move(annotations);
  if (auto dep = AnnotationDeprecated(m.Annotations)) m.Deprecated = dep;
  auto param_docs = d.ParamDocs(m.Parameters);
  for (size_t i = 0; i < m.Parameters.size(); ++i) m.Parameters[i].Doc = param_docs[i];
  if (!s.Toks.empty()) m.Line = s.Toks.front().Line;
  m.File = s.File;
  if (m.Access.empty()) m.Access = DefaultAccess(m.Kind);
  m.Sign();
  cls_.Members.push_back(std::move(m));
}

void Parser::Header(const Statement& s, const std::string& kind) {
  cls_.Kind = kind;
  cls_.Source = "source";
  auto [comments, annotations] = TakeDoc(s);
  std::span<const Token> chosen = comments;
  if (!stmts_.empty() && &stmts_.front() != &s) {
    const std::vector<Token>& header = stmts_.front().Doc;
    if (!header.empty() && (comments.empty() || !Adjacent(comments, s, annotations))) {
      // The file's header block, where it has one, though banners or other comments follow it.
      chosen = FirstHeaderBlock(header);
      if (chosen.empty()) chosen = header;
    }
  }
  DocInfo d = ParseDoc(chosen);
  cls_.Doc = d.Text;
  cls_.Deprecated = d.Deprecation;
  cls_.Annotations = annotations;
  if (auto dep = AnnotationDeprecated(annotations)) cls_.Deprecated = dep;

  // Reads past the type word: first the name, then INHERITS and IMPLEMENTS lists separated by
  // commas and the listed modifiers, in any order. Any other token is stepped over.
  Cursor c(std::span<const Token>(s.Toks).subspan(1));
  cls_.Name = c.Name();
  while (!c.Done()) {
    std::string w = c.Accept({"INHERITS", "IMPLEMENTS", "ABSTRACT", "FINAL", "SERIALIZABLE",
                              "USE-WIDGET-POOL", "FLAGS"});
    if (w == "INHERITS" || w == "IMPLEMENTS") {
      auto& list = w == "INHERITS" ? cls_.Inherits : cls_.Implements;
      for (std::string t = c.TypeName(); !t.empty(); t = c.TypeName()) {
        list.push_back(t);
        if (!c.AcceptPunct(',')) break;
      }
    } else if (!w.empty()) {
      cls_.Modifiers.push_back(w);
    } else {
      c.Next();
    }
  }
}

void Parser::Body() {
  while (const Statement* s = NextStmt()) {
    std::string f = First(*s);
    if (f == "END") {
      // An END without a second word, or with the type's own kind, closes the body. Any other END
      // met at this level is passed over.
      if (s->Toks.size() < 2 || base::EqualFold(s->Toks[1].Text, cls_.Kind)) return;
      continue;
    }
    if (f == "@") {
      Annotation(*s);
    } else if (f == "METHOD" || f == "CONSTRUCTOR" || f == "DESTRUCTOR") {
      Routine(*s, f);
    } else if (IsDefine(f)) {
      Define(*s);
    } else if (f == "VAR") {
      VarStatement(*s);
    } else {
      ClearPending();
      // Other statements drop the pending doc and annotations. A block such a statement opens is
      // skipped whole, so its inner statements are not read as members.
      if (s->Block) SkipBlock("");
    }
  }
}

base::Result<Class> Parser::ParseClass() {
  std::vector<std::string> imports;
  while (const Statement* s = NextStmt()) {
    std::string f = First(*s);
    if (f == "USING") {
      const auto& t = s->Toks;
      std::string name;
      if (t.size() > 1 && t[1].Kind == Kind::kWord) name = t[1].Text;
      // "USING Progress.Lang.*" is kept as "Progress.Lang." with a trailing dot, which sets it
      // apart from a single-type import such as acme.Util.
      if (t.size() > 3 && t[2].Kind == Kind::kPunct && t[2].Text == "." &&
          t[3].Kind == Kind::kPunct && t[3].Text == "*") {
        name += ".";
      }
      if (!name.empty()) imports.push_back(name);
    } else if (f == "@") {
      Annotation(*s);
    } else if (f == "CLASS" || f == "INTERFACE" || f == "ENUM") {
      cls_ = Class();
      cls_.Imports = std::move(imports);
      Header(*s, base::Lower(f));
      Body();
      return std::move(cls_);
    } else {
      ClearPending();
      if (s->Block) SkipBlock("");
    }
  }
  // Reached when the statements run out before any type statement. Unresolved include names are
  // appended in the order they were met.
  std::string msg = "no CLASS, INTERFACE or ENUM statement";
  if (!missing_includes_.empty()) {
    msg += "; include files not found on PROPATH: ";
    for (size_t i = 0; i < missing_includes_.size(); ++i) {
      msg += (i ? ", " : "") + missing_includes_[i];
    }
  }
  return base::Error::New(msg);
}

base::Result<Class> Parse(std::string_view text, const abl::IncludeResolver& resolver) {
  // The statements' tokens point into the token list, which lives as long as the parse.
  const abl::TokenList tokens = abl::Preprocess(text, resolver, true);
  Parser p(Split(tokens));
  return p.ParseClass();
}

}  // namespace vexo::classes
