#include "internal/abl/preprocessor.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/abl/expression.h"
#include "internal/abl/lexer.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::abl {

using base::EqualFold;
using base::TrimSpace;

namespace {

constexpr int kMaxTextPasses = 8;
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Values point into storage that lives for the whole run (read directive lines, include
// arguments), so setting a define copies no value.
using Defines = std::unordered_map<std::string, std::string_view>;

// One file being processed: the main text or an open include file.
struct FileScope {
  Defines Scoped;                                      // &SCOPED-DEFINE made in this file
  std::vector<std::string> Args;                       // positional include arguments
  std::unordered_map<std::string, std::string> Named;  // named include arguments (&name=value)
  std::string All;                                     // the whole argument text, trimmed
};

// One open conditional.
struct Cond {
  bool Parent = true;      // tokens were being kept when it opened
  bool Keep = true;        // tokens of the current branch are kept
  bool Taken = false;      // a branch whose condition was true has been seen
  bool Unknown = false;    // a condition of this conditional could not be evaluated
  bool Undecided = false;  // this or an enclosing conditional could not be evaluated
};

// Where lexing a file's text starts: after a byte-order mark, which counts as white space.
size_t TextStart(std::string_view text) { return text.starts_with(kBOM) ? kBOM.size() : 0; }

bool IsArgBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// An item without its enclosing quotes (two or more characters, same quote at both ends).
std::string Unquote(std::string_view item) {
  if (item.size() >= 2 && (item[0] == '"' || item[0] == '\'') && item.back() == item[0]) {
    return std::string(item.substr(1, item.size() - 2));
  }
  return std::string(item);
}

// The arguments of an include reference: positional items, &name=value items and the whole
// text.
FileScope ParseArgs(std::string_view text) {
  FileScope scope;
  std::string_view all = TrimSpace(text);
  scope.All = std::string(all);
  std::vector<std::string_view> items;
  size_t i = 0;
  while (i < all.size()) {
    if (IsArgBlank(all[i])) {
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (all[i] == '"' || all[i] == '\'') {
      size_t close = all.find(all[i], i + 1);
      j = close == std::string_view::npos ? all.size() : close + 1;
    } else if (all[i] != '=') {
      while (j < all.size() && all[j] != ' ' && all[j] != '\t' && all[j] != '\r' &&
             all[j] != '\n' && all[j] != '=') {
        ++j;
      }
    }
    items.push_back(all.substr(i, j - i));
    i = j;
  }
  for (size_t k = 0; k < items.size(); ++k) {
    std::string_view item = items[k];
    if (item.size() > 1 && item[0] == '&' && k + 1 < items.size() && items[k + 1] == "=") {
      std::string value = k + 2 < items.size() ? Unquote(items[k + 2]) : std::string();
      scope.Named[base::Lower(item.substr(1))] = std::move(value);
      k += 2;
    } else {
      scope.Args.push_back(Unquote(item));
    }
  }
  return scope;
}

// A define's value as written after its name: continuations joined, a trailing comment cut,
// protective tildes removed, white space trimmed.
std::string CleanValue(std::string_view raw) {
  if (raw.find('~') == std::string_view::npos) {
    // Nothing to join or unprotect: only a trailing comment to cut.
    size_t comment = raw.find("/*");
    if (comment != std::string_view::npos && TrimSpace(raw).ends_with("*/")) {
      raw = raw.substr(0, comment);
    }
    return std::string(TrimSpace(raw));
  }
  std::string v;
  v.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '~' && raw.substr(i + 1).starts_with("\r\n")) {
      v.push_back('\n');
      i += 2;
    } else if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '\n') {
      v.push_back('\n');
      i += 1;
    } else {
      v.push_back(raw[i]);
    }
  }
  size_t comment = v.find("/*");
  if (comment != std::string::npos && TrimSpace(v).ends_with("*/")) v.resize(comment);
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '~' && i + 1 < v.size()) {
      const char next = v[i + 1];
      if (next == '*' || next == '/' || next == '{' || next == '}' || next == '&' || next == '~') {
        out.push_back(next);
        ++i;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return std::string(TrimSpace(out));
}

// The state of one Preprocess call.
class Preprocessor {
 public:
  Preprocessor(const IncludeResolver& resolver, bool comments, const Budget& budget)
      : resolver_(resolver), comments_(comments), budget_(budget) {
    scopes_.emplace_back();
  }

  TokenList Run(std::string_view text) {
    std::shared_ptr<const char> copy = detail::CopyText(text);
    std::string_view kept(copy.get(), text.size());
    TokenList src;
    detail::LexInto(kept, comments_, true, TextStart(kept), src);
    src.Keep(std::move(copy));
    TokenList out;
    // Include files add to the text's own tokens, often more than it has: room for twice as
    // many spares most regrowths (copies of the whole list); pages never written cost nothing,
    // and the unused end is given back.
    out.tokens().reserve(2 * src.size() + 64);
    Walk(src, src, 0, out, 0);
    out.Compact();
    return out;
  }

 private:
  // The token walk over `toks` (the tokens of `src`, or ones made from them), appending to
  // `out`; `file` is the number in `out` of the file they come from. Glue looks back no further
  // than `base`, so each walk joins words only within its own output.
  void Walk(const TokenList& src, std::span<const Token> toks, uint16_t file, TokenList& out,
            size_t base, const std::vector<detail::DefineLine>* defines = nullptr) {
    out.KeepAll(src);
    bool space_after_empty = false;
    for (size_t i = 0; i < toks.size(); ++i) {
      Token t = toks[i];
      if (t.File == 0) t.File = file;
      if (t.Kind == Kind::kWord && !t.Text.empty() && t.Text[0] == '&') {
        if (EqualFold(t.Text, "&IF") || EqualFold(t.Text, "&ELSEIF")) {
          size_t then = i + 1;
          while (then < toks.size() &&
                 !(toks[then].Kind == Kind::kWord && EqualFold(toks[then].Text, "&THEN"))) {
            ++then;
          }
          Condition(EqualFold(t.Text, "&IF"), toks, i + 1, then);
          i = then;
          continue;
        }
        if (EqualFold(t.Text, "&ELSE")) {
          if (!conds_.empty()) {
            Cond& c = conds_.back();
            c.Keep = c.Parent && (c.Unknown || !c.Taken);
            c.Taken = true;
          }
          continue;
        }
        if (EqualFold(t.Text, "&ENDIF")) {
          if (!conds_.empty()) conds_.pop_back();
          continue;
        }
        if (EqualFold(t.Text, "&THEN")) continue;
      }
      if (!conds_.empty() && !conds_.back().Keep) {
        skipped_ = true;
        continue;
      }
      if (space_after_empty) t.Space = true;
      space_after_empty = false;
      if (Undecided()) t.Undecided = true;
      switch (t.Kind) {
        case Kind::kString:
          if (t.Text.contains('{') &&
              ReadsUncertain([&] { t.Text = out.Store(ExpandText(t.Text)); })) {
            t.Undecided = true;
          }
          ++emitted_;
          if (std::exchange(skipped_, false)) t.AfterSkipped = true;
          out.tokens().push_back(t);
          break;
        case Kind::kInclude:
          Include(t, t.HasArgs ? src.Args(i) : std::string_view(), out);
          break;
        case Kind::kReference:
          // A reference that expands to nothing must not join the words around it: the next
          // token stands where the reference stood, after the same white space.
          space_after_empty = !ExpandRefInto(t, out, base) && t.Space;
          break;
        case Kind::kDirective:
          Directive(t.Text, defines, i);
          break;
        default:
          if (std::exchange(skipped_, false)) t.AfterSkipped = true;
          Glue(t, out, base);
          break;
      }
    }
  }

  // Whether tokens kept now may be left out by the compiler: a conditional around them, here or
  // around the include reference being walked, could not be evaluated.
  bool Undecided() const {
    return outer_undecided_ || uncertain_refs_ > 0 || (!conds_.empty() && conds_.back().Undecided);
  }

  // Appends a token to `out`, or joins a word written right after a word (or after "word.")
  // to it.
  void Glue(const Token& t, TokenList& out, size_t base) {
    ++emitted_;
    size_t end = out.size();
    if (Join(t, out, base, end)) {
      out.tokens().resize(end);
    } else {
      out.tokens().push_back(t);
    }
  }

  // The glue step over the output out[0, end) whose own tokens start at `base`: joins `t` into
  // the last word and returns true (the end may move back by one), or returns false when `t`
  // is to be appended.
  static bool Join(const Token& t, TokenList& list, size_t base, size_t& end) {
    if (t.Kind != Kind::kWord || t.Space) return false;
    TokenVector& out = list.tokens();
    const size_t n = end - base;
    if (n >= 1 && out[end - 1].Kind == Kind::kWord) {
      out[end - 1].Text = list.Join(out[end - 1].Text, t.Text);
      return true;
    }
    if (n >= 2 && out[end - 1].Kind == Kind::kPunct && out[end - 1].Text == "." &&
        !out[end - 1].Space && out[end - 2].Kind == Kind::kWord) {
      out[end - 2].Text = list.Join(out[end - 2].Text + '.', t.Text);
      --end;
      return true;
    }
    return false;
  }

  // "&IF" (is_if) or "&ELSEIF" with the expression toks[from, to).
  void Condition(bool is_if, std::span<const Token> toks, size_t from, size_t to) {
    if (is_if || conds_.empty()) {
      Cond c;
      c.Parent = conds_.empty() || conds_.back().Keep;
      if (c.Parent) {
        std::optional<bool> truth = Evaluate(toks, from, to);
        c.Unknown = !truth;
        c.Keep = truth.value_or(true);
        c.Taken = truth.value_or(false);
      } else {
        c.Keep = false;
      }
      c.Undecided = c.Unknown || Undecided();
      conds_.push_back(c);
      return;
    }
    Cond& open = conds_.back();
    if ((open.Taken && !open.Unknown) || !open.Parent) {
      open.Keep = false;
      return;
    }
    std::optional<bool> truth = Evaluate(toks, from, to);
    Cond& c = conds_.back();
    if (!truth || c.Unknown) {
      c.Unknown = c.Undecided = true;
      c.Keep = true;
    } else {
      c.Keep = c.Taken = *truth;
    }
  }

  // The truth of a condition; empty when it cannot be evaluated. References in it expand with
  // the open conditionals set aside, so the branch being left cannot hide their values and
  // conditionals inside a value cannot close the one being decided.
  std::optional<bool> Evaluate(std::span<const Token> toks, size_t from, size_t to) {
    std::optional<bool> truth;
    const bool uncertain = ReadsUncertain([&] {
      std::vector<Cond> saved = std::exchange(conds_, {});
      const bool skipped = std::exchange(skipped_, false);  // for the output, not the expression
      TokenList prepared;
      for (size_t i = from; i < to; ++i) {
        const Token& t = toks[i];
        switch (t.Kind) {
          case Kind::kComment:
            break;
          case Kind::kString: {
            Token s = t;
            if (s.Text.contains('{')) s.Text = prepared.Store(ExpandText(s.Text));
            prepared.tokens().push_back(s);
            break;
          }
          case Kind::kReference: {
            size_t mark = prepared.size();
            ExpandRef(t, prepared, mark);
            break;
          }
          default:
            prepared.tokens().push_back(t);
            break;
        }
      }
      conds_ = std::move(saved);
      skipped_ = skipped;
      truth = EvaluateCondition(prepared,
                                [this](std::string_view name) { return Lookup(name).second; });
    });
    // A name defined or undefined in a branch the model can't decide may read otherwise for
    // the compiler: the condition can't be decided either.
    if (uncertain) return std::nullopt;
    return truth;
  }

  // Runs `f` and tells whether it read a name that a branch the model can't decide defined or
  // undefined (an enclosing call still learns it).
  template <typename F>
  bool ReadsUncertain(F&& f) {
    const bool outer = std::exchange(read_uncertain_, false);
    f();
    const bool read = read_uncertain_;
    read_uncertain_ = outer || read;
    return read;
  }

  // The value and definition level of a name: named include argument (3), scoped define of
  // this file or a file including it (2), global define or built-in name (1), undefined (0).
  std::pair<std::string_view, int> Lookup(std::string_view name) const {
    std::string key = base::Lower(name);
    const FileScope& inner = scopes_.back();
    if (auto it = inner.Named.find(key); it != inner.Named.end()) return {it->second, 3};
    if (!uncertain_.empty() && uncertain_.contains(key)) read_uncertain_ = true;
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      if (auto it = s->Scoped.find(key); it != s->Scoped.end()) return {it->second, 2};
    }
    if (auto it = globals_.find(key); it != globals_.end()) return {it->second, 1};
    // The names a batch session on this machine defines: the compiler that checks the project
    // runs here, so its &IF branches are the ones the model keeps.
    if (key == "opsys") return {"UNIX", 1};
    if (key == "window-system") return {"TTY", 1};
    return {{}, 0};
  }

  // The value of a reference's text: "&name", "*" or an argument number.
  std::string_view RefValue(std::string_view ref) const {
    if (ref.starts_with('&')) return Lookup(ref.substr(1)).first;
    const FileScope& inner = scopes_.back();
    if (ref == "*") return inner.All;
    if (ref.empty() || ref.size() > 9) return {};
    size_t n = 0;
    for (char c : ref) {
      if (c < '0' || c > '9') return {};
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n >= 1 && n <= inner.Args.size()) return inner.Args[n - 1];
    return {};
  }

  // Whether the budget allows lexing or producing `bytes` more bytes; spends them if so.
  bool SpendBytes(size_t bytes) {
    if (bytes > budget_.Bytes - bytes_spent_) {
      bytes_spent_ = budget_.Bytes;
      return false;
    }
    bytes_spent_ += bytes;
    return true;
  }

  bool BudgetLeft() const { return tokens_spent_ < budget_.Tokens && bytes_spent_ < budget_.Bytes; }

  // Expands a reference and glues its tokens into `out` one by one; whether it gave any
  // token. The value is walked right after the output (glued among its own tokens there), then
  // its tokens are glued again, in place, against the output from `base` on.
  bool ExpandRefInto(const Token& ref, TokenList& out, size_t base) {
    const size_t mark = out.size();
    const size_t before = emitted_;
    ExpandRef(ref, out, mark);
    size_t end = mark;
    TokenVector& toks = out.tokens();
    for (size_t r = mark; r < toks.size(); ++r) {
      const Token t = toks[r];
      if (Join(t, out, base, end)) continue;
      if (end != r) {
        toks[end] = t;
        if (t.HasArgs) out.SetArgs(end, TokenText(out.Args(r).data(), out.Args(r).size()));
      }
      ++end;
    }
    toks.resize(end);
    return emitted_ != before;
  }

  // Walks a reference's value into `out`, gluing its tokens against those from `base` on;
  // nothing when the value is empty, the nesting too deep or the budget spent.
  void ExpandRef(const Token& ref, TokenList& out, size_t base) {
    std::string_view value_view;
    const bool uncertain = ReadsUncertain([&] { value_view = RefValue(ref.Text); });
    if (value_view.empty() || depth_ >= kMaxReferenceDepth || !BudgetLeft() ||
        !SpendBytes(value_view.size())) {
      return;
    }
    // The value is copied into the output's storage: its define may change while it is walked
    // (a directive in it can redefine it), and the tokens point into it.
    TokenText value = out.Store(value_view);
    ++depth_;
    TokenList lexed;
    detail::LexInto(value, comments_, true, 0, lexed);
    tokens_spent_ += lexed.size();
    TokenVector& toks = lexed.tokens();
    for (size_t i = 0; i < toks.size(); ++i) {
      Token& t = toks[i];
      t.Line = ref.Line;
      t.Col = ref.Col;
      t.File = ref.File;
      if (t.Kind == Kind::kComment && t.Text.contains('{')) {
        t.Text = out.Store(ExpandText(t.Text));
      }
      if (i == 0) t.Space = ref.Space;
    }
    // The tokens of a value that an undecided branch set may not be the compiler's.
    if (uncertain) ++uncertain_refs_;
    Walk(lexed, lexed, ref.File, out, base);
    if (uncertain) --uncertain_refs_;
    --depth_;
  }

  // Replaces the references in braces in a text (strings, comments of expansions, include names
  // and arguments) by their values, at most 8 passes; include references stay as written.
  std::string ExpandText(std::string_view input) {
    std::string text(input);
    for (int pass = 0; pass < kMaxTextPasses; ++pass) {
      std::string result;
      bool changed = false;
      size_t pos = 0;
      while (true) {
        size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        std::string_view content =
            TrimSpace(std::string_view(text).substr(open + 1, close - open - 1));
        if (!IncludeName(content).empty()) {
          result.append(text, pos, close + 1 - pos);
        } else {
          result.append(text, pos, open - pos);
          std::string_view value = RefValue(content);
          if (SpendBytes(value.size())) result.append(value);
          changed = true;
        }
        pos = close + 1;
      }
      if (!changed) break;
      result.append(text, pos, std::string::npos);
      text = std::move(result);
      if (text.find('{') == std::string::npos) break;
    }
    return text;
  }

  // Replaces an include token by the preprocessed tokens of its file, appended to `out`; the
  // token itself stays when the file cannot be resolved, the nesting is too deep or the budget
  // is spent.
  // Appends an include token unchanged (its argument text too).
  void KeepInclude(Token t, std::string_view args, TokenList& out) {
    ++emitted_;
    if (std::exchange(skipped_, false)) t.AfterSkipped = true;
    out.tokens().push_back(t);
    if (!args.empty()) out.SetArgs(out.size() - 1, TokenText(args.data(), args.size()));
  }

  void Include(const Token& t, std::string_view raw_args, TokenList& out) {
    if (!resolver_ || scopes_.size() >= kMaxFileScopes || includes_ >= budget_.Includes ||
        !BudgetLeft()) {
      KeepInclude(t, raw_args, out);
      return;
    }
    std::string name, args;
    const bool uncertain = ReadsUncertain([&] {
      name = ExpandText(t.Text);
      args = ExpandText(raw_args);
    });
    if (name != t.Text) {
      // A name built from references ({{&SDOInclude}}) is read as the compiler reads the
      // expanded text: a quoted value names the file without its quotes, and what follows the
      // name is arguments, before those written after the reference.
      std::string built = std::move(name);
      name = std::string(IncludeName(built));
      std::string more(detail::IncludeArgs(built));
      if (!more.empty()) args = args.empty() ? more : more + " " + args;
    }
    ResolvedInclude file;
    if (!name.empty()) file = resolver_(name);
    const LexedInclude* lexed = file.Found ? Lexed(file) : nullptr;
    if (lexed == nullptr || !SpendBytes(lexed->Bytes)) {
      KeepInclude(t, raw_args, out);
      return;
    }
    ++includes_;
    tokens_spent_ += lexed->Tokens.size();
    FileScope scope = ParseArgs(args);
    scopes_.push_back(std::move(scope));
    const bool outer = std::exchange(outer_undecided_, Undecided() || uncertain);
    std::vector<Cond> saved = std::exchange(conds_, {});
    Walk(lexed->Tokens, lexed->Tokens, out.FileNumber(file.Path), out, out.size(), &lexed->Defines);
    conds_ = std::move(saved);
    outer_undecided_ = outer;
    scopes_.pop_back();
  }

  // An include file's tokens: this run's from an earlier inclusion of the same path, or loaded
  // now; null when it cannot be loaded (remembered for the run too).
  const LexedInclude* Lexed(const ResolvedInclude& file) {
    auto [it, added] = lexed_.try_emplace(file.Path);
    if (added && file.Load) {
      it->second = file.Load(comments_);
      // Tokens lexed for another comment mode would change the output: not this file's.
      if (it->second && it->second->Comments != comments_) it->second = nullptr;
    }
    return it->second.get();
  }

  // Applies the directive token toks[index] of a walk; `defines` holds the walked list's
  // directive lines read in advance (an include file's), else the line is read now.
  void Directive(std::string_view text, const std::vector<detail::DefineLine>* defines,
                 size_t index) {
    if (defines != nullptr) {
      auto it = std::lower_bound(defines->begin(), defines->end(), index,
                                 [](const detail::DefineLine& d, size_t i) { return d.Token < i; });
      if (it != defines->end() && it->Token == index) {
        Apply(*it);
        return;
      }
    }
    const detail::DefineLine& line = read_.emplace_back(detail::ReadDirective(text));
    if (line.Op != detail::DefineLine::Op::kNone) Apply(line);
  }

  // Sets or removes a define; the value stays where the line keeps it.
  void Apply(const detail::DefineLine& d) {
    using Op = enum detail::DefineLine::Op;
    if (d.Op != Op::kNone) {
      // Made in a branch the model can't decide, the name may not hold this for the compiler.
      if (Undecided()) {
        uncertain_.insert(d.Name);
      } else if (!uncertain_.empty()) {
        uncertain_.erase(d.Name);
      }
    }
    switch (d.Op) {
      case Op::kGlobal:
        globals_[d.Name] = d.Value;
        break;
      case Op::kScoped:
        scopes_.back().Scoped[d.Name] = d.Value;
        break;
      case Op::kUndefine:
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
          if (s->Scoped.erase(d.Name) > 0) return;
        }
        globals_.erase(d.Name);
        break;
      case Op::kNone:
        break;
    }
  }

  const IncludeResolver& resolver_;
  const bool comments_;
  const Budget budget_;
  Defines globals_;
  std::vector<FileScope> scopes_;
  std::vector<Cond> conds_;
  std::deque<detail::DefineLine> read_;  // directive lines read during the run (values stay)
  std::unordered_map<std::string, std::shared_ptr<const LexedInclude>> lexed_;  // by path
  int depth_ = 0;
  bool outer_undecided_ = false;  // the include reference being walked is Undecided
  // Names defined or undefined in an undecided branch (lower case), whether Lookup read one
  // since ReadsUncertain began, and expansions of such a name's value in progress.
  std::unordered_set<std::string> uncertain_;
  mutable bool read_uncertain_ = false;
  int uncertain_refs_ = 0;
  bool skipped_ = false;  // tokens were left out since the last one added
  size_t emitted_ = 0;    // tokens added to or joined into an output list
  size_t includes_ = 0;
  size_t tokens_spent_ = 0;
  size_t bytes_spent_ = 0;
};

}  // namespace

namespace detail {

DefineLine ReadDirective(std::string_view text) {
  DefineLine d;
  // The first two words, with each tilde-newline read as a blank. The text is joined into a
  // copy only when such a continuation comes before the second word ends.
  auto first_words = [](std::string_view line, std::string_view(&words)[2]) {
    size_t count = 0;
    std::string_view rest = line;
    while (count < 2) {
      rest = TrimSpace(rest);
      if (rest.empty()) break;
      size_t end = 0;
      while (end < rest.size() && !IsArgBlank(rest[end])) ++end;
      words[count++] = rest.substr(0, end);
      rest.remove_prefix(end);
    }
    return count;
  };
  std::string_view words[2];
  size_t count = first_words(text, words);
  std::string joined;
  const size_t continued = text.find("~\n");
  if (continued != std::string_view::npos &&
      (count < 2 ||
       static_cast<size_t>(words[1].data() + words[1].size() - text.data()) > continued)) {
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '~' && i + 1 < text.size() && text[i + 1] == '\n') {
        joined.push_back(' ');
        ++i;
      } else {
        joined.push_back(text[i]);
      }
    }
    count = first_words(joined, words);
  }
  if (count < 2) return d;
  auto is_prefix = [&](std::string_view full, size_t min) {
    return words[0].size() >= min && words[0].size() <= full.size() &&
           EqualFold(words[0], full.substr(0, words[0].size()));
  };
  if (is_prefix("&GLOBAL-DEFINE", 5)) {
    d.Op = DefineLine::Op::kGlobal;
  } else if (is_prefix("&SCOPED-DEFINE", 5)) {
    d.Op = DefineLine::Op::kScoped;
  } else if (is_prefix("&UNDEFINE", 6)) {
    d.Op = DefineLine::Op::kUndefine;
  } else {
    return d;
  }
  d.Name = base::Lower(words[1]);
  if (d.Op != DefineLine::Op::kUndefine) {
    std::string_view after = TrimSpace(text.substr(std::min(words[0].size(), text.size())));
    if (after.size() > d.Name.size()) d.Value = CleanValue(after.substr(d.Name.size()));
  }
  return d;
}

}  // namespace detail

std::shared_ptr<const LexedInclude> LexInclude(std::string text, bool comments) {
  if (!IsSourceText(text)) return nullptr;
  auto shared = std::make_shared<const std::string>(std::move(text));
  auto lexed = std::make_shared<LexedInclude>();
  detail::LexInto(*shared, comments, true, TextStart(*shared), lexed->Tokens);
  lexed->Tokens.Compact();
  lexed->Bytes = shared->size();
  lexed->Comments = comments;
  for (size_t i = 0; i < lexed->Tokens.size(); ++i) {
    const Token& t = lexed->Tokens[i];
    if (t.Kind != Kind::kDirective) continue;
    detail::DefineLine d = detail::ReadDirective(t.Text);
    d.Token = static_cast<uint32_t>(i);
    lexed->Defines.push_back(std::move(d));
  }
  lexed->Tokens.Keep(std::move(shared));
  return lexed;
}

ResolvedInclude ResolvedInclude::Text(std::string path, std::string text) {
  return {std::move(path), true,
          [text = std::move(text)](bool comments) { return LexInclude(text, comments); }};
}

struct IncludeCache::Impl {
  std::vector<std::string> Roots;
  struct Entry {
    std::chrono::system_clock::time_point Mtime;
    int64_t Size = 0;
    std::shared_ptr<const LexedInclude> Lexed;
  };
  std::mutex Mu;
  std::unordered_map<std::string, Entry> Entries[2];  // without and with comments
};

IncludeCache::IncludeCache(std::vector<std::string> roots) : impl_(std::make_unique<Impl>()) {
  impl_->Roots = std::move(roots);
}
IncludeCache::~IncludeCache() = default;

std::shared_ptr<const LexedInclude> IncludeCache::Get(const std::string& path, bool comments) {
  auto info = platform::Stat(path);
  if (!info.ok() || !info->Exists || info->IsDir) return nullptr;
  auto& entries = impl_->Entries[comments ? 1 : 0];
  {
    std::lock_guard<std::mutex> lock(impl_->Mu);
    auto it = entries.find(path);
    if (it != entries.end() && it->second.Mtime == info->Mtime && it->second.Size == info->Size) {
      return it->second.Lexed;
    }
  }
  // Read and lexed outside the lock; two threads may both do it once, the later one stays.
  auto text = platform::ReadInside(path, impl_->Roots, platform::FileKind::kSource);
  if (!text.ok()) return nullptr;
  auto lexed = LexInclude(std::move(*text), comments);
  std::lock_guard<std::mutex> lock(impl_->Mu);
  entries[path] = Impl::Entry{info->Mtime, info->Size, lexed};
  return lexed;
}

ResolvedInclude IncludeCache::Resolved(std::shared_ptr<IncludeCache> cache, std::string path,
                                       std::string file) {
  return {std::move(path), true, [cache = std::move(cache), file = std::move(file)](bool comments) {
            return cache->Get(file, comments);
          }};
}

TokenList Preprocess(std::string_view text, const IncludeResolver& resolver, bool comments) {
  return Preprocess(text, resolver, comments, Budget());
}

TokenList Preprocess(std::string_view text, const IncludeResolver& resolver, bool comments,
                     const Budget& budget) {
  return Preprocessor(resolver, comments, budget).Run(text);
}

}  // namespace vexo::abl
