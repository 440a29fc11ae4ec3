// The preprocessed source of a file, as the compiler sees it, written to the project's work
// folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/oe/installation.h"
#include "internal/worker/compile.h"
#include "internal/worker/database_status.h"
#include "internal/worker/session.h"
#include "internal/worker/timing.h"

namespace vexo::worker {

/// The preprocessed source of one file.
struct PreprocessResult : CompileHeader {
  std::optional<worker::Timing> Timing;
  std::string Output;  ///< the written file, as results show paths
  int64_t Lines = 0;   ///< "\n" count, plus one when the text doesn't end with one
  int64_t Bytes = 0;
  std::string Content;  ///< the text itself when at most 32,768 bytes
  static auto JsonFields() {
    using base::json::Field;
    using R = PreprocessResult;
    return std::tuple_cat(
        std::tuple{Field("timing", &R::Timing).OmitEmpty()}, CompileHeader::LeadingFields(),
        std::tuple{Field("output", &R::Output).OmitEmpty(), Field("lines", &R::Lines).OmitEmpty(),
                   Field("bytes", &R::Bytes).OmitEmpty(),
                   Field("content", &R::Content).OmitEmpty()},
        CompileHeader::TrailingFields());
  }
};

/// The largest preprocessed text returned inline.
inline constexpr size_t kMaxInlinePreprocessed = 32768;

/// Compiles one file with preprocess (and XREF-XML) output and writes the preprocessed text to
/// the project's work folder "preprocess", under the file's path as results show it (its base
/// name when that is absolute), replacing an earlier one. Errors: the compile step's, the
/// folder's and the write's.
base::Result<PreprocessResult> Preprocess(const base::Context& ctx, const Session& s,
                                          const std::string& file);

}  // namespace vexo::worker
