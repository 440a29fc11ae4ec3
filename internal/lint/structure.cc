#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/lint/linter.h"

namespace vexo::lint {

bool RoutineType(std::string_view type) {
  return type == "Procedure" || type == "Function" || type == "Method" || type == "Constructor" ||
         type == "Destructor";
}

bool Span::Scope() const {
  return block != nullptr && (block->transaction || block->type == "Trigger" || RoutineType(block->type));
}

std::vector<std::unique_ptr<Span>> Spans(const Statements& st) {
  std::vector<std::unique_ptr<Span>> out;
  std::vector<Span*> open;
  for (size_t i = 0; i < st.toks.size(); ++i) {
    Toks t = st.toks[i];
    if (st.colon[i] && (t.size() >= 2 || Word(t[0], {"DO", "REPEAT", "FINALLY"}))) {
      auto s = std::make_unique<Span>();
      s->from = &t.front();
      s->to = &t.back();
      s->head = t;
      open.push_back(s.get());
      out.push_back(std::move(s));
    } else if (Word(t[0], "END") && !open.empty()) {
      open.back()->to = &t.back();
      open.pop_back();
    }
  }
  if (!st.toks.empty()) {
    for (Span* s : open) s->to = &st.toks.back().back();
  }
  return out;
}

Structure::Structure(const Code& code, const Statements& st,
                     const std::vector<worker::ListingBlock>& blocks)
    : spans_(Spans(st)) {
  if (!code.toks.empty()) last_ = &code.toks.back();
  std::map<std::string, std::vector<Span*>> by_line;
  for (auto& s : spans_) {
    const auto& l = code.Listed(*s->from);
    by_line[LineKey(l.File, l.Line)].push_back(s.get());
  }
  for (const auto& b : blocks) {
    if (b.line == 0) continue;
    auto it = by_line.find(LineKey(b.file, b.line));
    if (it == by_line.end()) continue;
    for (Span* s : it->second) {
      if (s->block != nullptr) continue;
      s->block = &b;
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
  const Span* best = nullptr;
  for (const auto& s : spans_) {
    if (!s->Contains(t) || !test(*s)) continue;
    if (best == nullptr || Before(*best->from, *s->from)) best = s.get();
  }
  return best;
}

const Span* Structure::ScopeOf(const Token& t) const {
  return Innermost([](const Span& s) { return s.Scope(); }, t);
}

const Token* Structure::RoutineEnd(const Token& t) const {
  const Span* s = Innermost(
      [](const Span& s) {
        return s.block != nullptr && (s.block->type == "Trigger" || RoutineType(s.block->type));
      },
      t);
  return s != nullptr ? s->to : last_;
}

Structure::Test Structure::NestedIn(const Span* within) {
  return [within](const Span& s) {
    if (&s == within) return false;
    if (within != nullptr && !within->Contains(*s.from)) return false;
    return Word(s.head[0], {"PROCEDURE", "FUNCTION", "METHOD", "CONSTRUCTOR", "DESTRUCTOR", "ON",
                            "GET", "SET", "CATCH", "FINALLY"});
  };
}

std::string RoutineName(const worker::ListingBlock& b) {
  if (b.line == 0) return "the main block of " + b.file;
  if (b.label.starts_with("Method propGet_")) {
    return "the GET accessor of property " + b.label.substr(15);
  }
  if (b.label.starts_with("Method propSet_")) {
    return "the SET accessor of property " + b.label.substr(15);
  }
  if (!b.label.empty()) return b.label;
  return base::Format("the %s at line %d", base::Lower(b.type), b.line);
}

}  // namespace vexo::lint
