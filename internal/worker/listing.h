// The compiler's listing: its block table (transaction and buffer scopes), its listed source
// lines with the include files they come from, and the single-file operation behind the listing
// tool.
//
// A listing is pages of text. Each page starts with a header line that ends "PROGRESS(R) Page n"
// (and a blank line); source pages then have the column header "{} Line Blk" / "-- ---- ---".
// A listed source line holds the include level in characters 1-2, the line number in 3-7, the
// block depth in 9-11 and the source text from character 13; a line longer than the page width
// goes on in the next listing line with the same level and number. The block table comes last:
// a header "File Name  Line Blk. Type  Tran  Blk. Label", a row of dashes that gives the column
// widths, one row per block, and indented "Buffers:" and "Frames:" lists under a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

/// One row of a listing's block table, with its transaction and buffer scope.
struct ListingBlock {
  std::string File;  ///< as results show paths
  int64_t Line = 0;  ///< 0 for the block of the whole procedure or class
  std::string Type;  ///< the block type as listed ("Procedure", "For", "Do", "Method", ...)
  bool Transaction = false;
  std::string Label;
  std::vector<std::string> Buffers;
  std::vector<std::string> Frames;
  static auto JsonFields() {
    using base::json::Field;
    using B = ListingBlock;
    return std::tuple{Field("file", &B::File),
                      Field("line", &B::Line),
                      Field("type", &B::Type),
                      Field("transaction", &B::Transaction),
                      Field("label", &B::Label).OmitEmpty(),
                      Field("buffers", &B::Buffers).OmitEmpty(),
                      Field("frames", &B::Frames).OmitEmpty()};
  }
};

/// One listed source line, in listing order; a line the listing wrapped is joined back. The n-th
/// line of a file's list is line n of the source with its include files expanded.
struct ListedLine {
  std::string File;  ///< as results show paths
  int64_t Line = 0;  ///< the line number in that file
  std::string Text;
};

/// The listing of one file.
struct ListingResult : CompileHeader {
  std::optional<worker::Timing> Timing;
  std::vector<ListingBlock> Blocks;
  int64_t TotalLines = 0;
  int64_t StartLine = 0;
  std::string Lines;  ///< the page of listed lines as raw listing text, one per text line
  static auto JsonFields() {
    using base::json::Field;
    using R = ListingResult;
    return std::tuple_cat(
        std::tuple{Field("timing", &R::Timing).OmitEmpty()}, CompileHeader::LeadingFields(),
        std::tuple{Field("blocks", &R::Blocks), Field("totalLines", &R::TotalLines),
                   Field("startLine", &R::StartLine).OmitEmpty(),
                   Field("lines", &R::Lines).OmitEmpty()},
        CompileHeader::TrailingFields());
  }
};

/// A listing split into its source lines (raw, headers dropped, trailing blank lines dropped)
/// and its block rows (the file column as listed).
struct ParsedListing {
  std::vector<std::string> Lines;
  std::vector<ListingBlock> Rows;
};

/// Splits a listing's text into its listed lines and block rows.
ParsedListing ParseListing(std::string_view listing);

/// A listed source line read from its columns.
struct ListingLineParts {
  int64_t Level = 0;  ///< include level, 0 for the compiled file
  int64_t Line = 0;
  std::string Text;
};

/// The columns of a raw listed line; nothing when it is not a listed source line.
std::optional<ListingLineParts> ListingLine(std::string_view raw);

/// The local path of a block row's file column: a name the listing shortened with "..." is
/// matched against the ends of the cross-reference's sources (kept as listed when none matches),
/// any other name is found as the compiler reports files.
std::string ListingFile(const Session& s, const std::string& listed,
                        const std::vector<std::string>& sources);

/// Block rows with their files mapped by ListingFile and shown as results show paths.
std::vector<ListingBlock> ListingBlocks(const Session& s, std::vector<ListingBlock> rows,
                                        const std::vector<std::string>& sources);

/// The listed lines of a compiled file, each with its file (as results show paths) and line
/// number, the include files found from the include references of the lines above them.
/// `compiled` is the compiled file's local path, `sources` the cross-reference's.
std::vector<ListedLine> ListedLines(const Session& s, const std::string& compiled,
                                    const std::vector<std::string>& lines,
                                    const std::vector<std::string>& sources);

/// Compiles one file with listing and XREF-XML output and gives its block table, the number of
/// listed lines and, when `max_lines` is above 0, up to `max_lines` (at most 500) of them from
/// `start_line` (1 when below 1). Errors: the compile step's, "reading the XREF-XML output: %w".
base::Result<ListingResult> Listing(const base::Context& ctx, const Session& s,
                                    const std::string& file, int64_t start_line, int64_t max_lines);

}  // namespace vexo::worker
