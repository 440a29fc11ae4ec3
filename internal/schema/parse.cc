#include "internal/schema/parse.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/schema/codepage.h"
#include "internal/schema/df_lexer.h"
#include "internal/schema/names.h"
#include "internal/schema/trailer.h"

namespace vexo::schema {

namespace {

// The value of a property line: its second token, empty when missing or the unknown value (an
// unquoted ?); a quoted "?" stays "?".
std::string_view PropertyValue(const DfLine& line) {
  if (line.Tokens.size() < 2) return {};
  const DfToken& t = line.Tokens[1];
  if (!t.Quoted && t.Text == "?") return {};
  return t.Text;
}

// A decimal integer with an optional sign; anything else, an overflow included, gives 0.
int64_t Integer(const DfLine& line) {
  std::string_view s = line.At(1).Text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return 0;
    return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                 : -static_cast<int64_t>(magnitude);
  }
  return magnitude > kMax ? 0 : static_cast<int64_t>(magnitude);
}

}  // namespace

// Builds a Database statement by statement; befriended by the model to set raw texts.
class Reader {
 public:
  // `source` lives as long as the reader, or longer while the raw texts it made view it.
  explicit Reader(DfSource* source) : source_(source), anchor_(source, 0, 0) {}

  base::Error Apply(const DfStatement& st) {
    const DfLine& header = st.Header();
    if (!IsKeyword(header.At(0).Text, "ADD")) {
      ++db_.Skipped;
      return {};
    }
    std::string_view what = header.At(1).Text;
    if (IsKeyword(what, "TABLE")) {
      schema::Table& table = TableNamed(header.At(2).Text);
      table.raw_ = Keep(st);
      for (size_t i = 1; i < st.Size; ++i) TableProperty(table, st.Lines[i]);
    } else if (IsKeyword(what, "FIELD")) {
      if (!IsKeyword(header.At(3).Text, "OF") || !IsKeyword(header.At(5).Text, "AS")) {
        return base::Errorf("line %d: unexpected ADD FIELD statement", header.Number);
      }
      schema::Field field;
      field.Name = texts_.Get(header.At(2).Text);
      field.DataType = texts_.Get(LowerName(header.At(6).Text));
      field.raw_ = Keep(st);
      for (size_t i = 1; i < st.Size; ++i) FieldProperty(field, st.Lines[i]);
      TableNamed(header.At(4).Text).Fields.push_back(std::move(field));
    } else if (IsKeyword(what, "INDEX")) {
      if (!IsKeyword(header.At(3).Text, "ON")) {
        return base::Errorf("line %d: unexpected ADD INDEX statement", header.Number);
      }
      schema::Index index;
      index.Name = texts_.Get(header.At(2).Text);
      index.raw_ = Keep(st);
      for (size_t i = 1; i < st.Size; ++i) IndexProperty(index, st.Lines[i]);
      TableNamed(header.At(4).Text).Indexes.push_back(std::move(index));
    } else if (IsKeyword(what, "SEQUENCE")) {
      Sequence seq;
      seq.Name = texts_.Get(header.At(2).Text);
      seq.raw_ = Keep(st);
      for (size_t i = 1; i < st.Size; ++i) SequenceProperty(seq, st.Lines[i]);
      db_.Sequences.push_back(std::move(seq));
    } else {
      ++db_.Skipped;
    }
    return {};
  }

  Database Finish(std::string code_page) {
    db_.CodePage = std::move(code_page);
    // Each list grew by doubling: what a large schema keeps should be what it holds.
    db_.Tables.shrink_to_fit();
    for (schema::Table& t : db_.Tables) Trim(t);
    source_->Joined.shrink_to_fit();
    return std::move(db_);
  }

 private:
  // The statement's text (DfStatement::Text) as a view of the source: the stretch of it that
  // the statement's lines cover when they follow each other with one line feed between, else
  // the lines joined, kept beside the source.
  RawText Keep(const DfStatement& st) {
    size_t joined = st.Size - 1;
    for (size_t i = 0; i < st.Size; ++i) joined += st.Lines[i].Text.size();
    const char* begin = st.Lines[0].Text.data();
    const std::string_view last = st.Lines[st.Size - 1].Text;
    if (last.data() + last.size() - begin == static_cast<std::ptrdiff_t>(joined)) {
      return View(std::string_view(begin, joined));
    }
    const size_t offset = source_->Text.size() + source_->Joined.size();
    source_->Joined += st.Text();
    return RawText(source_, static_cast<uint32_t>(offset), static_cast<uint32_t>(joined));
  }

  // A raw text of a stretch of the source's text.
  RawText View(std::string_view stretch) const {
    return RawText(source_, static_cast<uint32_t>(stretch.data() - source_->Text.data()),
                   static_cast<uint32_t>(stretch.size()));
  }

  schema::Table& TableNamed(std::string_view name) {
    auto [it, added] = db_.tables_.try_emplace(LowerName(name), db_.Tables.size());
    if (added) {
      db_.Tables.emplace_back();
      db_.Tables.back().Name = texts_.Get(name);
    }
    // A dump defines a table's fields and indexes together: once it moves on, what the lists
    // of the one before grew beyond their size is given back, not kept for every table.
    if (it->second != current_ && current_ < db_.Tables.size()) Trim(db_.Tables[current_]);
    current_ = it->second;
    return db_.Tables[it->second];
  }

  static void Trim(schema::Table& t) {
    t.Fields.shrink_to_fit();
    t.Indexes.shrink_to_fit();
  }

  // A property line's value (PropertyValue) as the pool's text.
  Text Property(const DfLine& line) { return texts_.Get(PropertyValue(line)); }

  Trigger TriggerLine(const DfLine& line) {
    Trigger t;
    t.Event = Property(line);
    for (size_t i = 2; i < line.Tokens.size(); ++i) {
      std::string_view word = line.Tokens[i].Text;
      if (IsKeyword(word, "OVERRIDE")) {
        t.Override = true;
      } else if (IsKeyword(word, "PROCEDURE") && i + 1 < line.Tokens.size()) {
        t.Procedure = texts_.Get(line.Tokens[i + 1].Text);
      }
    }
    t.raw_ = View(base::TrimSpace(line.Text));
    return t;
  }

  void TableProperty(schema::Table& t, const DfLine& line) {
    std::string_view k = line.Tokens[0].Text;
    if (IsKeyword(k, "AREA")) {
      t.Area = Property(line);
    } else if (IsKeyword(k, "LABEL")) {
      t.Label = Property(line);
    } else if (IsKeyword(k, "DESCRIPTION")) {
      t.Description = Property(line);
    } else if (IsKeyword(k, "DUMP-NAME")) {
      t.DumpName = Property(line);
    } else if (IsKeyword(k, "VALEXP")) {
      t.ValExp = Property(line);
    } else if (IsKeyword(k, "VALMSG")) {
      t.ValMsg = Property(line);
    } else if (IsKeyword(k, "FROZEN")) {
      t.Frozen = true;
    } else if (IsKeyword(k, "HIDDEN")) {
      t.Hidden = true;
    } else if (IsKeyword(k, "TABLE-TRIGGER")) {
      t.Triggers.push_back(TriggerLine(line));
    }
  }

  void FieldProperty(schema::Field& f, const DfLine& line) {
    std::string_view k = line.Tokens[0].Text;
    if (IsKeyword(k, "FORMAT")) {
      f.Format = Property(line);
    } else if (IsKeyword(k, "INITIAL")) {
      if (line.Tokens.size() >= 2) f.Initial = texts_.Get(line.Tokens[1].Text);
    } else if (IsKeyword(k, "LABEL")) {
      f.Label = Property(line);
    } else if (IsKeyword(k, "COLUMN-LABEL")) {
      f.ColumnLabel = Property(line);
    } else if (IsKeyword(k, "HELP")) {
      f.Help = Property(line);
    } else if (IsKeyword(k, "DESCRIPTION")) {
      f.Description = Property(line);
    } else if (IsKeyword(k, "VALEXP")) {
      f.ValExp = Property(line);
    } else if (IsKeyword(k, "VALMSG")) {
      f.ValMsg = Property(line);
    } else if (IsKeyword(k, "VIEW-AS")) {
      f.ViewAs = Property(line);
    } else if (IsKeyword(k, "EXTENT")) {
      f.Extent = Integer(line);
    } else if (IsKeyword(k, "DECIMALS")) {
      f.Decimals = Integer(line);
    } else if (IsKeyword(k, "ORDER")) {
      f.Order = Integer(line);
    } else if (IsKeyword(k, "MANDATORY")) {
      f.Mandatory = true;
    } else if (IsKeyword(k, "CASE-SENSITIVE")) {
      f.CaseSensitive = true;
    } else if (IsKeyword(k, "FIELD-TRIGGER")) {
      f.Triggers.push_back(TriggerLine(line));
    }
  }

  void IndexProperty(schema::Index& x, const DfLine& line) {
    std::string_view k = line.Tokens[0].Text;
    if (IsKeyword(k, "AREA")) {
      x.Area = Property(line);
    } else if (IsKeyword(k, "DESCRIPTION")) {
      x.Description = Property(line);
    } else if (IsKeyword(k, "UNIQUE")) {
      x.Unique = true;
    } else if (IsKeyword(k, "PRIMARY")) {
      x.Primary = true;
    } else if (IsKeyword(k, "WORD")) {
      x.Word = true;
    } else if (IsKeyword(k, "INACTIVE")) {
      x.Inactive = true;
    } else if (IsKeyword(k, "INDEX-FIELD")) {
      IndexField c;
      c.Name = Property(line);
      for (size_t i = 2; i < line.Tokens.size(); ++i) {
        if (IsKeyword(line.Tokens[i].Text, "DESCENDING")) c.Descending = true;
        if (IsKeyword(line.Tokens[i].Text, "ABBREVIATED")) c.Abbreviated = true;
      }
      x.Fields.push_back(std::move(c));
    }
  }

  void SequenceProperty(Sequence& s, const DfLine& line) {
    std::string_view k = line.Tokens[0].Text;
    if (IsKeyword(k, "INITIAL")) {
      s.Initial = Property(line);
    } else if (IsKeyword(k, "INCREMENT")) {
      s.Increment = Property(line);
    } else if (IsKeyword(k, "MIN-VAL")) {
      s.Min = Property(line);
    } else if (IsKeyword(k, "MAX-VAL")) {
      s.Max = Property(line);
    } else if (IsKeyword(k, "CYCLE-ON-LIMIT")) {
      s.Cycle = SameName(PropertyValue(line), "yes");
    }
  }

  DfSource* source_;
  RawText anchor_;  // keeps the source while no item does
  TextPool texts_;
  Database db_;
  size_t current_ = SIZE_MAX;  // the table the last statement added to
};

base::Result<Database> Parse(std::string_view bytes) { return ParseOwned(std::string(bytes)); }

base::Result<Database> ParseOwned(std::string bytes, const base::Context& ctx) {
  TrailerMatch trailer = FindTrailer(bytes);
  std::string code_page;
  size_t body_size = bytes.size();
  if (trailer.Found) {
    body_size = trailer.Start;
    code_page = CodePageSetting(trailer.Settings);
  }
  auto* source = new DfSource();
  Reader reader(source);
  const std::string_view body(bytes.data(), body_size);
  if (DecodesUnchanged(body, code_page)) {
    bytes.resize(body_size);
    source->Text = std::move(bytes);
  } else {
    base::Result<std::string> text = DecodeCodePage(body, code_page);
    if (!text.ok()) return text.error();
    std::string().swap(bytes);  // gone before the model grows
    source->Text = std::move(*text);
  }
  // Raw texts are 32-bit offsets into the text and the statements joined after it, which are no
  // longer than the text.
  if (source->Text.size() > std::numeric_limits<uint32_t>::max() / 2) {
    return base::Errorf("the .df text is %d bytes: a schema over 2 GiB isn't read",
                        source->Text.size());
  }

  DfLexer lexer(source->Text);
  DfStatement st;
  for (size_t n = 1; lexer.Next(st); ++n) {
    if (n % 4096 == 0 && ctx.Done()) return ctx.Err();
    if (base::Error err = reader.Apply(st)) return err;
  }
  return reader.Finish(std::move(code_page));
}

std::string MergeDumps(std::string_view dump, std::string_view second) {
  auto trim_line_ends = [](std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
  };
  TrailerMatch second_trailer = FindTrailer(second);
  std::string_view added =
      trim_line_ends(second_trailer.Found ? second.substr(0, second_trailer.Start) : second);
  if (!added.empty() && added.back() == '.') {
    added.remove_suffix(1);
    added = trim_line_ends(added);
  }
  if (base::TrimSpace(added).empty()) return std::string(dump);

  TrailerMatch trailer = FindTrailer(dump);
  if (!trailer.Found) {
    std::string out(dump);
    out += '\n';
    out += added;
    out += '\n';
    return out;
  }
  std::string out(trim_line_ends(dump.substr(0, trailer.Start)));
  out += "\n\n";
  out += added;
  out += "\n\n";
  std::string_view tail = dump.substr(trailer.Start);
  // The final run of digits (and the white space after it) is the byte count to rewrite; when
  // something else ends the text, the count the trailer expression found is rewritten instead.
  size_t end = tail.size();
  while (end > 0 && base::TrimSpace(tail.substr(end - 1, 1)).empty()) --end;
  size_t digits = end;
  while (digits > 0 && tail[digits - 1] >= '0' && tail[digits - 1] <= '9') --digits;
  size_t count_begin, count_end;
  if (digits < end) {
    count_begin = digits;
    count_end = tail.size();
  } else {
    count_begin = trailer.CountBegin - trailer.Start;
    count_end = trailer.CountEnd - trailer.Start;
  }
  size_t psc = out.size() + (trailer.Psc - trailer.Start);
  out += tail.substr(0, count_begin);
  out += FormatByteCount(psc);
  out += tail.substr(count_end);
  if (out.back() != '\n') out += '\n';
  return out;
}

}  // namespace vexo::schema
