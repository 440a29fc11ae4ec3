// The record of the call follower: one line of a followed call chain.
#pragma once

#include <string>

#include "internal/base/json.h"

namespace vexo::classes {

/// One step of a followed call chain, in call order; a followed method call is followed by the
/// steps inside the called method, one depth deeper.
struct Step {
  int Depth = 0;
  std::string Call;  ///< "RUN ...", "class:method", "ref:method", or "…" for the summary step
  std::string File;
  int Line = 0;
  std::string Defined;  ///< "%s:%d" where a followed method is declared
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("depth", &Step::Depth),
                      Field("call", &Step::Call),
                      Field("file", &Step::File),
                      Field("line", &Step::Line),
                      Field("defined", &Step::Defined).OmitEmpty(),
                      Field("note", &Step::Note).OmitEmpty()};
  }
};

}  // namespace vexo::classes
