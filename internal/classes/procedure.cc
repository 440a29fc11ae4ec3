#include "internal/classes/procedure.h"

#include <algorithm>
#include <map>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/classes/doc.h"
#include "internal/classes/parser.h"
#include "internal/classes/statement.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/root.h"

namespace vexo::classes {
namespace {

using abl::Kind;
using abl::Token;

bool HasModifier(const Member& m, std::string_view mod) {
  return std::find(m.Modifiers.begin(), m.Modifiers.end(), mod) != m.Modifiers.end();
}

bool IsParameterWord(std::string_view word) {
  std::string up = base::Upper(word);
  return up.size() >= 5 && std::string_view("PARAMETER").starts_with(up);
}

// The parameter of a DEFINE ... PARAMETER statement, or false for any other statement.
bool DefineParameter(const Statement& s, Parameter* out) {
  if (s.Toks.empty() || !IsDefine(s.Toks[0].Text)) return false;
  size_t i = 1;
  if (i < s.Toks.size() && s.Toks[i].Kind == Kind::kWord) {
    std::string up = base::Upper(s.Toks[i].Text);
    if (up == "INPUT" || up == "OUTPUT" || up == "INPUT-OUTPUT" || up == "RETURN") ++i;
  }
  if (i >= s.Toks.size() || s.Toks[i].Kind != Kind::kWord || !IsParameterWord(s.Toks[i].Text)) {
    return false;
  }
  std::vector<Token> words(s.Toks.begin() + 1, s.Toks.end());
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(i - 1));
  *out = ParseParam(words);
  return true;
}

// Whether a DEFINE statement is one the description lists: temp-tables, datasets and shared
// variables.
bool Listed(const Statement& s) {
  Cursor c(TokensAfter(s.Toks, 1));
  auto [access, modifiers] = c.Modifiers();
  std::string word = c.Done() ? "" : base::Upper(c.Peek().Text);
  if (word == "TEMP-TABLE" || word == "DATASET") return true;
  bool variable = word.size() >= 3 && std::string_view("VARIABLE").starts_with(word);
  return variable && std::find(modifiers.begin(), modifiers.end(), "SHARED") != modifiers.end();
}

// Adds a parameter read from `s`, naming it once in `undecided` when its statement holds a
// token of an &IF branch that can't be decided without compiling (each branch may define it).
void AddParameter(const Statement& s, Parameter param, std::vector<Parameter>& params,
                  std::vector<std::string>& undecided) {
  if (std::any_of(s.Toks.begin(), s.Toks.end(), [](const Token& t) { return t.Undecided; }) &&
      std::none_of(undecided.begin(), undecided.end(),
                   [&](const std::string& n) { return base::EqualFold(n, param.Name); })) {
    undecided.push_back(param.Name);
  }
  params.push_back(std::move(param));
}

class ProcedureParser {
 public:
  ProcedureParser(std::vector<Statement> stmts) : p_(std::move(stmts)) {
    p_.cls().Kind = "procedure";
  }

  Procedure Run() {
    Procedure out;
    // The number of parameters read when each unread include of the file's own level was met.
    std::vector<size_t> unread_at;
    size_t skipped = p_.skipped_includes();
    while (true) {
      const Statement* s = p_.NextStmt();
      if (p_.skipped_includes() > skipped) unread_at.push_back(out.Parameters.size());
      if (s == nullptr) break;
      std::string f = First(*s);
      Parameter param;
      if (f == "@") {
        p_.Annotation(*s);
      } else if (f == "PROCEDURE") {
        InternalProcedure(*s);
      } else if (f == "FUNCTION") {
        Function(*s);
      } else if (IsDefine(f) && DefineParameter(*s, &param)) {
        p_.ClearPending();
        AddParameter(*s, std::move(param), out.Parameters, out.UndecidedParameters);
      } else if (IsDefine(f) && Listed(*s)) {
        p_.Define(*s);
      } else {
        p_.ClearPending();
        if (s->Block) RoutineBody(nullptr, nullptr, "");
      }
      skipped = p_.skipped_includes();  // those inside routines and blocks don't count
    }
    out.IncludesUnread = std::any_of(unread_at.begin(), unread_at.end(), [&](size_t at) {
      return out.Parameters.empty() || at < out.Parameters.size();
    });
    out.Members = MergeForwards(std::move(p_.cls().Members));
    out.UndecidedRoutineParameters = std::move(undecided_);
    for (auto& m : out.Members) {
      if (!HasModifier(m, "STATIC")) continue;
      std::erase(m.Modifiers, "STATIC");
      m.Sign();
    }
    return out;
  }

 private:
  void InternalProcedure(const Statement& s) {
    if (s.Toks.size() < 2 || s.Toks[1].Kind != Kind::kWord) return;
    Member m;
    m.Kind = "procedure";
    m.Name = s.Toks[1].Text;
    bool in_super = false;
    for (size_t i = 2; i < s.Toks.size(); ++i) {
      const Token& t = s.Toks[i];
      if (t.Kind != Kind::kWord) continue;
      std::string up = base::Upper(t.Text);
      if (up == "PRIVATE") {
        m.Access = "PRIVATE";
      } else if (up == "EXTERNAL") {
        if (i + 1 < s.Toks.size() && s.Toks[i + 1].Kind == Kind::kString) {
          m.Modifiers.push_back("EXTERNAL \"" + s.Toks[++i].Text + "\"");
        } else {
          m.Modifiers.push_back("EXTERNAL");
        }
      } else if (up == "IN" && i + 1 < s.Toks.size() &&
                 base::EqualFold(s.Toks[i + 1].Text, "SUPER")) {
        m.Modifiers.push_back("IN SUPER");
        in_super = true;
        ++i;
      }
    }
    // A prototype IN SUPER has no body of its own in this reading.
    AddRoutine(s, "PROCEDURE", !in_super, std::move(m));
  }

  void Function(const Statement& s) {
    if (s.Toks.size() < 2 || s.Toks[1].Kind != Kind::kWord) return;
    Member m;
    m.Kind = "function";
    m.Name = s.Toks[1].Text;
    Cursor c(TokensAfter(s.Toks, 2));
    c.Accept({"RETURNS", "RETURN"});
    m.Type = c.TypeName();
    m.Extent = c.Extent();
    auto words = [&](bool stop_at_paren) {
      while (!c.Done()) {
        if (stop_at_paren && c.IsPunct('(')) return;
        std::string up = c.Accept({"PRIVATE", "FORWARD", "IN"});
        if (up == "PRIVATE") {
          m.Access = "PRIVATE";
        } else if (up == "FORWARD") {
          m.Modifiers.push_back("FORWARD");
        } else if (up == "IN") {
          std::string target = c.Name();
          m.Modifiers.push_back("IN " + target);
        } else {
          c.Next();
        }
      }
    };
    words(true);
    m.Parameters = c.Params();
    words(false);
    bool prototype = HasModifier(m, "FORWARD") ||
                     std::any_of(m.Modifiers.begin(), m.Modifiers.end(),
                                 [](const std::string& mod) { return mod.starts_with("IN "); });
    AddRoutine(s, "FUNCTION", !prototype, std::move(m));
  }

  void AddRoutine(const Statement& s, std::string_view end_word, bool has_body, Member m) {
    if (has_body) {
      auto annotations = std::move(p_.pending_annotations());
      auto doc = std::move(p_.pending_doc());
      p_.ClearPending();
      std::vector<Parameter> params;
      std::vector<std::string> undecided;
      RoutineBody(&params, &undecided, end_word);
      if (m.Kind == "procedure" && !undecided.empty()) undecided_[m.Name] = std::move(undecided);
      p_.pending_annotations() = std::move(annotations);
      p_.pending_doc() = std::move(doc);
      if (m.Kind == "procedure") m.Parameters = std::move(params);
      // Markers and banners above the line don't count: AppBuilder writes them above every
      // routine and documents it under the line. There the first comments document it when
      // they start right under the line, or when they are a header block (Purpose: ...) after
      // blank lines, &SCOPED-DEFINE lines or include references; a comment further down is
      // the code's.
      std::vector<Token> under = FirstGroup(s.Under);
      if (!Documents(s.Doc) && !Documents(p_.pending_doc()) && s.Trailing.empty() &&
          !under.empty() && !s.Toks.empty() &&
          (under.front().Line <= s.Toks.back().Line + 1 || HoldsHeaderField(under))) {
        p_.pending_doc() = std::move(under);
      }
    }
    p_.Add(s, std::move(m));
  }

  // Walks a block's body (collecting DEFINE PARAMETER statements when `params` is given, and
  // those in undecided branches into `undecided`) up to END `end_word` or the END at its depth.
  void RoutineBody(std::vector<Parameter>* params, std::vector<std::string>* undecided,
                   std::string_view end_word) {
    int depth = 1;
    while (const Statement* s = p_.NextStmt()) {
      std::string f = First(*s);
      if (f == "PROCEDURE" || f == "FUNCTION") {
        p_.StepBack(s);  // an unterminated routine ends where the next one begins
        break;
      }
      if (f == "END") {
        if (!end_word.empty() && s->Toks.size() > 1 && base::EqualFold(s->Toks[1].Text, end_word)) {
          break;
        }
        if (depth == 1) break;
        --depth;
        continue;
      }
      Parameter param;
      if (params && DefineParameter(*s, &param)) {
        AddParameter(*s, std::move(param), *params, *undecided);
      }
      if (s->Block) ++depth;
    }
  }

  static std::vector<Member> MergeForwards(std::vector<Member> members) {
    std::vector<Member> kept;
    for (auto& m : members) {
      if (m.Kind != "function") {
        kept.push_back(std::move(m));
        continue;
      }
      auto earlier = std::find_if(kept.begin(), kept.end(), [&](const Member& k) {
        return k.Kind == "function" && base::EqualFold(k.Name, m.Name);
      });
      if (earlier == kept.end()) {
        kept.push_back(std::move(m));
        continue;
      }
      if (!HasModifier(*earlier, "FORWARD") || HasModifier(m, "FORWARD")) continue;
      if (m.Doc.empty()) {
        m.Doc = earlier->Doc;
        m.Returns = earlier->Returns;
      }
      if (m.Parameters.empty()) m.Parameters = earlier->Parameters;
      m.Sign();
      *earlier = std::move(m);
    }
    return kept;
  }

  Parser p_;
  std::map<std::string, std::vector<std::string>> undecided_;  // by internal procedure
};

// A group of adjacent comments at the top of a procedure file, as the file's doc is chosen from
// them.
struct TopGroup {
  std::vector<Token> Comments;
  bool AfterCode = false;  // a definition stands above it
  bool Trailing = false;   // it starts on the line of an include, a directive or code
  bool Attached = false;   // an include, a directive line or code starts right under it
};

// The groups of comments at the top of a file (`raw` is its text lexed in preprocessor mode,
// which keeps their texts, and includes no include file): directive lines, include references and
// DEFINE statements are passed over, and any other statement ends them.
std::vector<TopGroup> TopGroups(const abl::TokenList& raw) {
  std::vector<TopGroup> groups;
  bool open = false;        // the last group may still grow
  bool after_code = false;  // a DEFINE statement was passed
  int last_line = 0;        // the last line of what was passed over last
  int skip_line = 0;        // a line of "&IF" and its kin
  for (size_t i = 0; i < raw.size(); ++i) {
    const Token& t = raw[i];
    if (t.Kind == Kind::kComment) {
      if (open && t.Line - LastLine(groups.back().Comments.back()) <= 1) {
        groups.back().Comments.push_back(t);
        continue;
      }
      TopGroup& g = groups.emplace_back();
      g.Comments.push_back(t);
      g.AfterCode = after_code;
      g.Trailing = last_line != 0 && t.Line == last_line;
      open = true;
      continue;
    }
    if (open) groups.back().Attached = t.Line <= LastLine(groups.back().Comments.back()) + 1;
    open = false;
    last_line = LastLine(t);
    if (t.Kind == Kind::kDirective || t.Kind == Kind::kInclude ||
        (skip_line != 0 && t.Line == skip_line)) {
      continue;
    }
    if (t.Kind == Kind::kWord && t.Text.starts_with('&')) {
      skip_line = t.Line;
      continue;
    }
    if (t.Kind != Kind::kWord || !IsDefine(t.Text)) break;
    // AppBuilder writes a SmartDataObject's temp-table above the header block.
    after_code = true;
    while (i + 1 < raw.size() && !IsPunctToken(raw[i], '.')) ++i;
    last_line = LastLine(raw[i]);
  }
  return groups;
}

// The file's doc: its header block, the first group that holds a header field with a value
// (Purpose, Description, ...) and says something, wherever AppBuilder and the ADE write it (after
// a notice, the version line, the databases comment or a SmartDataObject's definitions). Without
// one, the first group that says something, when it stands alone before the file's code: a
// comment right above an include, a directive line or code (the definitions' comment, the widget
// pool's) is theirs, and one on the line of such is its trailing comment. An empty header block
// says nothing, whatever follows it in its group.
std::string FileDoc(const abl::TokenList& raw) {
  std::vector<TopGroup> groups = TopGroups(raw);
  for (const TopGroup& g : groups) {
    if (g.Trailing || !HoldsHeaderField(g.Comments)) continue;
    std::string text = ParseDoc(HeaderBlock(g.Comments)).Text;
    if (!text.empty()) return text;
  }
  for (const TopGroup& g : groups) {
    if (g.Trailing) continue;
    std::string text = ParseDoc(HeaderBlock(g.Comments)).Text;
    if (text.empty()) continue;
    return g.AfterCode || g.Attached ? "" : text;
  }
  return "";
}

// Why the include file `name` resolves to was found but not loaded.
std::string UnreadReason(const Catalog& cat, const std::string& name) {
  auto text = platform::ReadInside(cat.Resolve(name), cat.TextRoots(), platform::FileKind::kSource);
  if (!text.ok()) return text.error().message();
  if (!abl::IsSourceText(*text)) return "it isn't source text: an encrypted or binary file";
  return "it couldn't be read";
}

}  // namespace

std::string UndecidedParametersNote(const std::vector<std::string>& names,
                                    const std::string& procedure) {
  std::string list = base::Join(names, ", ");
  if (!procedure.empty()) list += " of internal procedure " + procedure;
  if (names.size() == 1) {
    return "parameter " + list +
           " depends on an &IF branch whose condition can't be evaluated without compiling (it "
           "tests what only the compiler knows, or a name defined in such a branch), so the "
           "compiler may leave it out or define it otherwise";
  }
  return "parameters " + list +
         " depend on &IF branches whose conditions can't be evaluated without compiling (they "
         "test what only the compiler knows, or a name defined in such a branch), so the compiler "
         "may leave them out or define them otherwise";
}

Procedure ParseProcedure(std::string_view text, const abl::IncludeResolver& resolver) {
  auto tokens = abl::Preprocess(text, resolver, true);
  ProcedureParser parser(Split(tokens));
  Procedure out = parser.Run();
  out.Doc = FileDoc(abl::LexRaw(base::StripBOM(text), true));
  return out;
}

base::Result<Procedure> DescribeProcedure(const std::string& file, std::string_view member,
                                          const std::vector<std::string>& kinds,
                                          const Options& opts) {
  Catalog cat(opts);
  std::string path;
  if (platform::IsAbs(file)) {
    path = project::UnderRoot(opts.Root, file);  // a file named through a link to the project
  } else {
    std::string rel = file;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    std::string joined = platform::IsForeignAbs(rel) ? "" : platform::Join(opts.Root, rel);
    const bool nameable = !joined.empty() && cat.MayName(joined);
    auto info =
        nameable ? platform::Stat(joined) : base::Result<platform::FileInfo>(platform::FileInfo{});
    path = info.ok() && info->Exists && !info->IsDir ? joined : cat.Resolve(file);
    // Found nowhere it looks: a name that leads out of the project, through ".." or a link of
    // its own, is refused as outside, whatever lies there.
    if (path.empty()) path = !joined.empty() && !nameable ? joined : cat.Unlooked(file);
  }
  // Nothing outside where a caller may name a file is read, not even to say whether it exists.
  if (!path.empty() && !cat.MayName(path)) return cat.Outside(file, path);
  auto info =
      path.empty() ? base::Result<platform::FileInfo>(platform::FileInfo{}) : platform::Stat(path);
  if (!info.ok() || !info->Exists || info->IsDir) {
    return base::Errorf("%s: no such file in the project or on PROPATH", base::Bounded(file));
  }
  std::string ext = platform::Extension(path);
  if (ext == ".i") {
    return base::Errorf("%s is an include file: describe the procedures or classes including it",
                        file);
  }
  if (ext == ".cls") return base::Errorf("%s is a class: use %s", file, opts.Words.ClassDescribe);
  // Read as checked: from where a caller may name a file, and as the catalog reads its text.
  auto text =
      platform::ReadInside(path, opts.CallerFolders.empty() ? cat.TextRoots() : opts.CallerFolders,
                           platform::FileKind::kSource);
  if (!text.ok() && text.error().Is(platform::ErrOutside())) return cat.Outside(file, path);
  if (!text.ok()) return text.error();
  std::vector<std::string> unread;  // notes on the include files left unread, as met
  auto note = [&unread](std::string text) {
    if (std::find(unread.begin(), unread.end(), text) == unread.end()) unread.push_back(text);
  };
  Procedure p = ParseProcedure(*text, [&cat, &note](const std::string& name) {
    abl::ResolvedInclude found = cat.IncludeFile(name);
    if (!found.Found) {
      // One named outside where files are read has the catalog's own note.
      if (cat.Unlooked(name).empty()) {
        note(base::Format(
            "include file %s not found on the PROPATH, so what it defines is missing here", name));
      }
      return found;
    }
    found.Load = [&cat, &note, name, shown = found.Path,
                  load = std::move(found.Load)](bool comments) {
      auto lexed = load ? load(comments) : nullptr;
      if (lexed == nullptr) {
        note(base::Format("include file %s not read (%s), so what it defines is missing here",
                          shown, UnreadReason(cat, name)));
      }
      return lexed;
    };
    return found;
  });
  p.File = cat.Display(path);
  p.Notes = cat.Withheld();
  p.Notes.insert(p.Notes.end(), unread.begin(), unread.end());
  if (!p.UndecidedParameters.empty()) {
    p.Notes.push_back(UndecidedParametersNote(p.UndecidedParameters));
  }
  p.RunName = cat.RunName(path);
  p.Signature = "RUN " + (p.RunName.empty() ? p.File : p.RunName);
  if (!p.Parameters.empty()) p.Signature += " " + ParamsText(p.Parameters);
  p.Signature += ".";
  std::vector<Member> all = std::move(p.Members);
  p.Members = FilterMembers(all, member, kinds);
  for (const Member& m : p.Members) {
    auto undecided = p.UndecidedRoutineParameters.find(m.Name);
    if (m.Kind == "procedure" && undecided != p.UndecidedRoutineParameters.end()) {
      p.Notes.push_back(UndecidedParametersNote(undecided->second, m.Name));
    }
  }
  if (!member.empty() && p.Members.empty()) {
    return NoMember(
        base::Format("%s has no internal procedure, function or definition %q", p.File, member),
        member, all);
  }
  return p;
}

base::Result<abl::TokenList> PreprocessFile(const std::string& path, const Options& opts) {
  Catalog cat(opts);
  if (!cat.MayName(path)) return cat.Outside(path, path);
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return abl::Preprocess(
      *text, [&cat](const std::string& name) { return cat.IncludeFile(name); }, false);
}

}  // namespace vexo::classes
