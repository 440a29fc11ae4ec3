/*
 * Reads the compiler's listing. ParseListing splits the text into raw source lines and block-table
 * rows, and ListingLine cuts one source line into its level, number and text. SourceMap and
 * ListedLines follow include references down the level column to give each line its file, and
 * rejoin lines the page width cut. ListingFile and ListingBlocks turn the table's file column into
 * displayed paths by matching it against the cross-reference's sources. Listing ties these
 * together for one compiled file and returns a page of the raw lines. Columns are counted in
 * characters through Chars, so multibyte text keeps the layout.
 */
#include "internal/worker/listing.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/path.h"
#include "internal/worker/text.h"
#include "internal/worker/xref.h"

namespace vexo::worker {
namespace {

// Upper bound on the lines one Listing call returns, whatever max_lines asks for: a request for
// 2000 gets at most 500.
constexpr int64_t kMaxListingLines = 500;
// A raw listed line of at least this many characters is taken to be cut by the page width, so
// ListedLines appends the next line with the same level and number to it.
constexpr size_t kWrapWidth = 255;

// A line cut by characters, not bytes (an invalid byte counts as one character).
class Chars {
 public:
  // Records the byte offset where each character begins, stepping by the byte length DecodeRune
  // reports; "é2" (three bytes) gives starts {0, 2}, so size() is 2.
  explicit Chars(std::string_view s) : s_(s) {
    for (size_t i = 0; i < s.size();) {
      starts_.push_back(i);
      i += base::DecodeRune(s.substr(i)).second;
    }
  }
  size_t size() const { return starts_.size(); }
  // Characters [from, to) (0-based), clipped to the line.
  std::string_view Cut(size_t from, size_t to) const {
    // An empty range or a start past the last character gives an empty view, and an end past the
    // line clips to its last byte: for "abc", Cut(1, 9) is "bc" and Cut(3, 5) is "".
    if (from >= starts_.size() || to <= from) return {};
    size_t b = starts_[from];
    size_t e = to >= starts_.size() ? s_.size() : starts_[to];
    return s_.substr(b, e - b);
  }

 private:
  std::string_view s_;
  std::vector<size_t> starts_;
};

const RE2& PageHeader() {
  // The match is partial and allows trailing spaces, so whatever precedes "PROGRESS(R) Page n" on
  // the line (file name, date and time) is ignored.
  static const RE2 re(R"(PROGRESS\(R\) Page \d+\s*$)");
  return re;
}
const RE2& ColumnHeader() {
  // Either line of the source pages' column header, matched as a whole line apart from trailing
  // spaces.
  static const RE2 re(R"(^(\{\} Line Blk|-- ---- ---)\s*$)");
  return re;
}
const RE2& BlockHeader() {
  // Opens the block table; ParseListing reads the line after it as the dash row that fixes the
  // column positions.
  static const RE2 re(R"(^\s*File Name\s+Line\s+Blk\. Type\s+Tran\s+Blk\. Label)");
  return re;
}
const RE2& IncludeRef() {
  // Captures the name after "{" and optional spaces, up to the next space or brace; a brace
  // followed by "{", "&" or a digit starts no name, so in "{{&x}} { inc\c.i }" the capture is
  // "inc\c.i".
  static const RE2 re(R"(\{\s*([^\s{}&0-9][^\s{}]*))");
  return re;
}

bool IsBlank(std::string_view s) { return base::TrimSpace(s).empty(); }

// The include file a name in an include reference stands for: the first cross-reference source
// whose path ends with "/" and the name, else the file found as the compiler reports files.
std::string IncludeFile(const Session& s, std::string name,
                        const std::vector<std::string>& sources) {
  name = platform::FromWindowsText(name);
  if (name.starts_with("./")) name = name.substr(2);
  // Lower-cased and prefixed with "/" so it matches a whole path component without regard to case:
  // "./INC/b.i" becomes "/inc/b.i", which matches a source ending in "/src/inc/b.i".
  std::string tail = "/" + base::Lower(name);
  for (const auto& src : sources) {
    if (base::Lower(platform::ToSlash(src)).ends_with(tail)) return src;
  }
  // No source matched: ReportedFile resolves the name as written, after the "./" strip.
  return ReportedFile(s, name);
}

// One listed line with its file (local path); `parts` is absent for a line that is not a listed
// source line, which belongs to the current file with line 0.
struct Mapped {
  std::string File;
  std::optional<ListingLineParts> Parts;
};

// Keeps `files`, the file open at each include level, and `seen`, the text last listed at each
// level. A line deeper than the stack opens one include per missing level, named by the first
// include reference left in the text one level up. A shallower line cuts the stack back. Lines
// ListingLine rejects keep the innermost current file. Example: after level 0 lists "{inc/a.i}
// {./INC/b.i &x=1}", a level-1 line pushes a.i and leaves seen[0] as " {./INC/b.i &x=1}". A later
// descent from level 0 with no new level-0 line then finds b.i.
std::vector<Mapped> SourceMap(const Session& s, const std::string& compiled,
                              const std::vector<std::string>& lines,
                              const std::vector<std::string>& sources) {
  std::vector<Mapped> out;
  std::vector<std::string> files{compiled};  // by level, up to the deepest level with a file
  std::vector<std::string> seen;             // the text last seen at each level
  for (const auto& raw : lines) {
    auto parts = ListingLine(raw);
    if (!parts) {
      out.push_back({files.back(), std::nullopt});
      continue;
    }
    auto level = static_cast<size_t>(parts->Level);
    // seen needs an entry for each level the loop below reads and for the one written after it.
    if (seen.size() <= level) seen.resize(level + 1);
    while (files.size() <= level) {
      // The text last seen at level k names the include that level k+1 is in.
      size_t k = files.size() - 1;
      std::string file = files.back();  // when the line above names no include: its own file
      re2::StringPiece input(seen[k]);
      re2::StringPiece name;
      if (RE2::PartialMatch(input, IncludeRef(), &name)) {
        file = IncludeFile(s, std::string(name), sources);
        // What follows the reference, so that a second include on the line is found next.
        seen[k] = seen[k].substr(static_cast<size_t>(name.data() + name.size() - seen[k].data()));
      }
      files.push_back(std::move(file));
    }
    // A shallower line closes the deeper includes; at the same level this changes nothing.
    files.resize(level + 1);
    // Kept so that a deeper line that follows can find its include reference in this text.
    seen[level] = parts->Text;
    out.push_back({files.back(), std::move(parts)});
  }
  return out;
}

}  // namespace

std::optional<ListingLineParts> ListingLine(std::string_view raw) {
  Chars c(raw);
  int64_t number = 0;
  if (!text::ParseDigits(base::TrimSpace(c.Cut(2, 7)), &number)) return std::nullopt;
  ListingLineParts p;
  p.Line = number;
  std::string_view level = base::TrimSpace(c.Cut(0, 2));
  if (!level.empty() && !text::ParseDigits(level, &p.Level)) return std::nullopt;
  // Spaces past character 12 stay in the text, so source indentation survives: "     12   1  FOR
  // EACH x:" gives " FOR EACH x:".
  p.Text = std::string(c.Cut(12, c.size()));
  return p;
}

// Walks the lines once. Page and column headers are dropped, and lines before the block table go
// to Lines unchanged. In the table each line is a row, a list continuation, or a blank that closes
// the open list. in_table is never reset, so everything after the first block header is read as
// table.
ParsedListing ParseListing(std::string_view listing) {
  ParsedListing out;
  std::vector<std::string> lines = base::Split(text::CrlfToLf(listing), '\n');
  bool in_table = false;
  std::vector<std::pair<size_t, size_t>> columns;                   // start and end, in characters
  // The list that continuation lines append to; a blank line or a new row resets it.
  enum class List { kNone, kBuffers, kFrames } open = List::kNone;  // the list last opened
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    while (line.starts_with('\f')) line.remove_prefix(1);
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), PageHeader())) {
      // The blank line that follows a page header goes with it; any other blank line is kept.
      if (i + 1 < lines.size() && IsBlank(lines[i + 1])) ++i;
      continue;
    }
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), ColumnHeader())) continue;
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), BlockHeader())) {
      in_table = true;
      columns.clear();
      // Each run of '-' in the dash row becomes one column [start, end) in characters; the
      // fixture's row "-------------------- ---- ..." gives [0, 20) and [21, 25) first.
      if (i + 1 < lines.size()) {
        // The dash row is consumed here so it is never read as a row; a block header on the last
        // line leaves no columns, and every later line is then taken as list content.
        Chars dashes(lines[++i]);
        for (size_t k = 0; k < dashes.size();) {
          if (dashes.Cut(k, k + 1) != "-") {
            ++k;
            continue;
          }
          size_t start = k;
          while (k < dashes.size() && dashes.Cut(k, k + 1) == "-") ++k;
          columns.push_back({start, k});
        }
      }
      continue;
    }
    if (!in_table) {
      out.Lines.emplace_back(line);
      continue;
    }
    if (IsBlank(line)) {
      open = List::kNone;
      continue;
    }
    // Indented lines are list content under the last row. With fewer than five columns every
    // non-blank line comes here, which keeps cell() below from indexing past `columns`. Content
    // before the first row is dropped.
    if (line.starts_with(' ') || columns.size() < 5) {
      if (out.Rows.empty()) continue;
      ListingBlock& row = out.Rows.back();
      std::string_view t = base::TrimSpace(line);
      std::string_view piece;
      if (t.starts_with("Buffers:")) {
        open = List::kBuffers;
        // "Buffers:" is 8 characters and "Frames:" 7; whatever follows on the line is the list's
        // first item.
        piece = base::TrimSpace(t.substr(8));
      } else if (t.starts_with("Frames:")) {
        open = List::kFrames;
        piece = base::TrimSpace(t.substr(7));
      } else {
        piece = t;
      }
      // Content with no open list, such as an indented line after a blank one, is discarded.
      if (open == List::kNone || piece.empty()) continue;
      (open == List::kBuffers ? row.Buffers : row.Frames).emplace_back(piece);
      continue;
    }
    Chars c(line);
    auto cell = [&](size_t k) {
      // A cell runs from its column's start to the next column's start, not to its dashes' end, so
      // text spilling into the gap is kept; the last cell runs to the line's end, keeping a long
      // label whole.
      size_t end = k + 1 < columns.size() ? columns[k + 1].first : c.size();
      return std::string(base::TrimSpace(c.Cut(columns[k].first, end)));
    };
    ListingBlock row;
    row.File = cell(0);
    // A line cell that isn't digits becomes 0, the value a whole procedure's block has.
    if (!text::ParseDigits(cell(1), &row.Line)) row.Line = 0;
    row.Type = cell(2);
    row.Transaction = base::EqualFold(cell(3), "yes");
    row.Label = cell(4);
    out.Rows.push_back(std::move(row));
    open = List::kNone;  // the new row has no list yet
  }
  while (!out.Lines.empty() && IsBlank(out.Lines.back())) out.Lines.pop_back();
  return out;
}

std::string ListingFile(const Session& s, const std::string& listed,
                        const std::vector<std::string>& sources) {
  // A leading "..." marks a name shortened from the left, so only its ending is compared,
  // lower-cased and with forward slashes, against the ends of the sources.
  if (listed.starts_with("...")) {
    std::string tail = base::Lower(platform::FromWindowsText(listed.substr(3)));
    for (const auto& src : sources) {
      if (base::Lower(platform::ToSlash(src)).ends_with(tail)) return src;
    }
    // No source ends this way: the shortened name comes back as listed, which ListingBlocks keeps.
    return listed;
  }
  return ReportedFile(s, listed);
}

std::vector<ListedLine> ListedLines(const Session& s, const std::string& compiled,
                                    const std::vector<std::string>& lines,
                                    const std::vector<std::string>& sources) {
  std::vector<ListedLine> out;
  std::vector<Mapped> mapped = SourceMap(s, compiled, lines, sources);
  // These describe the last listed line only, so rejected lines between two halves of a wrapped
  // line don't stop their join.
  const std::string* previous_raw = nullptr;
  std::optional<ListingLineParts> previous;
  for (size_t i = 0; i < mapped.size(); ++i) {
    const auto& m = mapped[i];
    if (!m.Parts) continue;
    bool continues = previous && previous_raw && Chars(*previous_raw).size() >= kWrapWidth &&
                     previous->Level == m.Parts->Level && previous->Line == m.Parts->Line;
    if (continues) {
      out.back().Text += m.Parts->Text;
    } else {
      out.push_back({s.Display(m.File), m.Parts->Line, m.Parts->Text});
    }
    previous = m.Parts;
    // Points into `lines`, which outlives the loop.
    previous_raw = &lines[i];
  }
  return out;
}

std::vector<ListingBlock> ListingBlocks(const Session& s, std::vector<ListingBlock> rows,
                                        const std::vector<std::string>& sources) {
  for (auto& row : rows) {
    std::string local = ListingFile(s, row.File, sources);
    // A shortened name that matches no source is kept as the listing wrote it.
    if (local != row.File || !row.File.starts_with("...")) row.File = s.Display(local);
  }
  return rows;
}

base::Result<ListingResult> Listing(const base::Context& ctx, const Session& s,
                                    const std::string& file, int64_t start_line,
                                    int64_t max_lines) {
  auto compiled = Compile(ctx, s, {file}, {"listing", "xref"});
  if (!compiled.ok()) return compiled.error();
  const CompiledFile& f = compiled->Files[0];
  ListingResult r;
  FillCompileHeader(r, s, f, std::move(compiled->Databases));
  // An empty listing returns only the compile header: no blocks and TotalLines 0.
  if (f.Listing.empty()) return r;
  std::vector<std::string> sources;
  // Without cross-reference output `sources` stays empty, so shortened block file names stay as
  // listed.
  if (!f.Xref.empty()) {
    auto files = XrefFiles(s, f.Xref);
    if (!files.ok()) return base::Errorf("reading the XREF-XML output: %w", files.error());
    sources = std::move(*files);
  }
  ParsedListing parsed = ParseListing(f.Listing);
  r.Blocks = ListingBlocks(s, std::move(parsed.Rows), sources);
  r.TotalLines = static_cast<int64_t>(parsed.Lines.size());
  // max_lines of 0 or less asks for the block table and line count only; StartLine stays 0, so
  // it's left out of the JSON.
  if (max_lines <= 0) return r;
  int64_t first = start_line < 1 ? 1 : start_line;
  if (r.TotalLines < first) return r;
  int64_t count = std::min({max_lines, kMaxListingLines, r.TotalLines - first + 1});
  r.StartLine = first;
  for (int64_t i = 0; i < count; ++i) {
    // first - 1 turns the 1-based start into an index; the third bound of count keeps the index
    // inside parsed.Lines.
    r.Lines += parsed.Lines[static_cast<size_t>(first - 1 + i)];
    r.Lines += '\n';
  }
  return r;
}

}  // namespace vexo::worker
