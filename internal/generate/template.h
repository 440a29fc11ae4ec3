// The text-template language of code templates: literal text and actions between double braces.
//
//   {{.Field}}  {{.A.B}}  {{.}}            a field of the data (the dot), a field's field, the dot
//   {{$}}  {{$.Field}}  {{$x}}  {{$x.F}}   the whole data, a variable of an enclosing range
//   {{"text"}}  {{`raw`}}  {{42}}  {{true}} literals
//   {{fn a b}}  {{fn (g x) y}}  {{x | fn y}} function calls; a piped value is the last argument
//   {{if p}}…{{else if q}}…{{else}}…{{end}} conditions: false, 0, "", an empty list or record and
//                                           no value count as false
//   {{range p}}…{{else}}…{{end}}            a loop over a list; the element is the dot inside it
//   {{range $x := p}}  {{range $i, $x := p}} the same, naming the element (and its index from 0)
//   {{/* a comment */}}
//   {{- …}}  {{… -}}                        a hyphen beside a blank trims the white space of the
//                                           text on that side of the action
//
// The language's own functions are print (its arguments as one text, with blanks only between
// two operands that are not texts), not, and, or, eq, ne and len; the caller adds its own.
// Loops run over lists only, so execution always ends; its output is bounded all the same.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::generate {

/// A function a template can call: its evaluated arguments in, a value or an error out.
using TemplateFunc =
    std::function<base::Result<base::json::Value>(const std::vector<base::json::Value>& args)>;

/// The functions a template may call, by name, beside the language's own.
using FuncMap = std::map<std::string, TemplateFunc, std::less<>>;

/// The most bytes one execution writes.
inline constexpr size_t kMaxTemplateOutput = 16u << 20;

/// A parsed template. Immutable once parsed; safe to execute from several threads at once.
class Template {
 public:
  /// Parses `text` as the template `name`, with `funcs` callable. Errors read "%s:%d: %s" with
  /// the name, the line and the problem (an unclosed action, an unknown function, an {{end}}
  /// without a block, a block without its {{end}}, ...).
  static base::Result<Template> Parse(std::string name, std::string_view text,
                                      const FuncMap& funcs);

  /// The text the template makes of `data` (records are JSON objects whose keys are the field
  /// names). Errors read "%s:%d: %s" with the name, the line and the problem (a field the data
  /// lacks, a function's failure, a range over something that is not a list, output beyond
  /// kMaxTemplateOutput).
  base::Result<std::string> Execute(const base::json::Value& data) const;

  struct Node;

 private:
  std::string name_;
  std::shared_ptr<const Node> root_;
  std::shared_ptr<const FuncMap> funcs_;
};

}  // namespace vexo::generate
