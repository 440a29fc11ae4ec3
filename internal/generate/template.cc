/*
 * Implements a small text-template language with {{...}} actions: Parse turns template text into a
 * tree of nodes, and Execute walks that tree over a JSON value and returns the output. Parsing
 * runs in two passes. Split cuts the text into literal and action segments, applying trim markers
 * and dropping comments. Parser then tokenizes each action and builds text, action, if and range
 * nodes, rejecting unknown variables and functions as it goes. Executor evaluates each node's
 * pipeline against the current dot and a stack of variables, using the built-ins print, not, and,
 * or, eq, ne and len plus the caller's FuncMap, while kMaxDepth caps nesting and
 * kMaxTemplateOutput caps output.
 */
#include "internal/generate/template.h"

#include <cctype>
#include <optional>
#include <utility>

#include "internal/base/format.h"

namespace vexo::generate {

using base::Error;
using base::Errorf;
using Value = base::json::Value;

namespace {

// Blocks and parentheses nest at most this deep, so that parsing and executing never recurse
// without bound.
constexpr int kMaxDepth = 100;

}  // namespace

// Named rather than file-local: a template's nodes, a type of the package, hold pipelines.
namespace template_syntax {

// Declared ahead because an Arg holds a nested pipeline for a parenthesized operand.
struct Pipeline;

// One operand of a command.
struct Arg {
  // kDot is ".", kField a field chain on the dot, kVar a variable with an optional chain, kLiteral
  // a string, number or boolean, kFunc a function name, and kPipe a parenthesized pipeline.
  enum class Kind { kDot, kField, kVar, kLiteral, kFunc, kPipe };
  Arg::Kind Kind = Kind::kDot;
  std::string Name;                 // the variable ("$", "$x") or function name
  std::vector<std::string> Fields;  // the field chain after the dot or the variable
  Value Literal;
  // Shared and const, so copies of a parsed tree refer to the same inner pipeline.
  std::shared_ptr<const Pipeline> Pipe;
};

// Either a single operand or a function followed by its arguments; the parser allows more than one
// Arg only when the first is a function.
struct Command {
  std::vector<Arg> Args;
};

// Commands joined by "|": each command's value is appended as the last argument of the next
// command.
struct Pipeline {
  std::vector<std::string> Decl;  // range variables: the element, or the index and the element
  std::vector<Command> Cmds;
};

}  // namespace template_syntax

namespace {

using template_syntax::Arg;
using template_syntax::Command;
using template_syntax::Pipeline;

// ASCII whitespace, used both for trim markers and for separating tokens.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

}  // namespace

// A parsed element. kText writes Text and kAction writes its pipeline's value. kIf runs List when
// the pipeline is true and ElseList otherwise; for an else-if, ElseList holds one nested kIf.
// kRange runs List once per element and ElseList when the value is empty or null, and Line feeds
// error messages.
struct Template::Node {
  enum class Kind { kText, kAction, kIf, kRange };
  Node::Kind Kind = Kind::kText;
  int Line = 1;
  std::string Text;
  template_syntax::Pipeline Pipe;
  std::vector<Node> List;
  std::vector<Node> ElseList;
};

namespace {

using Node = Template::Node;

// One piece of the template's text: literal text, or the body of an action (markers removed).
struct Segment {
  // True for the body of an action, false for literal text.
  bool Action = false;
  std::string Text;
  int Line = 1;
};

// Counts "\n" only, which is what keeps the Line fields in step with the source.
int CountLines(std::string_view s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

void TrimRight(std::string& s) {
  while (!s.empty() && IsSpace(s.back())) s.pop_back();
}

// Splits the template into text and action bodies, applying the trim markers and dropping
// comments.
base::Result<std::vector<Segment>> Split(std::string_view name, std::string_view text) {
  // Each pass takes the literal up to the next "{{" and then the action up to its closing "}}". An
  // opener "{{- " trims trailing whitespace from the literal before it. A closer " -}}" sets
  // trim_next so that the leading whitespace of the next literal is dropped. line tracks the
  // source line so that each segment reports where it begins.
  std::vector<Segment> out;
  int line = 1;
  size_t i = 0;
  bool trim_next = false;
  // The condition is <= so that the pass starting exactly at the end still runs; its empty
  // remainder adds nothing and the loop breaks.
  while (i <= text.size()) {
    size_t open = text.find("{{", i);
    std::string literal(text.substr(i, open == std::string_view::npos ? text.npos : open - i));
    int literal_line = line;
    if (trim_next) {
      size_t k = 0;
      while (k < literal.size() && IsSpace(literal[k])) ++k;
      // The trimmed whitespace may hold newlines, and counting them keeps literal_line on the line
      // where the kept text starts. For "-}}\n\nX", two newlines are trimmed, so X's segment
      // starts two lines later.
      literal_line += CountLines(literal.substr(0, k));
      literal.erase(0, k);
      trim_next = false;
    }
    if (open == std::string_view::npos) {
      if (!literal.empty()) out.push_back({false, literal, literal_line});
      break;
    }
    size_t body = open + 2;
    // The opening dash counts only when whitespace follows it, so "{{-3}}" stays an action holding
    // the number -3.
    if (body + 1 < text.size() && text[body] == '-' && IsSpace(text[body + 1])) {
      TrimRight(literal);
      ++body;
    }
    if (!literal.empty()) out.push_back({false, literal, literal_line});
    // Counted over the untrimmed source, so trimming never shifts later line numbers.
    line += CountLines(text.substr(i, open - i));
    const int action_line = line;
    // Find the closing braces, skipping string literals and comments.
    size_t j = body;
    while (j < text.size() && IsSpace(text[j])) ++j;
    bool comment = text.compare(j, 2, "/*") == 0;
    size_t close = std::string_view::npos;
    if (comment) {
      size_t end = text.find("*/", j + 2);
      if (end == std::string_view::npos) {
        return Errorf("%s:%d: unclosed comment", name, action_line);
      }
      size_t k = end + 2;
      while (k < text.size() && IsSpace(text[k])) ++k;
      if (text.compare(k, 2, "}}") == 0) {
        close = k;
      } else if (text.compare(k, 3, "-}}") == 0) {
        close = k + 1;
      } else {
        return Errorf("%s:%d: comment ends before the closing braces", name, action_line);
      }
    } else {
      for (size_t k = body; k < text.size(); ++k) {
        char c = text[k];
        // Quoted text is skipped so that a "}}" inside a string does not close the action. Quotes
        // may not span lines, and a backslash escapes the next character only inside double
        // quotes.
        if (c == '"' || c == '`') {
          size_t m = k + 1;
          while (m < text.size() && text[m] != c && text[m] != '\n') {
            if (c == '"' && text[m] == '\\') ++m;
            ++m;
          }
          if (m >= text.size() || text[m] != c) {
            return Errorf("%s:%d: unterminated quoted text", name, action_line);
          }
          k = m;
        } else if (c == '}' && k + 1 < text.size() && text[k + 1] == '}') {
          close = k;
          break;
        }
      }
      if (close == std::string_view::npos) {
        return Errorf("%s:%d: unclosed action", name, action_line);
      }
    }
    std::string inner(text.substr(body, close - body));
    // A closing dash needs whitespace before it, as the opening one does: "{{ x -}}" trims,
    // "{{x-}}" does not.
    if (inner.size() >= 2 && inner.back() == '-' && IsSpace(inner[inner.size() - 2])) {
      inner.pop_back();
      trim_next = true;
    }
    line += CountLines(text.substr(open, close + 2 - open));
    // A comment leaves no segment, but its lines were still counted above.
    if (!comment) out.push_back({true, inner, action_line});
    i = close + 2;
  }
  return out;
}

// A token of an action.
struct Token {
  enum class Kind {
    kField,   // ".", ".A.B"
    kVar,     // "$", "$x", "$x.A"
    kString,  // its value
    kNumber,  // its text
    kIdent,   // a keyword or a function name
    kLParen,
    kRParen,
    kPipe,
    kComma,
    kDeclare,
  };
  Token::Kind Kind;
  std::string Text;
};

// Scans one action body into tokens. String escapes are decoded here, so a kString token holds the
// final text. A field or variable chain is a single token, so "$x.A.B" is one kVar, which
// SplitChain later breaks up.
base::Result<std::vector<Token>> Tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto chain = [&](size_t from) {
    // A run of ".Name" parts.
    size_t k = from;
    // A part needs a letter or underscore after its dot, so ".1" does not start a chain.
    while (k + 1 < s.size() && s[k] == '.' && IsIdentStart(s[k + 1])) {
      k += 2;
      while (k < s.size() && IsIdentChar(s[k])) ++k;
    }
    return k;
  };
  while (i < s.size()) {
    char c = s[i];
    if (IsSpace(c)) {
      ++i;
    } else if (c == '(') {
      out.push_back({Token::Kind::kLParen, "("});
      ++i;
    } else if (c == ')') {
      out.push_back({Token::Kind::kRParen, ")"});
      ++i;
    } else if (c == '|') {
      out.push_back({Token::Kind::kPipe, "|"});
      ++i;
    } else if (c == ',') {
      out.push_back({Token::Kind::kComma, ","});
      ++i;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == '=') {
      out.push_back({Token::Kind::kDeclare, ":="});
      i += 2;
    } else if (c == '.') {
      size_t k = chain(i);
      // A bare ".", or a dot not followed by an identifier, is the dot alone.
      if (k == i) k = i + 1;  // the dot alone
      out.push_back({Token::Kind::kField, std::string(s.substr(i, k - i))});
      i = k;
    } else if (c == '$') {
      // "$" followed by identifier characters names a variable, and a lone "$" is the root
      // variable.
      size_t k = i + 1;
      while (k < s.size() && IsIdentChar(s[k])) ++k;
      k = chain(k);
      out.push_back({Token::Kind::kVar, std::string(s.substr(i, k - i))});
      i = k;
    } else if (c == '"') {
      std::string v;
      size_t k = i + 1;
      for (; k < s.size() && s[k] != '"'; ++k) {
        if (s[k] != '\\') {
          v += s[k];
          continue;
        }
        if (++k >= s.size()) break;
        switch (s[k]) {
          case 'n':
            v += '\n';
            break;
          case 't':
            v += '\t';
            break;
          case 'r':
            v += '\r';
            break;
          case '\\':
            v += '\\';
            break;
          case '"':
            v += '"';
            break;
          case '\'':
            v += '\'';
            break;
          default:
            return Errorf("unknown escape \\%s in quoted text", std::string(1, s[k]));
        }
      }
      out.push_back({Token::Kind::kString, v});
      i = k + 1;
    } else if (c == '`') {
      // Raw strings take their text as it is, with no escapes; Split has already made sure the
      // closing backtick lies within this action.
      size_t k = s.find('`', i + 1);
      out.push_back({Token::Kind::kString, std::string(s.substr(i + 1, k - i - 1))});
      i = k + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < s.size() &&
                std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t k = i + 1;
      while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
      // The limit is 18 characters, including a leading "-", which keeps every number below 2^63
      // (about 9.2e18) for std::stoll in the parser.
      if (k - i > 18) return Errorf("number %s is too large", std::string(s.substr(i, k - i)));
      out.push_back({Token::Kind::kNumber, std::string(s.substr(i, k - i))});
      i = k;
    } else if (IsIdentStart(c)) {
      size_t k = i + 1;
      while (k < s.size() && IsIdentChar(s[k])) ++k;
      out.push_back({Token::Kind::kIdent, std::string(s.substr(i, k - i))});
      i = k;
    } else {
      return Errorf("unexpected %q in action", std::string(1, c));
    }
  }
  return out;
}

// Splits ".A.B" into {"A", "B"} and skips empty parts. "." alone gives an empty list, which Walk
// treats as the value itself.
std::vector<std::string> SplitChain(std::string_view chain) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < chain.size()) {
    size_t dot = chain.find('.', i + 1);
    if (dot == std::string_view::npos) dot = chain.size();
    if (dot > i + 1) out.emplace_back(chain.substr(i + 1, dot - i - 1));
    i = dot;
  }
  return out;
}

// The names Builtin handles. At call time a FuncMap entry with the same name wins, because Call
// looks in funcs_ first.
bool IsBuiltin(std::string_view name) {
  return name == "print" || name == "not" || name == "and" || name == "or" || name == "eq" ||
         name == "ne" || name == "len";
}

// Consumes segments in order through pos_ and builds nodes recursively. List returns at an
// {{else}} or {{end}} through Stop, so the enclosing if or range decides what may come next. vars_
// holds the variables in scope, so an unknown $name fails at parse time rather than at execution.
class Parser {
 public:
  Parser(std::string_view name, std::vector<Segment> segs, const FuncMap& funcs)
      : name_(name), segs_(std::move(segs)), funcs_(funcs) {
    // "$" is always in scope; the executor binds it to the data passed to Execute.
    vars_.push_back("$");
  }

  base::Result<std::vector<Node>> Top() {
    std::vector<Node> list;
    Stop stop;
    if (Error err = List(list, stop)) return err;
    // At the top level, an {{end}} or {{else}} has no block to close.
    if (stop.Kind != Stop::Kind::kEOF) {
      return Fail(stop.Line,
                  stop.Kind == Stop::Kind::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    }
    return list;
  }

 private:
  struct Stop {
    enum class Kind { kEOF, kEnd, kElse, kElseIf };
    Stop::Kind Kind = Kind::kEOF;
    int Line = 0;
    Pipeline Pipe;  // the condition of an else-if
  };

  Error Fail(int line, const std::string& what) const {
    return Errorf("%s:%d: %s", name_, line, what);
  }

  // Reads nodes into `list` until the end of the text or an {{else}} or {{end}}.
  Error List(std::vector<Node>& list, Stop& stop) {
    // Literal segments become text nodes as they are. Action segments are either keywords that
    // open or close blocks, or pipelines to print.
    while (pos_ < segs_.size()) {
      const Segment& seg = segs_[pos_++];
      if (!seg.Action) {
        Node n;
        n.Kind = Node::Kind::kText;
        n.Text = seg.Text;
        n.Line = seg.Line;
        list.push_back(std::move(n));
        continue;
      }
      auto toks = Tokenize(seg.Text);
      if (!toks.ok()) return Fail(seg.Line, toks.error().message());
      std::vector<Token>& t = *toks;
      if (t.empty()) return Fail(seg.Line, "missing value for command");
      // Only an identifier in first place can be a keyword; anything else starts a pipeline.
      const std::string word = t[0].Kind == Token::Kind::kIdent ? t[0].Text : "";
      if (word == "end") {
        if (t.size() > 1) return Fail(seg.Line, "unexpected words after end");
        stop = {Stop::Kind::kEnd, seg.Line, {}};
        return {};
      }
      if (word == "else") {
        stop.Line = seg.Line;
        if (t.size() == 1) {
          stop.Kind = Stop::Kind::kElse;
          return {};
        }
        if (t[1].Kind != Token::Kind::kIdent || t[1].Text != "if") {
          return Fail(seg.Line, "unexpected words after else");
        }
        stop.Kind = Stop::Kind::kElseIf;
        // The else-if condition is parsed here and handed back in stop.Pipe, and IfBody builds the
        // nested if from it.
        auto p = ParsePipeline(t, 2, t.size(), seg.Line, false);
        if (!p.ok()) return p.error();
        stop.Pipe = std::move(*p);
        return {};
      }
      if (word == "if" || word == "range") {
        // depth_ counts open blocks and parentheses together, capping parser recursion. Execution
        // recursion is capped too, because the tree mirrors that nesting.
        if (++depth_ > kMaxDepth) return Fail(seg.Line, "blocks nest too deeply");
        Node n;
        Error err = word == "if" ? If(t, 1, seg.Line, n) : Range(t, seg.Line, n);
        --depth_;
        if (err) return err;
        list.push_back(std::move(n));
        continue;
      }
      if (word == "define" || word == "template" || word == "block" || word == "with" ||
          word == "break" || word == "continue") {
        // These keywords are refused by name; otherwise they would reach ParsePipeline and fail as
        // undefined functions.
        return Fail(seg.Line, "{{" + word + "}} is not supported");
      }
      auto p = ParsePipeline(t, 0, t.size(), seg.Line, false);
      if (!p.ok()) return p.error();
      Node n;
      n.Kind = Node::Kind::kAction;
      n.Line = seg.Line;
      n.Pipe = std::move(*p);
      list.push_back(std::move(n));
    }
    stop = {Stop::Kind::kEOF, 0, {}};
    return {};
  }

  Error If(const std::vector<Token>& t, size_t from, int line, Node& n) {
    auto p = ParsePipeline(t, from, t.size(), line, false);
    if (!p.ok()) return p.error();
    return IfBody(std::move(*p), line, n);
  }

  // {{if a}}X{{else if b}}Y{{else}}Z{{end}} becomes if(a){X} else {if(b){Y} else {Z}}. The nested
  // if consumes everything up to the single {{end}}, so the outer if returns without reading
  // another.
  Error IfBody(Pipeline cond, int line, Node& n) {
    n.Kind = Node::Kind::kIf;
    n.Line = line;
    n.Pipe = std::move(cond);
    Stop stop;
    if (Error err = List(n.List, stop)) return err;
    if (stop.Kind == Stop::Kind::kElseIf) {
      // An else-if chain shares the one {{end}} of its first if.
      if (++depth_ > kMaxDepth) return Fail(stop.Line, "blocks nest too deeply");
      Node inner;
      Error err = IfBody(std::move(stop.Pipe), stop.Line, inner);
      --depth_;
      if (err) return err;
      n.ElseList.push_back(std::move(inner));
      return {};
    }
    if (stop.Kind == Stop::Kind::kElse) {
      if (Error err = List(n.ElseList, stop)) return err;
      // An else branch must end with {{end}}; a second {{else}} at the same level is an error.
      if (stop.Kind == Stop::Kind::kElse || stop.Kind == Stop::Kind::kElseIf) {
        return Fail(stop.Line, "{{else}} after {{else}}");
      }
    }
    // Reached when the text ran out, either in the if branch or in its else branch.
    if (stop.Kind == Stop::Kind::kEOF) return Fail(line, "{{if}} without its {{end}}");
    return {};
  }

  // Declared variables are pushed onto vars_ only while the body and else branch are parsed, then
  // cut back to scope. They therefore can't be used after {{end}}.
  Error Range(const std::vector<Token>& t, int line, Node& n) {
    n.Kind = Node::Kind::kRange;
    n.Line = line;
    size_t from = 1;
    std::vector<std::string> decl;
    // {{range $x := p}} or {{range $i, $x := p}}
    if (t.size() > 2 && t[1].Kind == Token::Kind::kVar) {
      if (t[2].Kind == Token::Kind::kDeclare) {
        decl = {t[1].Text};
        from = 3;
      } else if (t.size() > 4 && t[2].Kind == Token::Kind::kComma &&
                 t[3].Kind == Token::Kind::kVar && t[4].Kind == Token::Kind::kDeclare) {
        decl = {t[1].Text, t[3].Text};
        from = 5;
      }
    }
    for (const auto& v : decl) {
      // Neither "$" nor a dotted name like "$x.A" may be declared.
      if (v == "$" || v.find('.') != std::string::npos) {
        return Fail(line, "can't declare " + v);
      }
    }
    auto p = ParsePipeline(t, from, t.size(), line, false);
    if (!p.ok()) return p.error();
    n.Pipe = std::move(*p);
    // Decl is attached after the pipeline is parsed, so the range expression itself can't refer to
    // its own variables: they are not yet in vars_.
    n.Pipe.Decl = decl;
    const size_t scope = vars_.size();
    vars_.insert(vars_.end(), decl.begin(), decl.end());
    Stop stop;
    Error err = List(n.List, stop);
    if (!err && stop.Kind == Stop::Kind::kElseIf) err = Fail(stop.Line, "{{else if}} in a range");
    if (!err && stop.Kind == Stop::Kind::kElse) {
      err = List(n.ElseList, stop);
      if (!err && stop.Kind != Stop::Kind::kEnd && stop.Kind != Stop::Kind::kEOF) {
        err = Fail(stop.Line, "{{else}} after {{else}}");
      }
    }
    // vars_ is restored before returning, whether or not parsing failed.
    vars_.resize(scope);
    if (err) return err;
    if (stop.Kind == Stop::Kind::kEOF) return Fail(line, "{{range}} without its {{end}}");
    return {};
  }

  // The pipeline of tokens [from, to): commands separated by "|".
  base::Result<Pipeline> ParsePipeline(const std::vector<Token>& t, size_t from, size_t to,
                                       int line, bool nested) {
    // Commands are split at "|" tokens at this level only: a parenthesized group is parsed whole
    // by recursion and skipped, so a pipe inside it stays with the inner pipeline.
    Pipeline p;
    if (from >= to) return Fail(line, "missing value");
    size_t i = from;
    while (i < to) {
      Command cmd;
      while (i < to && t[i].Kind != Token::Kind::kPipe) {
        const Token& tok = t[i];
        Arg a;
        switch (tok.Kind) {
          case Token::Kind::kField:
            a.Kind = tok.Text == "." ? Arg::Kind::kDot : Arg::Kind::kField;
            a.Fields = SplitChain(tok.Text);
            ++i;
            break;
          case Token::Kind::kVar: {
            a.Kind = Arg::Kind::kVar;
            size_t dot = tok.Text.find('.');
            a.Name = tok.Text.substr(0, dot);
            if (dot != std::string::npos) a.Fields = SplitChain(tok.Text.substr(dot));
            bool known = false;
            for (const auto& v : vars_) known = known || v == a.Name;
            if (!known) return Fail(line, "undefined variable " + a.Name);
            ++i;
            break;
          }
          case Token::Kind::kString:
            a.Kind = Arg::Kind::kLiteral;
            a.Literal = tok.Text;
            ++i;
            break;
          case Token::Kind::kNumber:
            a.Kind = Arg::Kind::kLiteral;
            // Tokenize's 18-character limit keeps this within int64.
            a.Literal = std::stoll(tok.Text);
            ++i;
            break;
          case Token::Kind::kIdent:
            if (tok.Text == "true" || tok.Text == "false") {
              a.Kind = Arg::Kind::kLiteral;
              a.Literal = tok.Text == "true";
            } else if (IsBuiltin(tok.Text) || funcs_.count(tok.Text)) {
              a.Kind = Arg::Kind::kFunc;
              a.Name = tok.Text;
            } else {
              return Fail(line, "function " + base::Quote(tok.Text) + " not defined");
            }
            ++i;
            break;
          case Token::Kind::kLParen: {
            // Finds the matching ")" by counting levels, then parses the tokens strictly between
            // the parentheses as their own pipeline.
            int level = 0;
            size_t k = i;
            for (; k < to; ++k) {
              if (t[k].Kind == Token::Kind::kLParen) ++level;
              if (t[k].Kind == Token::Kind::kRParen && --level == 0) break;
            }
            if (k >= to) return Fail(line, "unclosed left parenthesis");
            if (++depth_ > kMaxDepth) return Fail(line, "parentheses nest too deeply");
            auto inner = ParsePipeline(t, i + 1, k, line, true);
            --depth_;
            if (!inner.ok()) return inner.error();
            a.Kind = Arg::Kind::kPipe;
            a.Pipe = std::make_shared<const Pipeline>(std::move(*inner));
            i = k + 1;
            break;
          }
          case Token::Kind::kRParen:
            return Fail(line, "unexpected right parenthesis");
          default:
            return Fail(line, "unexpected " + base::Quote(tok.Text) + " in command");
        }
        cmd.Args.push_back(std::move(a));
      }
      if (cmd.Args.empty()) return Fail(line, "missing command in pipeline");
      // A command with several operands must begin with a function, as in "f a b"; "x y" is
      // refused.
      if (cmd.Args.size() > 1 && cmd.Args[0].Kind != Arg::Kind::kFunc) {
        return Fail(line, "only a function takes arguments");
      }
      // After a "|" the command must be a function, which then receives the piped value as its
      // last argument.
      if (!p.Cmds.empty() && cmd.Args[0].Kind != Arg::Kind::kFunc) {
        return Fail(line, "a value can only be piped into a function");
      }
      p.Cmds.push_back(std::move(cmd));
      if (i < to) {
        ++i;  // the "|"
        // A trailing "|" with nothing after it is an error.
        if (i >= to) return Fail(line, "missing command after |");
      }
    }
    (void)nested;
    return p;
  }

  std::string name_;
  std::vector<Segment> segs_;
  const FuncMap& funcs_;
  size_t pos_ = 0;
  int depth_ = 0;
  std::vector<std::string> vars_;  // the variables in scope
};

// --- Execution ---

std::string TypeName(const Value& v) {
  // Names used in error messages; integer, unsigned and floating values all report "number".
  switch (v.type()) {
    case Value::value_t::null:
      return "no value";
    case Value::value_t::boolean:
      return "boolean";
    case Value::value_t::string:
      return "text";
    case Value::value_t::array:
      return "list";
    case Value::value_t::object:
      return "record";
    default:
      return "number";
  }
}

// Null, false, empty text, an empty list or record, and zero are false; everything else is true.
bool Truth(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !v.empty();
    case Value::value_t::number_float:
      return v.get<double>() != 0;
    default:
      return v.get<int64_t>() != 0;
  }
}

// A value as the output shows it.
std::string Text(const Value& v) {
  // Lists print as "[a b]", with elements in their own text form; null prints as nothing; numbers
  // and records print as JSON.
  switch (v.type()) {
    case Value::value_t::null:
      return "";
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Value::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += " ";
        out += Text(v[i]);
      }
      return out + "]";
    }
    default:
      return base::json::Dump(v);
  }
}

base::Result<Value> Builtin(std::string_view name, const std::vector<Value>& args) {
  auto want = [&](size_t n) -> Error {
    if (args.size() == n) return {};
    return Errorf("wrong number of arguments for %s: want %d, got %d", name, n, args.size());
  };
  if (name == "print") {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
      // print adds a space only between two neighbouring non-text values: print "a" 1 2 gives "a1
      // 2".
      if (i && !args[i - 1].is_string() && !args[i].is_string()) out += " ";
      out += Text(args[i]);
    }
    return Value(out);
  }
  if (name == "not") {
    if (Error err = want(1)) return err;
    return Value(!Truth(args[0]));
  }
  if (name == "and" || name == "or") {
    if (args.empty()) return Errorf("wrong number of arguments for %s: want at least 1", name);
    for (const auto& a : args) {
      // and returns the first false argument, or the last one if none is false; or returns the
      // first true argument, or the last one. For example, or "" "x" gives "x". All arguments were
      // already evaluated before the call.
      if (Truth(a) != (name == "and")) return a;
    }
    return args.back();
  }
  if (name == "eq" || name == "ne") {
    if (args.size() < 2) return Errorf("wrong number of arguments for %s: want at least 2", name);
    bool equal = false;
    for (size_t i = 1; i < args.size(); ++i) {
      // eq compares the first argument with each later one and is true if any of them matches, so
      // eq 1 2 1 is true; ne is its negation. Lists and records are refused.
      if (args[i].is_structured() || args[0].is_structured()) {
        return Errorf("%s compares texts, numbers and booleans, not a %s", name,
                      TypeName(args[i].is_structured() ? args[i] : args[0]));
      }
      equal = equal || args[0] == args[i];
    }
    return Value(name == "eq" ? equal : !equal);
  }
  // len
  if (Error err = want(1)) return err;
  // The length of a text counts bytes, not characters.
  if (args[0].is_string()) return Value(args[0].get_ref<const std::string&>().size());
  if (args[0].is_structured()) return Value(args[0].size());
  return Errorf("len of a %s", TypeName(args[0]));
}

// Walks the nodes and appends to out_. dot is the current value, which range changes to each
// element. vars_ is a stack searched from the top, so an inner declaration hides an outer one of
// the same name.
class Executor {
 public:
  Executor(std::string_view name, const FuncMap& funcs, const Value& root)
      : name_(name), funcs_(funcs) {
    vars_.push_back({"$", root});
  }

  Error Run(const std::vector<Node>& list, const Value& dot) {
    for (const Node& n : list) {
      switch (n.Kind) {
        case Node::Kind::kText:
          if (Error err = Write(n.Text, n.Line)) return err;
          break;
        case Node::Kind::kAction: {
          auto v = Eval(n.Pipe, dot, n.Line);
          if (!v.ok()) return v.error();
          if (Error err = Write(Text(*v), n.Line)) return err;
          break;
        }
        case Node::Kind::kIf: {
          auto v = Eval(n.Pipe, dot, n.Line);
          if (!v.ok()) return v.error();
          if (Error err = Run(Truth(*v) ? n.List : n.ElseList, dot)) return err;
          break;
        }
        case Node::Kind::kRange: {
          auto v = Eval(n.Pipe, dot, n.Line);
          if (!v.ok()) return v.error();
          // A null range value counts as empty and runs the else branch; any other non-list value
          // is an error.
          if (!v->is_array() && !v->is_null()) {
            return Fail(n.Line, "range can't iterate over a " + TypeName(*v));
          }
          if (!Truth(*v)) {
            if (Error err = Run(n.ElseList, dot)) return err;
            break;
          }
          const size_t scope = vars_.size();
          for (size_t i = 0; i < v->size(); ++i) {
            // Resetting at each pass drops the previous element's variables. With two declared
            // variables the first gets the index (0, 1, 2, ...) and the second the element.
            vars_.resize(scope);
            const Value& item = (*v)[i];
            if (n.Pipe.Decl.size() == 1) vars_.push_back({n.Pipe.Decl[0], item});
            if (n.Pipe.Decl.size() == 2) {
              vars_.push_back({n.Pipe.Decl[0], Value(i)});
              vars_.push_back({n.Pipe.Decl[1], item});
            }
            if (Error err = Run(n.List, item)) return err;
          }
          vars_.resize(scope);
          break;
        }
      }
    }
    return {};
  }

  std::string Output() && { return std::move(out_); }

 private:
  Error Fail(int line, const std::string& what) const {
    return Errorf("%s:%d: %s", name_, line, what);
  }

  Error Write(const std::string& text, int line) {
    // Checked before each append, so out_ never grows past kMaxTemplateOutput bytes.
    if (out_.size() + text.size() > kMaxTemplateOutput) {
      return Fail(line, base::Format("the output passes %d bytes", kMaxTemplateOutput));
    }
    out_ += text;
    return {};
  }

  // The parser guarantees at least one command, so piped holds a value after the loop.
  base::Result<Value> Eval(const Pipeline& p, const Value& dot, int line) {
    std::optional<Value> piped;
    for (const Command& cmd : p.Cmds) {
      auto v = Command1(cmd, dot, piped, line);
      if (!v.ok()) return v.error();
      piped = std::move(*v);
    }
    return *piped;
  }

  base::Result<Value> Command1(const Command& cmd, const Value& dot,
                               const std::optional<Value>& piped, int line) {
    const Arg& first = cmd.Args[0];
    if (first.Kind != Arg::Kind::kFunc) return Operand(first, dot, line);
    std::vector<Value> args;
    for (size_t i = 1; i < cmd.Args.size(); ++i) {
      auto v = Operand(cmd.Args[i], dot, line);
      if (!v.ok()) return v.error();
      args.push_back(std::move(*v));
    }
    // The piped value goes last: "a" | print "b" calls print with "b" then "a" and gives "ba".
    if (piped) args.push_back(*piped);
    return Call(first.Name, args, line);
  }

  base::Result<Value> Call(const std::string& name, const std::vector<Value>& args, int line) {
    base::Result<Value> r = Value();
    if (auto it = funcs_.find(name); it != funcs_.end()) {
      r = it->second(args);
    } else {
      r = Builtin(name, args);
    }
    // A function's error is wrapped with the template name, line and function name.
    if (!r.ok()) return Fail(line, "calling " + name + ": " + r.error().message());
    return r;
  }

  base::Result<Value> Operand(const Arg& a, const Value& dot, int line) {
    switch (a.Kind) {
      case Arg::Kind::kDot:
        return dot;
      case Arg::Kind::kLiteral:
        return a.Literal;
      case Arg::Kind::kFunc:
        // A function name used as an operand is called with no arguments.
        return Call(a.Name, {}, line);
      case Arg::Kind::kPipe:
        return Eval(*a.Pipe, dot, line);
      case Arg::Kind::kField:
        return Walk(dot, a.Fields, line);
      case Arg::Kind::kVar:
        // Searched from the newest entry, so the innermost declaration of a name wins.
        for (size_t i = vars_.size(); i-- > 0;) {
          if (vars_[i].first == a.Name) return Walk(vars_[i].second, a.Fields, line);
        }
        return Fail(line, "undefined variable " + a.Name);
    }
    return Value();
  }

  // Follows each field name through nested records. A missing field or a non-record along the way
  // is an error, not an empty value.
  base::Result<Value> Walk(const Value& from, const std::vector<std::string>& fields, int line) {
    const Value* v = &from;
    for (const auto& f : fields) {
      if (!v->is_object()) return Fail(line, "can't read field " + f + " of a " + TypeName(*v));
      auto it = v->find(f);
      if (it == v->end()) return Fail(line, "no field " + f + " in the data here");
      v = &*it;
    }
    return *v;
  }

  std::string name_;
  const FuncMap& funcs_;
  std::vector<std::pair<std::string, Value>> vars_;
  std::string out_;
};

}  // namespace

// Splits and parses in one go, so a template that parses has no unknown functions or variables.
// The FuncMap is copied into a shared pointer, so the Template doesn't depend on the caller's map,
// and its copies share both the map and the node tree.
base::Result<Template> Template::Parse(std::string name, std::string_view text,
                                       const FuncMap& funcs) {
  auto segs = Split(name, text);
  if (!segs.ok()) return segs.error();
  Parser p(name, std::move(*segs), funcs);
  auto list = p.Top();
  if (!list.ok()) return list.error();
  Template t;
  t.name_ = std::move(name);
  auto root = std::make_shared<Node>();
  root->List = std::move(*list);
  t.root_ = std::move(root);
  t.funcs_ = std::make_shared<const FuncMap>(funcs);
  return t;
}

// Each call builds a fresh Executor, so one parsed Template can be executed again and again. The
// data is both "$" and the starting dot.
base::Result<std::string> Template::Execute(const Value& data) const {
  Executor ex(name_, *funcs_, data);
  if (Error err = ex.Run(root_->List, data)) return err;
  return std::move(ex).Output();
}

}  // namespace vexo::generate
