#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/lint/linter.h"

namespace vexo::lint {

bool RoutineType(std::string_view type) {
  return type == "Procedure" || type == "Function" || type == "Method" || type == "Constructor" ||
         type == "Destructor";
}

bool Span::Scope() const {
  return Block != nullptr &&
         (Block->Transaction || Block->Type == "Trigger" || RoutineType(Block->Type));
}

namespace {

// Whether a statement ended by a period opens a DO, FOR or REPEAT block, as its header may end
// with a period as well as a colon ("FOR EACH c NO-LOCK.", "IF x THEN DO.").
bool BlockHeader(Toks t) {
  if (Word(t[0], {"DO", "FOR", "REPEAT"})) return true;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    if (Word(t[i], {"THEN", "ELSE", "OTHERWISE"}) && Word(t[i + 1], {"DO", "FOR", "REPEAT"})) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::vector<std::unique_ptr<Span>> Spans(const Statements& st) {
  std::vector<std::unique_ptr<Span>> out;
  std::vector<Span*> open;
  for (size_t i = 0; i < st.Toks.size(); ++i) {
    Toks t = st.Toks[i];
    if ((st.Colon[i] && (t.size() >= 2 || Word(t[0], {"DO", "REPEAT", "FINALLY"}))) ||
        (!st.Colon[i] && BlockHeader(t))) {
      auto s = std::make_unique<Span>();
      s->From = &t.front();
      s->To = &t.back();
      s->Head = t;
      open.push_back(s.get());
      out.push_back(std::move(s));
    } else if (Word(t[0], "END") && !open.empty()) {
      open.back()->To = &t.back();
      open.pop_back();
    }
  }
  if (!st.Toks.empty()) {
    for (Span* s : open) s->To = &st.Toks.back().back();
  }
  return out;
}

Structure::Structure(const Code& code, const Statements& st,
                     const std::vector<worker::ListingBlock>& blocks)
    : spans_(Spans(st)) {
  if (!code.Toks.empty()) last_ = &code.Toks.back();
  for (size_t i = 1; i < spans_.size() && ordered_; ++i) {
    ordered_ = Before(*spans_[i - 1]->From, *spans_[i]->From);
  }
  // Spans by the source line of their header, in opening order; the file keys are compared
  // only where the file names differ.
  std::map<int64_t, std::vector<Span*>> by_line;
  for (auto& s : spans_) by_line[code.Listed(*s->From).Line].push_back(s.get());
  for (const auto& b : blocks) {
    if (b.Line == 0) continue;
    auto it = by_line.find(b.Line);
    if (it == by_line.end()) continue;
    std::string key;
    for (Span* s : it->second) {
      if (s->Block != nullptr) continue;
      const std::string& file = code.Listed(*s->From).File;
      if (file != b.File) {
        if (key.empty()) key = Key(b.File);
        if (Key(file) != key) continue;
      }
      s->Block = &b;
      of_[&b] = s;
      break;
    }
  }
}

const Span* Structure::Of(const worker::ListingBlock* b) const {
  auto it = of_.find(b);
  return it == of_.end() ? nullptr : it->second;
}

const Span* Structure::Innermost(const Test& test, const Token& t) const {
  if (ordered_) {
    // The spans after the first that starts past t cannot hold it; of the others, the latest
    // start that holds t and passes wins, so the walk back stops at the first such span.
    auto it = std::upper_bound(spans_.begin(), spans_.end(), t,
                               [](const Token& x, const auto& s) { return Before(x, *s->From); });
    while (it != spans_.begin()) {
      const Span& s = **--it;
      if (!Before(*s.To, t) && test(s)) return &s;
    }
    return nullptr;
  }
  const Span* best = nullptr;
  for (const auto& s : spans_) {
    if (!s->Contains(t) || !test(*s)) continue;
    if (best == nullptr || Before(*best->From, *s->From)) best = s.get();
  }
  return best;
}

const Span* Structure::ScopeOf(const Token& t) const {
  return Innermost([](const Span& s) { return s.Scope(); }, t);
}

const Token* Structure::RoutineEnd(const Token& t) const {
  const Span* s = Innermost(
      [](const Span& s) {
        return s.Block != nullptr && (s.Block->Type == "Trigger" || RoutineType(s.Block->Type));
      },
      t);
  return s != nullptr ? s->To : last_;
}

Structure::Test Structure::NestedIn(const Span* within) {
  return [within](const Span& s) {
    if (&s == within) return false;
    if (within != nullptr && !within->Contains(*s.From)) return false;
    return Word(s.Head[0], {"PROCEDURE", "FUNCTION", "METHOD", "CONSTRUCTOR", "DESTRUCTOR", "ON",
                            "GET", "SET", "CATCH", "FINALLY"});
  };
}

std::string RoutineName(const worker::ListingBlock& b) {
  if (b.Line == 0) return "the main block of " + b.File;
  if (b.Label.starts_with("Method propGet_")) {
    return "the GET accessor of property " + b.Label.substr(15);
  }
  if (b.Label.starts_with("Method propSet_")) {
    return "the SET accessor of property " + b.Label.substr(15);
  }
  if (!b.Label.empty()) return b.Label;
  return base::Format("the %s at line %d", base::Lower(b.Type), b.Line);
}

}  // namespace vexo::lint
