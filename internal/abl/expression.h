// The evaluator of preprocessor conditions (the tokens between "&IF" or "&ELSEIF" and "&THEN").
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/abl/token.h"

namespace vexo::abl {

/// Gives the definition level of a name for DEFINED(): 3 a named include argument, 2 a scoped
/// define, 1 a global define (or "opsys"), 0 not defined.
using DefinitionLevel = std::function<int(std::string_view name)>;

/// The truth of a prepared condition: strings already expanded, comments removed and references
/// replaced by their tokens. Empty (unknown) when the tokens don't parse as a whole expression of
/// the preprocessor's grammar: or, and, NOT, comparisons (= <> < <= > >= and EQ NE LT LE GT GE
/// BEGINS), "+", parentheses, strings, numbers, YES/TRUE/NO/FALSE and DEFINED(name). A bare name
/// or any other function makes the condition unknown. Nesting deeper than a fixed bound is
/// unknown too, so no input can exhaust the stack.
std::optional<bool> EvaluateCondition(std::span<const Token> tokens, const DefinitionLevel& level);

}  // namespace vexo::abl
