/*
 * Turns an OpenEdge client log into a RunTrace. ParseTrace cuts the stream into lines for Parser,
 * which sorts each line by its entry type into query plans and statistics, calls and returns, or
 * error messages. Queries are merged by file, line and block, with their per-table counters
 * summed. Calls form a tree in which identical calls under one parent are counted, tracked through
 * a stack of open calls. Result flattens the tree, attaches QueryWarnings and caps the lists,
 * marking the trace truncated.
 */
#include "internal/worker/trace.h"

#include <re2/re2.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/worker/command_line.h"
#include "internal/worker/text.h"

namespace vexo::worker {
namespace {

// A line over 4 MiB fails the parse. Past 15 open calls, 300 call nodes, 20 errors or 50 queries,
// the rest is dropped and Truncated is set. kManyReads is the records-read level at which
// QueryWarnings starts comparing reads with records got.
constexpr size_t kMaxLine = 4 << 20;
constexpr size_t kFirstBuffer = 64 << 10;
constexpr size_t kMaxOpenCalls = 15;
constexpr size_t kMaxCallNodes = 300;
constexpr size_t kMaxErrors = 20;
constexpr size_t kMaxQueries = 50;
constexpr int64_t kManyReads = 1000;

constexpr const char* kUnavailableNote =
    "this OpenEdge release doesn't log the records each query reads (UNAVAILABLE in the log): "
    "recordsRead and indexReads are 0, queries keep the order they ran in, and an index that reads "
    "far more records than the query gets can't be detected; WHOLE-INDEX and client sorts still "
    "are";

// Captures the entry type and the message that follow the bracketed prefix and four more fields,
// the third of them digits.
const RE2& LogLine() {
  static const RE2 re(R"(^\[[^\]]*\] \S+ \S+ \d+ \S+ (\S+)\s+(.*)$)");
  return re;
}

// Either slash kind counts, so "src\app\a.p" gives "a.p"; a name without separators comes back
// whole.
std::string AfterLastSeparator(std::string_view s) {
  size_t at = s.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? s : s.substr(at + 1));
}

// The key and value of "key: value"; the whole message as key when it has no ": ".
std::pair<std::string, std::string> KeyValue(std::string_view message) {
  // Splits at the first ": " only, so a value that itself holds ": " stays whole.
  size_t at = message.find(": ");
  if (at == std::string_view::npos) return {std::string(message), ""};
  return {std::string(message.substr(0, at)), std::string(message.substr(at + 2))};
}

// Line must see the lines in order, because the query, section and table cursors and the open-call
// stack carry over from line to line. Result moves the collected lists out.
class Parser {
 public:
  Parser(const TraceSourceFunc& source, std::string run_program)
      : source_(source), run_program_(std::move(run_program)) {
    // Node 0 is never output; its children are the top-level calls.
    nodes_.push_back({});  // the root
  }

  void Line(std::string_view line) {
    // Trailing carriage returns and blanks are dropped first, because the call pattern anchors on
    // a closing bracket at the end of the line.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    re2::StringPiece type, message;
    if (!RE2::FullMatch(re2::StringPiece(line.data(), line.size()), LogLine(), &type, &message)) {
      return;
    }
    std::string_view m(message.data(), message.size());
    if (type == "QRYINFO") {
      Query(base::TrimSpace(m));
    } else if (type == "4GLTRACE") {
      Call(m);
    } else if (type == "--") {
      ErrorLine(base::TrimSpace(m));
    }
  }

  RunTrace Result() {
    RunTrace t;
    Flatten(0, -1, t.Calls);
    t.Errors = std::move(errors_);
    t.Truncated = truncated_;
    if (unavailable_) t.Note = kUnavailableNote;
    // Warnings are computed before the cut to 50. The stable sort puts the most records read first
    // and keeps first-appearance order among equals, which covers every query when reads are
    // UNAVAILABLE.
    for (auto& q : queries_) q.Warnings = QueryWarnings(q);
    auto read = [](const TracedQuery& q) {
      int64_t n = 0;
      for (const auto& tb : q.Tables) n += tb.RecordsRead;
      return n;
    };
    std::stable_sort(queries_.begin(), queries_.end(),
                     [&](const TracedQuery& a, const TracedQuery& b) { return read(a) > read(b); });
    if (queries_.size() > kMaxQueries) {
      queries_.resize(kMaxQueries);
      t.Truncated = true;
    }
    t.Queries = std::move(queries_);
    return t;
  }

 private:
  // Count is how often the same call from the same place occurred under one parent. Children are
  // indexes into nodes_.
  struct Node {
    std::string Call, From;
    int64_t Count = 0;
    std::vector<size_t> Children;
  };

  // --- queries ---

  // File, line and block of the text after "Query Plan:".
  void Location(std::string_view where, TracedQuery& q) {
    static const RE2 re(R"(^(.*) line (\d+)$)");
    std::string t(base::TrimSpace(where));
    std::string rest, line;
    if (!RE2::FullMatch(t, re, &rest, &line)) {
      q.File = t;
      return;
    }
    text::ParseDigits(line, &q.Line);
    size_t blank = rest.find(' ');
    if (blank != std::string::npos) {
      std::string first = rest.substr(0, blank);
      if (first.find_first_of("/\\:") == std::string::npos && !source_(rest).second) {
        q.Block = first;
        q.File = source_(rest.substr(blank + 1)).first;
        return;
      }
    }
    q.File = source_(rest).first;
  }

  TracedTable* CurrentTable() {
    if (current_ < 0 || table_ < 0) return nullptr;
    return &queries_[static_cast<size_t>(current_)].Tables[static_cast<size_t>(table_)];
  }

  void Query(std::string_view m) {
    if (m.starts_with("Query Plan:")) {
      TracedQuery probe;
      Location(m.substr(11), probe);
      // The NUL separators keep the file, line and block apart, so each location maps to a single
      // query entry however often it executes.
      std::string key = probe.File + '\0' + std::to_string(probe.Line) + '\0' + probe.Block;
      auto [it, fresh] = by_key_.emplace(key, queries_.size());
      if (fresh) queries_.push_back(std::move(probe));
      current_ = static_cast<int64_t>(it->second);
      ++queries_[it->second].Executions;
      statistics_ = false;
      section_.clear();
      table_ = -1;
      return;
    }
    if (m.starts_with("Query Statistics:")) {
      // A statistics block names its query only on its QueryId line, so the lines before that are
      // dropped by the current_ check below.
      current_ = -1;
      statistics_ = true;
      section_.clear();
      table_ = -1;
      return;
    }
    auto [key, value] = KeyValue(m);
    // In a plan, QueryId records which query the id belongs to. In statistics it looks that id up,
    // and an unknown id leaves no current query, so its statistics are skipped.
    if (key == "QueryId") {
      if (statistics_) {
        auto it = by_id_.find(value);
        current_ = it == by_id_.end() ? -1 : static_cast<int64_t>(it->second);
      } else if (current_ >= 0) {
        by_id_[value] = static_cast<size_t>(current_);
      }
      return;
    }
    if (current_ < 0) return;
    TracedQuery& q = queries_[static_cast<size_t>(current_)];
    if (statistics_) {
      Statistics(m, key, value, q);
    } else {
      Plan(m, key, value, q);
    }
  }

  void Statistics(std::string_view m, const std::string& key, const std::string& value,
                  TracedQuery& q) {
    // In DB Reads, index and table counters add to the plan's tables, and DB Blocks is ignored. A
    // "<name> Table:" heading selects that plan table for the record counters, or none if the plan
    // didn't list it.
    static const RE2 table_head(R"(^(.+) Table:$)");
    static const RE2 counter(R"(^(.*?) : (\d+)$)");
    std::string name;
    if (m.starts_with("DB Reads")) {
      section_ = "reads";
      table_ = -1;
      return;
    }
    if (m.starts_with("DB Blocks")) {
      section_ = "blocks";
      table_ = -1;
      return;
    }
    if (RE2::FullMatch(re2::StringPiece(m.data(), m.size()), table_head, &name)) {
      section_ = "records";
      table_ = -1;
      std::string wanted = AfterLastSeparator(name);
      for (size_t i = 0; i < q.Tables.size(); ++i) {
        if (q.Tables[i].Table == wanted) {
          table_ = static_cast<int64_t>(i);
          break;
        }
      }
      return;
    }
    if (section_ == "reads") {
      if (m.ends_with(": UNAVAILABLE")) {
        unavailable_ = true;
        return;
      }
      std::string what, number;
      int64_t n = 0;
      if (!RE2::FullMatch(re2::StringPiece(m.data(), m.size()), counter, &what, &number) ||
          !text::ParseDigits(number, &n)) {
        return;
      }
      auto [kind, item] = KeyValue(what);
      if (kind == "Index") {
        // An index counter names "table.index", while a plan table may have a prefix. For example,
        // "Customer.CustNum" adds to "sports.Customer" by comparing the part after its first dot.
        std::string table = item.substr(0, item.find('.'));
        for (auto& tb : q.Tables) {
          size_t dot = tb.Table.find('.');
          if ((dot == std::string::npos ? tb.Table : tb.Table.substr(dot + 1)) == table) {
            tb.IndexReads += n;
            break;
          }
        }
      } else if (kind == "Table") {
        std::string table = AfterLastSeparator(item);
        for (auto& tb : q.Tables) {
          if (tb.Table == table) {
            tb.RecordsRead += n;
            break;
          }
        }
      }
      return;
    }
    if (section_ == "records") {
      TracedTable* tb = CurrentTable();
      int64_t n = 0;
      if (tb == nullptr || !text::ParseDigits(base::TrimSpace(value), &n)) return;
      if (key == "4GL Records") {
        tb->RecordsGot += n;
      } else if (key == "Records from server") {
        tb->FromServer += n;
      } else if (key == "Failed") {
        tb->FailedOnFetch += n;
      }
    }
  }

  void Plan(std::string_view m, const std::string& key, const std::string& value, TracedQuery& q) {
    if (m.starts_with("Client Sort:")) {
      if (base::TrimSpace(m.substr(12)) == "Y") q.ClientSort = true;
      return;
    }
    if (key == "Type") {
      q.Type = value;
    } else if (key == "Query Name") {
      q.Name = value;
    } else if (key == "PREPARE-STRING") {
      q.PrepareString = std::string(base::TrimSpace(value));
    } else if (key == "Table") {
      // A table seen in an earlier execution reuses its entry. Either way, it becomes the current
      // table for the Indexes line that follows.
      std::string name = AfterLastSeparator(value);
      auto it = std::find_if(q.Tables.begin(), q.Tables.end(),
                             [&](const TracedTable& t) { return t.Table == name; });
      if (it == q.Tables.end()) {
        q.Tables.push_back({});
        q.Tables.back().Table = name;
        it = q.Tables.end() - 1;
      }
      table_ = it - q.Tables.begin();
    } else if (key == "Indexes") {
      TracedTable* tb = CurrentTable();
      if (tb == nullptr) return;
      for (const auto& piece : base::Split(value, ',')) {
        std::string item(base::TrimSpace(piece));
        if (item == "WHOLE-INDEX") {
          tb->WholeIndex = true;
        } else if (!item.empty() &&
                   std::find(tb->Indexes.begin(), tb->Indexes.end(), item) == tb->Indexes.end()) {
          tb->Indexes.push_back(item);
        }
      }
    }
  }

  // --- calls ---

  static std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    for (const auto& w : base::Split(s, ' ')) {
      if (!w.empty()) out.push_back(w);
    }
    return out;
  }

  // Whether an open call ends at `routine` in `file`.
  static bool EndsAt(const Node& n, const std::string& routine, const std::string& file) {
    std::vector<std::string> words = Words(n.Call);
    std::string verb = words.empty() ? "" : words[0];
    std::string target = words.size() > 1 ? words[1] : "";
    // A named routine matches an open call whose second word is that routine: "Run proc1" ends at
    // proc1. A main block matches only a "Run" of a file with the same base name.
    if (routine != "Main Block") return routine == target;
    return verb == "Run" && AfterLastSeparator(target) == AfterLastSeparator(file);
  }

  void Push(size_t parent, const std::string& call, const std::string& from) {
    // At the depth cap, the parent is pushed again instead of a new node. The stack then keeps one
    // entry per open call, so later returns still unwind to the right level.
    if (stack_.size() >= kMaxOpenCalls) {
      truncated_ = true;
      stack_.push_back(parent);
      return;
    }
    // A repeated call with the same text and origin under one parent only raises that node's
    // count, so 100 identical runs give one node with Count 100.
    for (size_t child : nodes_[parent].Children) {
      if (nodes_[child].Call == call && nodes_[child].From == from) {
        ++nodes_[child].Count;
        stack_.push_back(child);
        return;
      }
    }
    if (nodes_.size() - 1 >= kMaxCallNodes) {
      truncated_ = true;
      stack_.push_back(parent);
      return;
    }
    nodes_.push_back({call, from, 1, {}});
    nodes_[parent].Children.push_back(nodes_.size() - 1);
    stack_.push_back(nodes_.size() - 1);
  }

  void Call(std::string_view raw) {
    static const RE2 quoted(R"re("(?:[^"]|"")*")re");
    static const RE2 ret(R"(^Return from (.*?)\s*\[(.*)\])");
    static const RE2 call(R"(^(.*?)\s*\[(.*) - (.*) @ (\d+)\]$)");
    std::string m(raw);
    // Quoted strings, including their doubled inner quotes, are removed so that brackets or " - "
    // inside arguments can't be taken for the location part.
    RE2::GlobalReplace(&m, quoted, "");
    m = std::string(base::TrimSpace(m));
    std::string routine, place;
    if (RE2::PartialMatch(m, ret, &routine, &place)) {
      Return(routine, place);
      return;
    }
    std::string text_of_call, caller, file, line;
    if (!RE2::PartialMatch(m, call, &text_of_call, &caller, &file, &line)) return;
    std::vector<std::string> words = Words(text_of_call);
    for (size_t i = 1; i < words.size(); ++i) {
      // Procedure files among the arguments are replaced by their displayed paths; the first word,
      // the verb, is kept as written.
      std::string ext = platform::Extension(words[i]);
      if (ext == ".p" || ext == ".w" || ext == ".r") words[i] = source_(words[i]).first;
    }
    std::string joined;
    for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
    // A member of a procedure library: "lib.pl<<member.r>>".
    if (size_t at = file.find("<<"); at != std::string::npos && at > 0) {
      file = file.substr(at + 2);
      if (file.ends_with(">>")) file.resize(file.size() - 2);
    }
    // A call made by the run program itself discards the open stack and hangs off the root with no
    // origin.
    if (platform::WithoutExtension(AfterLastSeparator(file)) == run_program_) {
      stack_.clear();
      Push(0, joined, "");
      return;
    }
    std::string from = source_(file).first + ":" + line;
    if (caller != "Main Block") from += " (" + caller + ")";
    // The innermost open call that entered `caller` in `file` becomes the parent, and calls above
    // it are closed. When none matches, the new call goes under the current top.
    for (size_t i = stack_.size(); i-- > 0;) {
      if (EndsAt(nodes_[stack_[i]], caller, file)) {
        stack_.resize(i + 1);
        break;
      }
    }
    Push(stack_.empty() ? 0 : stack_.back(), joined, from);
  }

  void Return(const std::string& routine, const std::string& place) {
    if (stack_.empty()) return;
    // A "Main Block" return while the top open call is a "New ..." pops only that call.
    if (routine == "Main Block" && nodes_[stack_.back()].Call.starts_with("New ")) {
      stack_.pop_back();  // a constructor returns
      return;
    }
    // The innermost matching call and everything above it are closed; a return that matches
    // nothing changes nothing.
    for (size_t i = stack_.size(); i-- > 0;) {
      if (EndsAt(nodes_[stack_[i]], routine, place)) {
        stack_.resize(i);
        return;
      }
    }
  }

  void Flatten(size_t node, int64_t depth, std::vector<TracedCall>& out) const {
    // Preorder walk: the root starts at depth -1, so its children are at depth 0.
    if (node != 0) out.push_back({depth, nodes_[node].Call, nodes_[node].From, nodes_[node].Count});
    for (size_t child : nodes_[node].Children) Flatten(child, depth + 1, out);
  }

  // --- errors ---

  void ErrorLine(std::string_view m) {
    static const RE2 re(R"(^\(Procedure: '(.*)' Line:(\d+)\)\s*(.*)$)");
    std::string file, line, message;
    if (errors_.size() >= kMaxErrors ||
        !RE2::FullMatch(re2::StringPiece(m.data(), m.size()), re, &file, &line, &message)) {
      return;
    }
    TracedError e;
    e.File = source_(file).first;
    text::ParseDigits(line, &e.Line);
    e.Message = CleanMessage(message);
    errors_.push_back(std::move(e));
  }

  const TraceSourceFunc& source_;
  std::string run_program_;
  std::vector<TracedQuery> queries_;
  std::map<std::string, size_t> by_key_;
  std::map<std::string, size_t> by_id_;
  int64_t current_ = -1;
  bool statistics_ = false;
  std::string section_;
  int64_t table_ = -1;
  bool unavailable_ = false;
  std::vector<Node> nodes_;
  std::vector<size_t> stack_;
  bool truncated_ = false;
  std::vector<TracedError> errors_;
};

}  // namespace

// Maps a name from the log to its displayed path and whether a file was found. It holds the
// session by reference, so the session must outlive the function, and it copies the PROPATH once.
TraceSourceFunc TraceSource(const Session& s) {
  std::vector<std::string> propath = s.PropathEntries();
  auto exists = [](const std::string& path) {
    auto info = platform::Stat(path);
    return info.ok() && info->Exists && !info->IsDir;
  };
  return [&s, propath, exists](const std::string& name) -> std::pair<std::string, bool> {
    std::string slashed = platform::FromWindowsText(name);
    // A host path is looked for in its local mirror.
    if (s.Host && slashed.starts_with("/")) slashed = s.LocalPath(slashed);
    // An absolute name, local or foreign, is shown with forward slashes unless it exists as a
    // local file.
    if (platform::IsAbs(slashed) || platform::IsForeignAbs(slashed)) {
      if (platform::IsAbs(slashed) && exists(slashed)) return {s.Display(slashed), true};
      std::string shown = name;
      std::replace(shown.begin(), shown.end(), '\\', '/');
      return {shown, false};
    }
    std::string ext = platform::Extension(name);
    std::string candidate = slashed;
    // A bare dotted name is taken as a class: "acme.Order" is looked for as acme/Order.cls.
    if (ext != ".p" && ext != ".w" && ext != ".cls" &&
        name.find_first_of("/\\ ") == std::string::npos) {
      std::replace(candidate.begin(), candidate.end(), '.', '/');
      candidate += ".cls";
    }
    // PROPATH entries are tried in order and the first existing file wins. A name found nowhere
    // comes back unchanged, with false.
    for (const auto& folder : propath) {
      std::string path = platform::Join(folder, candidate);
      if (exists(path)) return {s.Display(path), true};
    }
    return {name, false};
  };
}

base::Result<RunTrace> ParseTrace(std::istream& in, const TraceSourceFunc& source,
                                  const std::string& run_program) {
  Parser p(source, run_program);
  std::string pending;
  pending.reserve(kFirstBuffer);
  // pending holds the part of a line not yet ended by a newline, carried across 64 KiB chunks.
  std::vector<char> chunk(kFirstBuffer);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(got));
    while (!data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(data);
        break;
      }
      pending.append(data.substr(0, nl));
      if (pending.size() > kMaxLine)
        return base::Error::New("a line of the log is longer than 4 MiB");
      p.Line(pending);
      pending.clear();
      data.remove_prefix(nl + 1);
    }
    // Checking after each chunk bounds memory even for input that has no newline at all.
    if (pending.size() > kMaxLine)
      return base::Error::New("a line of the log is longer than 4 MiB");
  }
  if (in.bad()) return base::Error::New("reading the log failed");
  if (!pending.empty()) p.Line(pending);
  return p.Result();
}

RunTrace ReadTrace(const std::string& path, const TraceSourceFunc& source) {
  RunTrace t;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    t.Note = "no trace: the session didn't write its log (it may have died before the run)";
    return t;
  }
  // Calls made from vexo_run become the top-level calls.
  auto parsed = ParseTrace(in, source, "vexo_run");
  if (!parsed.ok()) {
    t.Note = "the trace couldn't be read: " + parsed.error().message();
    return t;
  }
  t = std::move(*parsed);
  if (t.Queries.empty() && t.Calls.empty()) {
    t.Note =
        "nothing traced: FIND statements and CAN-FIND aren't logged as queries, only FOR EACH "
        "and QUERY";
  }
  return t;
}

std::vector<std::string> QueryWarnings(const TracedQuery& q) {
  std::vector<std::string> out;
  for (const auto& t : q.Tables) {
    std::string indexes;
    for (const auto& i : t.Indexes) indexes += (indexes.empty() ? "" : ", ") + i;
    if (t.WholeIndex) {
      out.push_back(
          base::Format("%s: WHOLE-INDEX, no part of the WHERE brackets an index: all of %s is read",
                       t.Table, indexes));
    }
    if (t.RecordsRead >= kManyReads) {
      // Records got is the larger of the 4GL count and the server count minus failed fetches, and
      // it counts as 1 when not positive. For example, 5000 read for 20 got warns, since 200 <
      // 5000. 1000 read for 100 got doesn't warn, since 1000 is not below 1000.
      int64_t got = std::max(t.RecordsGot, t.FromServer - t.FailedOnFetch);
      int64_t counted = got <= 0 ? 1 : got;
      if (counted * 10 < t.RecordsRead) {
        out.push_back(base::Format(
            "%s: %d records read for %d got: index %s doesn't select on the WHERE (or the OF) of "
            "this table",
            t.Table, t.RecordsRead, got, indexes));
      }
    }
  }
  if (q.ClientSort) {
    out.push_back(
        "sorted by the client: no index gives the BY order, every record is fetched before the "
        "first is returned");
  }
  return out;
}

}  // namespace vexo::worker
