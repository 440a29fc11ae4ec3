/*
 * Reads OpenEdge message files and answers three kinds of question about them. ParseMessages turns
 * decoded file text into records with a small state machine over quotes, blanks and line ends.
 * ReadMessages finds each number's file by arithmetic and keeps the parsed files for the length of
 * one call. SearchMessages parses every msg* file and keeps the messages whose lower-cased text
 * holds all the query words. ExplainMessages chooses between the two: numbers given or written in
 * parentheses go to ReadMessages, and only when there are none is the text searched as words.
 */
#include "internal/ref/messages.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/ref/files.h"
#include "internal/ref/text.h"

namespace vexo::ref {
namespace {

// Messages per file. Number n lives in file (n − 1) / 50 + 1, so 50 is in msg1 and 51 in msg2.
constexpr int64_t kPerFile = 50;

// A decimal integer with an optional sign, as the first field of a record; none on overflow.
std::optional<int64_t> ParseNumber(std::string_view s) {
  // from_chars rejects a leading plus, so one plus is stripped here. A second plus, as in "++5",
  // is refused rather than passed on. A minus is left for from_chars, so "-2" parses.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow sets result_out_of_range. Trailing bytes, as in "7x", leave `end` short of the string
  // end. Both cases give nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The names in `folder` that begin with "msg", in byte order; none when it cannot be listed.
std::vector<std::string> MessageFiles(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error stops the loop silently. A missing or unreadable folder therefore lists no names,
  // which SearchMessages reports as having no message files.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("msg")) names.push_back(std::move(name));
  }
  // Byte order puts msg10 before msg2. SearchMessages sorts its hits by number afterwards, so only
  // the reading order depends on this.
  std::sort(names.begin(), names.end());
  return names;
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  // Adds one slash unless the folder already ends with one. An empty folder yields the bare name.
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::vector<Message> ParseMessages(std::string_view text) {
  std::vector<Message> out;
  std::vector<std::string> record;
  std::string field;
  // `in_quotes` is true while inside a quoted run. `quoted` records that the current field had
  // one, so the field counts even when it is empty.
  bool in_quotes = false;
  bool quoted = false;
  auto end_field = [&] {
    // An empty quoted field counts; a run of blanks does not.
    if (!field.empty() || quoted) record.push_back(field);
    field.clear();
    quoted = false;
  };
  // Records with fewer than two fields, or whose first field is not a number, are dropped
  // silently. Fields past the third are ignored.
  auto end_record = [&] {
    if (record.size() >= 2) {
      if (std::optional<int64_t> number = ParseNumber(record[0])) {
        Message m;
        m.Number = *number;
        m.Text = std::string(TrimSpace(record[1]));
        if (record.size() >= 3) m.Description = std::string(TrimSpace(record[2]));
        out.push_back(std::move(m));
      }
    }
    record.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Inside quotes a line feed is kept in the text and a carriage return is dropped, so a CRLF
    // within a quoted field becomes one line feed.
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote stands for one literal quote. `i` skips the second quote of the pair.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          // A closing quote does not end the field: text right after it continues the same field,
          // so x"y z"w gives xy zw.
          in_quotes = false;
        }
      } else if (c != '\r') {
        field += c;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_quotes = true;
        quoted = true;
        break;
      case ' ':
      case '\t':
        end_field();
        break;
      // Either line-end byte closes the record. For a CRLF the second close finds an empty record
      // and adds nothing, and blank lines add nothing either.
      case '\n':
      case '\r':
        end_field();
        end_record();
        break;
      default:
        field += c;
    }
  }
  // Flushes the last record when the text has no final line end. A quote left open still keeps
  // what it collected.
  end_field();
  end_record();
  return out;
}

base::Result<std::vector<Message>> ReadMessageFile(const std::string& path) {
  base::Result<std::string> bytes = ReadFile(path);
  if (!bytes.ok()) return bytes.error();
  // DecodeText converts the file's bytes to UTF-8 before parsing, so the text and description are
  // UTF-8.
  return ParseMessages(DecodeText(*bytes));
}

base::Result<MessageLookup> ReadMessages(const std::string& folder,
                                         const std::vector<int64_t>& numbers) {
  MessageLookup result;
  // Caches each file's parsed messages by file number, so a file is read at most once however many
  // numbers fall in it.
  std::map<int64_t, std::vector<Message>> files;  // for this call only
  for (int64_t number : numbers) {
    // Numbers of 0 or below have no file. They are listed as not found without any disk access.
    if (number <= 0) {
      result.NotFound.push_back(number);
      continue;
    }
    // For example 50 → 49 / 50 + 1 = 1, 51 → 50 / 50 + 1 = 2, and 120 → 119 / 50 + 1 = 3.
    const int64_t file = (number - 1) / kPerFile + 1;
    auto it = files.find(file);
    if (it == files.end()) {
      std::vector<Message> messages;
      bool missing = false;
      base::Result<std::string> bytes =
          ReadFile(JoinPath(folder, base::Format("msg%d", file)), &missing);
      // A missing file is cached as empty, so its numbers come out not found and it is not tried
      // again. Any other read failure ends the call with that error, dropping the results gathered
      // so far.
      if (bytes.ok()) {
        messages = ParseMessages(DecodeText(*bytes));
      } else if (!missing) {
        return bytes.error();
      }
      it = files.emplace(file, std::move(messages)).first;
    }
    // Linear search in file order. If a file holds a number twice, the first record is the one
    // returned.
    const auto m = std::find_if(it->second.begin(), it->second.end(),
                                [&](const Message& x) { return x.Number == number; });
    if (m != it->second.end()) {
      result.Found.push_back(*m);
    } else {
      result.NotFound.push_back(number);
    }
  }
  return result;
}

base::Result<MessageSearch> SearchMessages(const std::string& folder, std::string_view query,
                                           int64_t limit) {
  // The query and every text are lower-cased the same way, so matching ignores case. Splitting
  // into fields means runs of blanks give no empty words.
  const std::string lowered = base::Lower(query);
  std::vector<std::string> words;
  for (std::string_view w : Fields(lowered)) words.emplace_back(w);
  // AllWords accepts any text when there are no words, so a blank query is refused before any file
  // is read.
  if (words.empty()) return base::Error::New("the query is empty");
  const std::vector<std::string> names = MessageFiles(folder);
  if (names.empty()) return base::Errorf("no message files in %s", folder);

  MessageSearch result;
  std::vector<Message> hits;
  for (const std::string& name : names) {
    base::Result<std::vector<Message>> messages = ReadMessageFile(JoinPath(folder, name));
    // One unreadable file fails the whole search.
    if (!messages.ok()) return messages.error();
    for (Message& m : *messages) {
      if (AllWords(base::Lower(m.Text), words)) hits.push_back(std::move(m));
    }
  }
  // Files come in byte-name order (msg10 before msg2), so the hits are put into number order here.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Message& a, const Message& b) { return a.Number < b.Number; });
  result.Total = static_cast<int64_t>(hits.size());
  // Total counts every hit before the cut. The limit is clamped to the range 0 to Total, so −5
  // keeps none and a limit of 10 with 3 hits keeps 3.
  hits.resize(static_cast<size_t>(std::clamp<int64_t>(limit, 0, result.Total)));
  result.Messages = std::move(hits);
  return result;
}

base::Result<MessageExplanation> ExplainMessages(const std::string& folder,
                                                 const std::vector<int64_t>& numbers,
                                                 std::string_view text, int64_t limit,
                                                 Repeats repeats) {
  // A number given is often also written in parentheses of the text ("4 (4)"): that is one
  // number, not one per way it was found.
  std::vector<int64_t> asked;
  // Given numbers come first, then the numbers written in the text, each kept at its first place.
  // For example {1, 1, 12} with "(12) (16) (1)" gives 1, 12, 16.
  if (repeats == Repeats::kOnce) {
    std::set<int64_t> seen;
    for (const auto& list : {numbers, MessageNumbers(text)}) {
      for (int64_t n : list) {
        if (seen.insert(n).second) asked.push_back(n);
      }
    }
  } else {
    // Each written number first uses up one given copy, and is added only once the copies are
    // gone. For example given {12} with "(1) (12) (12)": 12 is given, 1 is added, the first
    // written 12 uses up the copy, and the second is added, giving 12, 1, 12.
    std::map<int64_t, int> given;
    for (int64_t n : numbers) {
      asked.push_back(n);
      ++given[n];
    }
    for (int64_t n : MessageNumbers(text)) {
      if (given[n] > 0) {
        --given[n];
      } else {
        asked.push_back(n);
      }
    }
  }
  MessageExplanation out;
  // Any number at all, found or not, makes this a lookup by number. Words are searched only when
  // no number was given or written.
  if (!asked.empty()) {
    auto found = ReadMessages(folder, asked);
    if (!found.ok()) return found.error();
    out.ByNumber = true;
    out.Messages = std::move(found->Found);
    out.Missing = std::move(found->NotFound);
    return out;
  }
  // The text serves as the query. A blank text reaching this point returns "the query is empty".
  auto found = SearchMessages(folder, text, limit);
  if (!found.ok()) return found.error();
  out.Messages = std::move(found->Messages);
  out.Total = found->Total;
  return out;
}

std::vector<int64_t> MessageNumbers(std::string_view text) {
  // Static, so the pattern is compiled once. One to six digits tight inside the parentheses:
  // "(1234567)" and "( 5)" do not match, and "(0042)" reads as 42.
  static const RE2 kNumber("\\((\\d{1,6})\\)");
  std::vector<int64_t> numbers;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece digits;
  // FindAndConsume moves `rest` past each match, so matches run left to right and never overlap.
  while (RE2::FindAndConsume(&rest, kNumber, &digits)) {
    int64_t v = 0;
    // Six digits always fit in int64_t, so the conversion cannot fail here.
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    numbers.push_back(v);
  }
  return numbers;
}

}  // namespace vexo::ref
