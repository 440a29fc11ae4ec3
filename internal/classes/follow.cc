// The call follower: from one routine of a project class, the RUN statements it reaches through
// the calls it can type statically, down to a fixed depth.
#include <algorithm>
#include <map>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/classes/catalog.h"
#include "internal/classes/statement.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::classes {
namespace {

using abl::Kind;
using abl::Token;

// Follow stops once a step's depth reaches this value. The starting routine is depth 1.
constexpr int kMaxDepth = 6;
// The budget is per Calls invocation: each RUN and each recognised call counts, and the scan stops
// at the limit.
constexpr int kMaxCalls = 200;

bool IsBuiltin(std::string_view type) { return abl::BuiltinTypes().count(base::Lower(type)) > 0; }

bool WordIs(const Token& t, std::string_view w) {
  return t.Kind == Kind::kWord && base::EqualFold(t.Text, w);
}

// Reached is true when a RUN was found in this routine or in any call followed from it. Append
// uses it to decide which steps survive.
struct Followed {
  std::vector<Step> Steps;
  bool Reached = false;
};

// One Follower serves one Catalog::Follow request. Its caches of read files and followed calls are
// shared by every recursive Method and Follow call.
class Follower {
 public:
  explicit Follower(Catalog& cat) : cat_(cat) {}

  base::Result<Followed> Method(const std::string& class_name, std::string_view routine, int line,
                                int depth) {
    auto d = cat_.Describe(class_name, "", {}, true);
    if (!d.ok()) return d.error();
    const Member* m = nullptr;
    for (const auto& mem : d->Members) {
      // The first routine member with the name wins, compared case-insensitively.
      if (base::EqualFold(mem.Name, routine) && IsRoutineKind(mem.Kind)) {
        m = &mem;
        break;
      }
    }
    if (!m) return base::Errorf("%s has no method %s", d->Name, routine);
    // A copy is taken because desc may be replaced below by the description of the declaring
    // class.
    Description desc = *d;
    std::string file = m->File;
    // With no file of its own, the member lives in its class's file, or, when DeclaredIn is set,
    // in the file of the class that declares it.
    if (file.empty()) {
      file = desc.File;
      if (!m->DeclaredIn.empty()) {
        auto declaring = cat_.Find(m->DeclaredIn);
        if (!declaring.ok()) return declaring.error();
        auto dd = cat_.Describe((*declaring)->Name, "", {}, true);
        if (!dd.ok()) return dd.error();
        desc = std::move(*dd);
        file = desc.File;
      }
    }
    if (desc.Source != "source") {
      return base::Errorf("%s is described from %s: no source to follow", desc.Name, desc.Source);
    }
    auto read = Read(file);
    if (!read.ok()) return read.error();
    const auto& [text, tokens] = **read;
    int end = BlockEnd(text, m->Line);
    int from = m->Line, to = end;
    bool whole = line <= m->Line || line > end;
    if (!whole) std::tie(from, to) = Branch(text, tokens, line, end);
    std::map<std::string, std::string> param_types;
    for (const auto& p : m->Parameters) {
      // Only parameters of non-builtin types are kept. They seed the types Calls uses to resolve
      // obj:Method calls.
      if (!IsBuiltin(p.Type)) param_types[base::Lower(p.Name)] = p.Type;
    }
    return Calls(desc, file, tokens, from, to, depth, param_types, whole);
  }

  int dropped() const { return dropped_; }

 private:
  using Source = std::pair<std::string, abl::TokenList>;

  base::Result<const Source*> Read(const std::string& file) {
    // The cache key is the file name as given, before it is joined to Root.
    if (auto it = files_.find(file); it != files_.end()) return &it->second;
    std::string path = file;
    if (!platform::IsAbs(path)) path = platform::Join(cat_.options().Root, path);
    auto raw = platform::ReadInside(path, cat_.TextRoots(), platform::FileKind::kSource);
    if (!raw.ok()) return raw.error();
    std::string text;
    std::string_view t = base::StripBOM(*raw);
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') continue;
      text.push_back(t[i]);
    }
    auto tokens = abl::Lex(text, false);
    // The returned pointer stays valid while later reads insert into files_, because std::map
    // insertions do not move existing nodes. Method depends on this, since it keeps text and
    // tokens while Calls recursively reads other files.
    return &(files_[file] = Source{std::move(text), std::move(tokens)});
  }

  // The lines of the block that the THEN on or just after `line` introduces.
  std::pair<int, int> Branch(const std::string& text, const abl::TokenList& tokens, int line,
                             int end) {
    // Only a THEN on the given line or up to two lines below counts. i + 1 < size guarantees that
    // a token after THEN exists. With no THEN, the range runs to the routine's end.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
      if (tokens[i].Line < line || tokens[i].Line > line + 2) continue;
      if (WordIs(tokens[i], "THEN")) {
        return {line, std::min(end, BlockEnd(text, tokens[i + 1].Line))};
      }
    }
    return {line, end};
  }

  std::map<std::string, std::string> LocalTypes(const abl::TokenList& tokens, int from, int to) {
    std::map<std::string, std::string> out;
    for (size_t i = 0; i + 3 < tokens.size(); ++i) {
      if (tokens[i].Line < from || tokens[i].Line > to) continue;
      // Catches "VARIABLE name AS Type" and "VARIABLE name AS CLASS Type". Builtin types are
      // skipped because they cannot be followed.
      if (WordIs(tokens[i], "VARIABLE") && tokens[i + 1].Kind == Kind::kWord &&
          WordIs(tokens[i + 2], "AS")) {
        const Token& type = tokens[i + 3];
        if (WordIs(type, "CLASS")) {
          if (i + 4 < tokens.size()) out[base::Lower(tokens[i + 1].Text)] = tokens[i + 4].Text;
        } else if (type.Kind == Kind::kWord && !IsBuiltin(type.Text)) {
          out[base::Lower(tokens[i + 1].Text)] = type.Text;
        }
      }
      // Also catches "name = NEW Type". A later assignment to the same name overwrites an earlier
      // one, and keys are lower-cased.
      if (IsPunctToken(tokens[i + 1], '=') && WordIs(tokens[i + 2], "NEW") &&
          tokens[i + 3].Kind == Kind::kWord) {
        out[base::Lower(tokens[i].Text)] = tokens[i + 3].Text;
      }
    }
    return out;
  }

  std::string MemberType(const Description& d, std::string_view ref) {
    for (const auto& m : d.Members) {
      // Only variables and properties of non-builtin types count. The first match wins, and an
      // empty string means unknown.
      if ((m.Kind == "variable" || m.Kind == "property") && base::EqualFold(m.Name, ref) &&
          !IsBuiltin(m.Type)) {
        return m.Type;
      }
    }
    return "";
  }

  bool IsOwnMethod(const Description& d, std::string_view name) {
    return std::any_of(d.Members.begin(), d.Members.end(), [&](const Member& m) {
      // Only members of kind "method" count, so a call to a function or procedure member is not
      // followed here.
      return m.Kind == "method" && base::EqualFold(m.Name, name);
    });
  }

  // True when the name resolves to a class whose source is in the project.
  bool ProjectClass(std::string_view name, const std::vector<std::string>& imports) {
    std::string q = cat_.Qualify(name, imports);
    if (auto c = cat_.Known(q)) return c->Source == "source";
    // A dotted name is looked up as a file: "a.b.C" becomes "a/b/C.cls".
    if (q.find('.') != std::string::npos) {
      std::string path = q;
      std::replace(path.begin(), path.end(), '.', '/');
      return !cat_.Resolve(path + ".cls").empty();
    }
    int n = 0;
    for (const auto& c : cat_.Classes()) {
      if (c->Source == "source" && base::EqualFold(base::Unqualified(c->Name), q)) ++n;
    }
    // An unqualified name that the catalog does not know counts only when exactly one source class
    // has it. Zero matches or several matches give false.
    return n == 1;
  }

  Followed Follow(const std::string& class_name, const std::string& method, Step step) {
    step.Call = class_name + ":" + method;
    std::string key = base::Lower(step.Call);
    // The key is the lower-cased "Class:method". A repeated call is listed once with the note
    // "followed above" and keeps the Reached value stored for it.
    if (auto it = followed_.find(key); it != followed_.end()) {
      step.Note = "followed above";
      return {{step}, it->second};
    }
    // No imports are passed because class_name has already been qualified by the caller.
    if (!ProjectClass(class_name, {})) {
      step.Note = "a class outside the project (OpenEdge's, or compiled only): not followed";
      return {{step}, false};
    }
    if (step.Depth >= kMaxDepth) {
      step.Note = base::Format("not followed: %d levels deep", kMaxDepth);
      // Reaching the depth limit counts as reached, so Append keeps this step even though nothing
      // below it is listed.
      return {{step}, true};
    }
    // The call is marked before recursing, so a recursive cycle ends at "followed above" with
    // false instead of looping.
    followed_[key] = false;
    auto d = cat_.Describe(class_name, method, {}, true);
    if (d.ok()) {
      for (const auto& m : d->Members) {
        if (!base::EqualFold(m.Name, method)) continue;
        std::string file = m.File;
        if (file.empty()) {
          file = d->File;
          if (!m.DeclaredIn.empty()) {
            auto declaring = cat_.Find(m.DeclaredIn);
            file = declaring.ok() ? (*declaring)->File : "";
          }
        }
        // Defined gets the "file:line" of the first member with the method's name. The file comes
        // from the member or from its declaring class, as in Method.
        step.Defined = base::Format("%s:%d", file, m.Line);
        break;
      }
    }
    auto inner = Method(class_name, method, 0, step.Depth + 1);
    if (!inner.ok()) {
      step.Note = "not followed: " + inner.error().message();
      return {{step}, false};
    }
    followed_[key] = inner->Reached;
    Followed out{{step}, inner->Reached};
    out.Steps.insert(out.Steps.end(), inner->Steps.begin(), inner->Steps.end());
    return out;
  }

  void Append(Followed& out, Followed got, int depth) {
    // A reached result keeps all its steps. An unreached call at depth 1 keeps only its own step.
    // A deeper unreached call is only counted, and Catalog::Follow reports the count in one
    // summary step.
    if (got.Reached) {
      out.Reached = true;
      out.Steps.insert(out.Steps.end(), got.Steps.begin(), got.Steps.end());
    } else if (depth == 1) {
      out.Steps.push_back(got.Steps.front());
    } else {
      ++dropped_;
    }
  }

  Followed Calls(const Description& desc, const std::string& file, const abl::TokenList& tokens,
                 int from, int to, int depth, const std::map<std::string, std::string>& param_types,
                 bool skip_header) {
    auto known = LocalTypes(tokens, from, to);
    // emplace does not overwrite existing keys, so a local declaration wins over a parameter of
    // the same name.
    for (const auto& [name, type] : param_types) known.emplace(name, type);
    Followed out;
    size_t i = 0;
    while (i < tokens.size() && tokens[i].Line < from) ++i;
    // Skips the routine's header through the first colon whose next token has Space set, or that
    // is the last token, so the header's own tokens are not read as calls.
    if (skip_header) {
      while (i < tokens.size() && tokens[i].Line <= to) {
        bool end = IsPunctToken(tokens[i], ':') && (i + 1 == tokens.size() || tokens[i + 1].Space);
        ++i;
        if (end) break;
      }
    }
    int count = 0;
    for (; i < tokens.size() && tokens[i].Line <= to && count < kMaxCalls; ++i) {
      const Token& t = tokens[i];
      if (t.Kind != Kind::kWord) continue;
      // Every RUN is listed and marks the routine as reached, whether or not its target can be
      // resolved.
      if (WordIs(t, "RUN") && i + 1 < tokens.size()) {
        out.Steps.push_back(RunStep(tokens, i, file, depth));
        out.Reached = true;
        ++count;
        continue;
      }
      // Matches word ":" word "(" with nothing between the colon and the method name, as in
      // obj:Method(.
      if (i + 3 < tokens.size() && IsPunctToken(tokens[i + 1], ':') &&
          tokens[i + 2].Kind == Kind::kWord && !tokens[i + 2].Space &&
          IsPunctToken(tokens[i + 3], '(')) {
        ++count;
        const std::string& x = t.Text;
        const std::string& method = tokens[i + 2].Text;
        Step step{depth, x + ":" + method, file, t.Line, "", ""};
        std::string cls;
        // The object's class is tried in this order: THIS-OBJECT, then local and parameter types,
        // then the type of a member variable or property, then the word itself as a project class
        // for a call such as Class:Method.
        if (base::EqualFold(x, "THIS-OBJECT")) {
          cls = desc.Name;
        } else if (auto it = known.find(base::Lower(x)); it != known.end()) {
          cls = it->second;
        } else if (std::string mt = MemberType(desc, x); !mt.empty()) {
          cls = mt;
        } else if (ProjectClass(x, desc.Imports)) {
          cls = x;
        }
        // Skips the colon and the method name. The loop's ++i then moves onto the "(".
        i += 2;
        if (cls.empty()) {
          step.Note = "the type of " + x + " isn't known from its definition: not followed";
          Append(out, {{step}, false}, depth);
          continue;
        }
        // The class is qualified with the imports of the calling class before it is followed.
        Append(out, Follow(cat_.Qualify(cls, desc.Imports), method, step), depth);
        continue;
      }
      // A colon counts only when it is attached to the word (obj:Method): the colon that ends
      // a block header stands before the first call of the block.
      if (i + 1 < tokens.size() && IsPunctToken(tokens[i + 1], '(') && !tokens[i + 1].Space &&
          !(i > 0 && IsPunctToken(tokens[i - 1], ':') && !t.Space) && IsOwnMethod(desc, t.Text)) {
        ++count;
        // Call stays empty here because Follow fills it in as "Class:method".
        Step step{depth, "", file, t.Line, "", ""};
        Append(out, Follow(desc.Name, t.Text, step), depth);
      }
    }
    return out;
  }

  static Step RunStep(const abl::TokenList& tokens, size_t at, const std::string& file, int depth) {
    std::vector<std::string> words;
    // Reads at most eleven tokens after RUN and stops at "." or "(". A string token is taken only
    // in the first position.
    for (size_t k = at + 1; k < tokens.size() && k <= at + 11; ++k) {
      const Token& t = tokens[k];
      if (IsPunctToken(t, '.') || IsPunctToken(t, '(')) break;
      if (t.Kind == Kind::kWord || (t.Kind == Kind::kString && k == at + 1))
        words.push_back(t.Text);
    }
    Step s{depth, "RUN", file, tokens[at].Line, "", ""};
    for (const auto& w : words) s.Call += " " + w;
    // For "RUN VALUE(cProg).", the "(" stops the scan at {"VALUE"}, so Call is "RUN VALUE" and the
    // step carries the dynamic-RUN note.
    if (!words.empty() && base::EqualFold(words.front(), "VALUE")) {
      s.Note = "a dynamic RUN: the program is only known at run time";
    }
    return s;
  }

  Catalog& cat_;
  // Maps the lower-cased "Class:method" to whether anything below it reached a RUN. A call in
  // progress is stored as false.
  std::map<std::string, bool> followed_;
  std::map<std::string, Source> files_;
  // Counts the unreached calls below depth 1 that Append dropped.
  int dropped_ = 0;
};

}  // namespace

base::Result<std::vector<Step>> Catalog::Follow(std::string_view class_name,
                                                std::string_view routine, int line) {
  Follower f(*this);
  // The starting routine is depth 1, so its own unreached calls stay in the listing.
  auto r = f.Method(std::string(class_name), routine, line, 1);
  if (!r.ok()) return r.error();
  // Dropped calls are not listed one by one. A single depth-1 step carrying their count is
  // appended at the end instead.
  if (f.dropped() > 0) {
    r->Steps.push_back({1, "\xe2\x80\xa6", "", 0, "",
                        base::Format("%d deeper calls lead to no RUN (utility methods, OpenEdge's "
                                     "classes, variables of unknown type): not listed",
                                     f.dropped())});
  }
  return std::move(r->Steps);
}

}  // namespace vexo::classes
