// The readers of member declarations: routines, DEFINE statements (with properties and their
// accessors), VAR statements, and the temp-table, dataset and enum details.
#include <algorithm>

#include "internal/base/strings.h"
#include "internal/classes/doc.h"
#include "internal/classes/parser.h"
#include "internal/classes/statement.h"

namespace vexo::classes {
namespace {

using abl::Kind;
using abl::Token;

// Takes an upper-cased word and accepts any abbreviation of VARIABLE of at least three letters:
// VAR, VARI and so on up to VARIABLE.
bool IsVariableWord(std::string_view up) {
  return up.size() >= 3 && std::string_view("VARIABLE").starts_with(up);
}

}  // namespace

// Reads a routine header into a member whose kind is the lower-cased statement word. It then
// decides whether there is a body to skip and whether a comment at the top of that body becomes
// the member's doc.
void Parser::Routine(const Statement& s, const std::string& word) {
  Cursor c(TokensAfter(s.Toks, 1));
  Member m;
  m.Kind = base::Lower(word);
  std::tie(m.Access, m.Modifiers) = c.Modifiers();
  // A method's return type comes before its name, so the name is the last token before "(". For
  // example, METHOD PUBLIC CHARACTER EXTENT 3 Foo( gives the type CHARACTER, the extent 3 and the
  // name Foo.
  if (word == "METHOD") {
    size_t start = c.pos();
    size_t end = start;
    auto rest = c.rest();
    // Without a "(" every remaining token is taken, and the last one becomes the name.
    while (end - start < rest.size() &&
           !(rest[end - start].Kind == Kind::kPunct && rest[end - start].Text == "(")) {
      ++end;
    }
    if (end > start) {
      auto taken = rest.subspan(0, end - start);
      m.Name = taken.back().Text;
      Cursor t(taken.subspan(0, taken.size() - 1));
      m.Type = t.TypeName();
      m.Extent = t.Extent();
    }
    // Moves the cursor past the taken tokens so that Params starts at the "(".
    c.set_pos(end);
  } else {
    m.Name = c.Name();
  }
  m.Parameters = c.Params();
  if (m.Name.empty()) return;
  bool is_abstract =
      std::find(m.Modifiers.begin(), m.Modifiers.end(), "ABSTRACT") != m.Modifiers.end();
  // A statement with no block in an interface, or one marked ABSTRACT, is only a declaration, so
  // there is no END to skip.
  if (!s.Block && (cls_.Kind == "interface" || is_abstract)) {
    Add(s, std::move(m));
    return;
  }
  std::string block = base::Upper(m.Kind);
  // When a doc is already at hand, whether before the header, pending or trailing it, the body is
  // skipped without looking for a comment inside it.
  if (!s.Doc.empty() || !pending_doc_.empty() || !s.Trailing.empty()) {
    Add(s, std::move(m));
    SkipBlock(block);
    return;
  }
  // A comment at the top of the body documents the routine when it starts right under it.
  std::vector<Token> inside = SkipBlock(block);
  if (!inside.empty() && !s.Toks.empty() && inside.front().Line > s.Toks.back().Line + 1) {
    inside.clear();
  }
  // The comment found in the body is left pending ahead of Add, the same place a comment written
  // before the header would wait.
  pending_doc_ = std::move(inside);
  Add(s, std::move(m));
}

// Reads a DEFINE statement. After the access and modifiers, the next word picks the kind, and ENUM
// and PROPERTY go to their own readers. An unknown word drops any pending doc and skips its block,
// so neither reaches a later member.
void Parser::Define(const Statement& s) {
  Cursor c(TokensAfter(s.Toks, 1));
  auto [access, modifiers] = c.Modifiers();
  // A statement with nothing after the modifiers gives an empty word, which falls to the unknown
  // branch.
  std::string word = c.Done() ? "" : base::Upper(c.Next().Text);
  Member m;
  m.Access = access;
  m.Modifiers = modifiers;
  if (word == "ENUM") {
    Enum(s);
    return;
  }
  if (word == "PROPERTY") {
    m.Kind = "property";
    Property(std::move(m), c, s);
    return;
  }
  if (IsVariableWord(word)) {
    m.Kind = "variable";
    m.Name = c.Name();
    // AS gives a data type and LIKE names the item copied. Tokens are then skipped up to EXTENT,
    // so options such as INITIAL or NO-UNDO in between are ignored.
    if (!c.Accept({"AS"}).empty()) {
      m.Type = c.TypeName();
    } else if (!c.Accept({"LIKE"}).empty()) {
      m.Like = c.Name();
    }
    while (!c.Done() && !c.Is({"EXTENT"})) c.Next();
    m.Extent = c.Extent();
  } else if (word == "EVENT") {
    m.Kind = "event";
    m.Name = c.Name();
    // SIGNATURE is optional before either a DELEGATE type or VOID with a parameter list.
    c.Accept({"SIGNATURE"});
    if (!c.Accept({"DELEGATE"}).empty()) {
      m.Type = c.TypeName();
    } else {
      c.Accept({"VOID"});
      m.Parameters = c.Params();
    }
  } else if (word == "TEMP-TABLE") {
    m.Kind = "temp-table";
    m.Name = c.Name();
    TempTable(m, c);
  } else if (word == "DATASET") {
    m.Kind = "dataset";
    m.Name = c.Name();
    Dataset(m, c);
  } else if (word == "BUFFER") {
    m.Kind = "buffer";
    m.Name = c.Name();
    // BUFFER b FOR TEMP-TABLE tt and BUFFER b FOR tt both give the table tt; without a table name
    // Tables stays empty.
    c.Accept({"FOR"});
    c.Accept({"TEMP-TABLE"});
    if (std::string table = c.Name(); !table.empty()) m.Tables = {table};
  } else {
    ClearPending();
    if (s.Block) SkipBlock("");
    return;
  }
  if (m.Name.empty()) return;
  Add(s, std::move(m));
  // A DEFINE that opened a block has its body consumed here, so the body's contents are not read
  // as members.
  if (s.Block) SkipBlock("");
}

// Reads a PROPERTY and then its GET and SET accessors, which may follow as statements of their
// own. The property takes DefaultAccess when no access is written, and each accessor takes the
// property's access unless it names its own.
void Parser::Property(Member m, Cursor& c, const Statement& s) {
  m.Name = c.Name();
  if (!c.Accept({"AS"}).empty()) m.Type = c.TypeName();
  if (m.Access.empty()) m.Access = DefaultAccess("property");

  // Reads up to the next GET or SET: the keyword and whether a parameter list follows it.
  auto accessor = [&m](Cursor& cur) -> std::pair<std::string, bool> {
    while (!cur.Done()) {
      size_t mark = cur.pos();
      std::string a = cur.Accept(kAccessWords);
      std::string kw = cur.Accept({"GET", "SET"});
      if (!kw.empty()) {
        (kw == "GET" ? m.Get : m.Set) = a.empty() ? m.Access : a;
        return {kw, cur.IsPunct('(')};
      }
      // Not an accessor here: rewind past the access word just taken and step one token, reading
      // an EXTENT phrase on the way.
      cur.set_pos(mark);
      if (cur.Is({"EXTENT"})) {
        m.Extent = cur.Extent();
      } else {
        cur.Next();
      }
    }
    return {"", false};
  };

  auto [kw, params] = accessor(c);
  // An accessor has a body when its statement opens a block or its keyword is followed by a
  // parameter list, as in SET(pVal ...).
  bool body = s.Block || params;
  for (;;) {
    if (body) SkipBlock(kw);
    const Statement* next = PeekStmt();
    // Later statements count as accessors only while they begin with GET or SET, after an optional
    // access word; a statement carrying an include ends the property.
    if (!next || !next->Include.empty()) break;
    Cursor look(next->Toks);
    look.Accept(kAccessWords);
    if (!look.Is({"GET", "SET"})) break;
    // The peeked statement is consumed only once it is known to be an accessor, so anything else
    // is left for the main reader.
    NextStmt();
    Cursor all(next->Toks);
    std::tie(kw, params) = accessor(all);
    body = next->Block || params;
  }
  // The member is added only after every accessor has been read, so it carries both Get and Set.
  Add(s, std::move(m));
}

// Reads a VAR statement, where several names share one type, extent and set of modifiers: VAR
// INTEGER[3] a, b = 1, c. makes three members.
void Parser::VarStatement(const Statement& s) {
  Cursor c(TokensAfter(s.Toks, 1));
  auto [access, modifiers] = c.Modifiers();
  std::string type = c.TypeName();
  std::string extent;
  // A bracket suffix gives the extent: [3] gives "3", while [] or a size that is not a number
  // gives "indeterminate". Without brackets an EXTENT phrase is read instead.
  if (c.AcceptPunct('[')) {
    if (!c.Done() && IsNumber(c.Peek().Text)) {
      extent = c.Next().Text;
    } else {
      extent = "indeterminate";
    }
    c.AcceptPunct(']');
  } else {
    extent = c.Extent();
  }
  bool first = true;
  while (!c.Done()) {
    std::string name = c.Name();
    if (name.empty()) break;
    Member m;
    m.Kind = "variable";
    m.Name = name;
    m.Access = access;
    m.Modifiers = modifiers;
    m.Type = type;
    m.Extent = extent;
    if (first) {
      Add(s, std::move(m));
      first = false;
    } else {
      // Only the first name goes through Add. Each later name copies the access of the member
      // added just before it, then is signed and appended directly with the statement's line and
      // file.
      m.Access = cls_.Members.back().Access;
      m.Line = s.Toks.front().Line;
      m.File = s.File;
      m.Sign();
      cls_.Members.push_back(std::move(m));
    }
    // Skips any initial value up to the next top-level comma; commas inside parentheses, as in a
    // call, do not end the name.
    int depth = 0;
    while (!c.Done()) {
      const Token& t = c.Next();
      if (t.Kind != Kind::kPunct) continue;
      if (t.Text == "(") ++depth;
      if (t.Text == ")") --depth;
      if (t.Text == "," && depth == 0) break;
    }
  }
}

// Reads enum members from all of the statement's tokens, comments included. It skips the first two
// words and then takes each remaining word as a member name.
void Parser::Enum(const Statement& s) {
  const auto& all = s.All;
  size_t i = 0;
  for (int words = 0; i < all.size() && words < 2; ++i) {
    if (all[i].Kind == Kind::kWord) ++words;
  }
  std::vector<Token> pending;
  while (i < all.size()) {
    const Token& t = all[i];
    // Comments before a name collect as that member's doc.
    if (t.Kind == Kind::kComment) {
      pending.push_back(t);
      ++i;
      continue;
    }
    if (t.Kind != Kind::kWord) {
      ++i;
      continue;
    }
    Member m;
    m.Kind = "enum-member";
    m.Name = t.Text;
    m.Line = t.Line;
    m.File = s.File;
    ++i;
    // A value follows "=": one word, or words separated by commas, so A = B,C stores "B, C" in
    // Type.
    if (i < all.size() && all[i].Text == "=") {
      ++i;
      std::vector<std::string> value;
      while (i < all.size()) {
        while (i < all.size() && all[i].Kind == Kind::kComment) ++i;
        if (i >= all.size() || all[i].Kind != Kind::kWord) break;
        value.push_back(all[i].Text);
        ++i;
        // A comma counts only when another token follows it, so a comma that is the statement's
        // last token ends the value.
        if (i + 1 < all.size() && all[i].Text == ",") {
          ++i;
          continue;
        }
        break;
      }
      for (size_t v = 0; v < value.size(); ++v) m.Type += (v ? ", " : "") + value[v];
    }
    // When no comment came before the member, a comment on the same line right after it documents
    // the member instead.
    if (pending.empty() && i < all.size() && all[i].Kind == Kind::kComment &&
        all[i].Line == all[i - 1].Line) {
      pending.push_back(all[i]);
      ++i;
    }
    m.Doc = ParseDoc(pending).Text;
    m.Sign();
    cls_.Members.push_back(std::move(m));
    pending.clear();
  }
  // Any doc still pending is dropped so it does not reach the next member.
  ClearPending();
}

// Reads a temp-table's options. LIKE or LIKE-SEQUENTIAL names the table copied, NO-UNDO and
// BEFORE-TABLE set their fields, and each FIELD or INDEX phrase runs up to the next FIELD or
// INDEX. Any other token is skipped one at a time.
void TempTable(Member& m, Cursor& c) {
  while (!c.Done()) {
    std::string w =
        c.Accept({"FIELD", "INDEX", "LIKE", "LIKE-SEQUENTIAL", "NO-UNDO", "BEFORE-TABLE"});
    if (w == "LIKE" || w == "LIKE-SEQUENTIAL") {
      m.Like = c.Name();
    } else if (w == "NO-UNDO") {
      m.NoUndo = true;
    } else if (w == "BEFORE-TABLE") {
      m.Before = c.Name();
    } else if (w == "FIELD") {
      Field f;
      f.Name = c.Name();
      if (!c.Accept({"AS"}).empty()) {
        f.Type = c.TypeName();
      } else if (!c.Accept({"LIKE"}).empty()) {
        // A field defined LIKE another keeps "LIKE name" as its type text.
        f.Type = "LIKE " + c.Name();
      }
      while (!c.Done() && !c.Is({"FIELD", "INDEX"})) {
        if (c.Is({"EXTENT"})) {
          f.Extent = c.Extent();
        } else {
          c.Next();
        }
      }
      if (!f.Name.empty()) m.Fields.push_back(std::move(f));
    } else if (w == "INDEX") {
      Index idx;
      idx.Name = c.Name();
      while (!c.Done() && !c.Is({"FIELD", "INDEX"})) {
        std::string flag = c.Accept({"IS", "UNIQUE", "PRIMARY", "WORD-INDEX", "ASCENDING", "ASC",
                                     "DESCENDING", "DESC", "CASE-SENSITIVE"});
        if (flag == "UNIQUE") idx.Unique = true;
        if (flag == "PRIMARY") idx.Primary = true;
        // Flags are recorded or skipped, and every other word becomes an index field: INDEX ix IS
        // PRIMARY UNIQUE custNum DESC orderNum gives the fields custNum and orderNum.
        if (!flag.empty()) continue;
        const Token& t = c.Next();
        if (t.Kind == Kind::kWord) idx.Fields.push_back(t.Text);
      }
      m.Indexes.push_back(std::move(idx));
    } else {
      c.Next();
    }
  }
}

// Reads a dataset: the comma-separated tables after FOR, then each DATA-RELATION with its optional
// name, its parent and child, and the names inside RELATION-FIELDS.
void Dataset(Member& m, Cursor& c) {
  while (!c.Done() && !c.Is({"FOR"})) c.Next();
  if (!c.Accept({"FOR"}).empty()) {
    for (;;) {
      if (std::string t = c.Name(); !t.empty()) m.Tables.push_back(t);
      if (!c.AcceptPunct(',')) break;
    }
  }
  while (!c.Done()) {
    if (c.Accept({"DATA-RELATION"}).empty()) {
      c.Next();
      continue;
    }
    Relation r;
    // An unnamed relation begins directly with FOR, so its Name stays empty.
    if (!c.Is({"FOR"})) r.Name = c.Name();
    c.Accept({"FOR"});
    r.Parent = c.Name();
    c.AcceptPunct(',');
    r.Child = c.Name();
    while (!c.Done() && !c.Is({"DATA-RELATION", "RELATION-FIELDS"})) c.Next();
    // RELATION-FIELDS (custNum, custNum) gives both names in the order written; commas and other
    // non-word tokens are dropped.
    if (!c.Accept({"RELATION-FIELDS"}).empty() && c.AcceptPunct('(')) {
      while (!c.Done()) {
        const Token& t = c.Next();
        if (t.Kind == Kind::kPunct && t.Text == ")") break;
        if (t.Kind == Kind::kWord) r.Fields.push_back(t.Text);
      }
    }
    m.Relations.push_back(std::move(r));
  }
}

}  // namespace vexo::classes
