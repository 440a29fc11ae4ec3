// The ABL reference tools: search, show an entry, and explain OpenEdge messages.
#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/mcpserver/tools.h"
#include "internal/ref/messages.h"
#include "internal/ref/text.h"

namespace vexo::mcpserver {

base::Result<ref::Location> Tools::Location(const std::string& project,
                                            const std::string& env) const {
  auto e = Environment(project, env);
  if (!e.ok()) return e.error();
  return ref::Locate(e->first.Root, opts_.ForcedDLC, e->second.Settings);
}

base::Result<std::pair<ref::Opened, ref::Location>> Tools::Reference(
    const std::string& project, const std::string& env) const {
  auto loc = Location(project, env);
  if (!loc.ok()) return loc.error();
  auto opened = loc->Reference();
  if (!opened.ok()) return opened.error();
  return std::pair{std::move(*opened), std::move(*loc)};
}

namespace {

using base::json::Field;

constexpr const char* kEnvDescription =
    "environment name, for its OpenEdge version; the project's default environment if omitted";
constexpr const char* kProjectDescription =
    "project root directory; the server's project if omitted";

constexpr int64_t kEntryChars = 12000;

struct RefSearchInput {
  std::string query;
  std::vector<std::string> kinds;
  int64_t limit = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    using I = RefSearchInput;
    return std::tuple{
        Field("query", &I::query)
            .Describe("words to search for, e.g. 'FIND', 'ADD-INTERVAL', 'JsonObject class', "
                      "'temp-table before-table'"),
        Field("kinds", &I::kinds)
            .OmitEmpty()
            .Describe("only these kinds of entries: statement, function, method, attribute, "
                      "property, event, class, interface, enumeration, handle, widget, operator, "
                      "phrase, preprocessor, other"),
        Field("limit", &I::limit).OmitEmpty().Describe("maximum hits (default 10, at most 50)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct RefSearchOutput {
  ref::Info reference;
  std::string note;
  int64_t total = 0;
  std::vector<ref::Hit> hits;
  std::optional<ref::Keyword> keyword;
  std::optional<ref::Page> entry;
  static auto JsonFields() {
    using O = RefSearchOutput;
    return std::tuple{Field("reference", &O::reference), Field("note", &O::note).OmitEmpty(),
                      Field("total", &O::total), Field("hits", &O::hits),
                      Field("keyword", &O::keyword).OmitEmpty(),
                      Field("entry", &O::entry).OmitEmpty()};
  }
};

struct RefShowInput {
  std::string id;
  int64_t offset = 0;
  int64_t maxChars = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    using I = RefShowInput;
    return std::tuple{
        Field("id", &I::id).Describe("entry id from vexo-ref-search, title or name"),
        Field("offset", &I::offset)
            .OmitEmpty()
            .Describe("where to start in the entry's text (a previous result's nextOffset)"),
        Field("maxChars", &I::maxChars)
            .OmitEmpty()
            .Describe("maximum characters of text to return (default 20000, at most 100000)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The reference, the note, then the members of the entry's page.
struct RefShowOutput {
  ref::Info reference;
  std::string note;
  std::string id, title, kind, qualifier, section;
  std::vector<std::string> aliases;
  std::string text;
  int64_t offset = 0, totalChars = 0, nextOffset = 0;

  RefShowOutput() = default;
  RefShowOutput(ref::Info info, std::string n, ref::Page p)
      : reference(std::move(info)), note(std::move(n)), id(std::move(p.ID)),
        title(std::move(p.Title)), kind(std::move(p.Kind)), qualifier(std::move(p.Qualifier)),
        section(std::move(p.Section)), aliases(std::move(p.Aliases)), text(std::move(p.Text)),
        offset(p.Offset), totalChars(p.TotalChars), nextOffset(p.NextOffset) {}

  static auto JsonFields() {
    using O = RefShowOutput;
    return std::tuple{Field("reference", &O::reference), Field("note", &O::note).OmitEmpty(),
                      Field("id", &O::id), Field("title", &O::title), Field("kind", &O::kind),
                      Field("qualifier", &O::qualifier).OmitEmpty(),
                      Field("section", &O::section).OmitEmpty(),
                      Field("aliases", &O::aliases).OmitEmpty(), Field("text", &O::text),
                      Field("offset", &O::offset).OmitEmpty(), Field("totalChars", &O::totalChars),
                      Field("nextOffset", &O::nextOffset).OmitEmpty()};
  }
};

struct RefMessageInput {
  std::vector<int64_t> numbers;
  std::string text;
  int64_t limit = 0;
  std::string env;
  std::string project;
  static auto JsonFields() {
    using I = RefMessageInput;
    return std::tuple{
        Field("numbers", &I::numbers).OmitEmpty().Describe("message numbers, e.g. [468, 565]"),
        Field("text", &I::text)
            .OmitEmpty()
            .Describe("error output whose (numbers) are looked up, or words to search the "
                      "message texts for"),
        Field("limit", &I::limit)
            .OmitEmpty()
            .Describe("maximum messages when searching (default 20, at most 100)"),
        Field("env", &I::env).OmitEmpty().Describe(kEnvDescription),
        Field("project", &I::project).OmitEmpty().Describe(kProjectDescription)};
  }
};

struct RefMessageOutput {
  std::string version;
  std::string note;
  std::vector<ref::Message> messages;
  std::vector<int64_t> missing;
  int64_t total = 0;
  static auto JsonFields() {
    using O = RefMessageOutput;
    return std::tuple{Field("version", &O::version).OmitEmpty(),
                      Field("note", &O::note).OmitEmpty(), Field("messages", &O::messages),
                      Field("missing", &O::missing).OmitEmpty(),
                      Field("total", &O::total).OmitEmpty()};
  }
};

constexpr const char* kSearchDescription =
    "Searches the ABL language reference (statements, functions, methods, attributes, properties, "
    "events, classes, handles, widgets, operators, phrases, preprocessor directives) of the "
    "environment's OpenEdge version. Every word of the query must appear in the entry's title, "
    "the documentation's keyword index or its text. Hits are ranked: the title or name itself "
    "('FIND', 'Add()', 'JsonObject class'), a keyword index term, a title starting with the "
    "query, all words in the title, then the text, with a snippet for text matches. When there "
    "is one clear match, its entry is returned in full as 'entry' (no vexo-ref-show needed). "
    "'keyword' says whether a one-word query is an ABL keyword, whether it is reserved and its "
    "shortest abbreviation. Use it rather than guessing ABL syntax. Built on first use from the "
    "documentation installed with OpenEdge (a few seconds), then cached.";

constexpr const char* kShowDescription =
    "Returns an entry of the ABL language reference as Markdown: description, syntax, options, "
    "examples, notes and see-also. 'id' is an entry id from vexo-ref-search, a title or a name; "
    "when it's ambiguous or unknown, the error lists candidates. Links to other entries are "
    "written [text](entry-id). Long entries are paginated: pass 'nextOffset' as the next "
    "'offset'.";

constexpr const char* kMessageDescription =
    "Looks up OpenEdge error and warning messages by number, from the message database installed "
    "with OpenEdge: the message text and its description (cause and what to do). Pass 'numbers', "
    "or 'text': an error output such as '** ... r-code file exists: x.p. (468)', whose numbers "
    "in parentheses are looked up; text without a number searches the message texts (every word "
    "must match). Use it to understand compiler and runtime errors, e.g. from vexo-check-syntax "
    "or vexo-run.";

}  // namespace

namespace {

base::Result<RefSearchOutput> RefSearch(const Tools& tools, const RefSearchInput& in) {
  if (ref::TrimSpace(in.query).empty()) return base::Error::New("query is empty");
  const std::vector<std::string>& kinds = ref::Kinds();
  for (const std::string& k : in.kinds) {
    if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) {
      std::string all;
      for (const std::string& name : kinds) all += (all.empty() ? "" : ", ") + name;
      return base::Errorf("unknown kind %q: expected one of %s", k, all);
    }
  }
  auto opened = tools.Reference(in.project, in.env);
  if (!opened.ok()) return opened.error();
  const ref::Reference& reference = *opened->first.reference;
  const int64_t limit = in.limit < 1 ? 10 : std::min<int64_t>(in.limit, 50);
  ref::SearchResult found = reference.Search(in.query, in.kinds, limit);

  RefSearchOutput out;
  out.reference = opened->first.Info();
  out.note = opened->second.Note;
  out.total = found.total;
  out.hits = std::move(found.hits);
  if (ref::TrimSpace(in.query).find(' ') == std::string_view::npos) {
    out.keyword = reference.Keyword(in.query);
  }
  if (!out.hits.empty()) {
    int exact = 0;
    for (const ref::Hit& h : out.hits) exact += h.Match == "title" || h.Match == "name" ? 1 : 0;
    const std::string& first = out.hits[0].Match;
    if (out.total == 1 || (exact == 1 && (first == "title" || first == "name"))) {
      if (auto e = reference.Find(out.hits[0].ID); e.ok()) out.entry = (*e)->Show(0, kEntryChars);
    }
  }
  return out;
}

base::Result<RefShowOutput> RefShow(const Tools& tools, const RefShowInput& in) {
  auto opened = tools.Reference(in.project, in.env);
  if (!opened.ok()) return opened.error();
  const ref::Reference& reference = *opened->first.reference;
  auto entry = reference.Find(in.id);
  if (!entry.ok()) return entry.error();
  const int64_t limit = in.maxChars < 1 ? 20000 : std::min<int64_t>(in.maxChars, 100000);
  return RefShowOutput{opened->first.Info(), opened->second.Note,
                       (*entry)->Show(in.offset, limit)};
}

base::Result<RefMessageOutput> RefMessage(const Tools& tools, const RefMessageInput& in) {
  if (in.numbers.empty() && ref::TrimSpace(in.text).empty()) {
    return base::Error::New("give message numbers or a text");
  }
  auto loc = tools.Location(in.project, in.env);
  if (!loc.ok()) return loc.error();
  auto dir = loc->MessageDir();
  if (!dir.ok()) return dir.error();
  const int64_t limit = in.limit < 1 ? 20 : std::min<int64_t>(in.limit, 100);
  auto found = ref::ExplainMessages(*dir, in.numbers, in.text, limit);
  if (!found.ok()) return found.error();
  RefMessageOutput out;
  out.version = loc->Version;
  out.note = loc->Note;
  out.messages = std::move(found->messages);
  out.missing = std::move(found->missing);
  out.total = found->total;
  return out;
}

}  // namespace

void AddReferenceTools(Server& server, Tools& tools) {
  const Annotations read_only{.read_only = true, .idempotent = true, .open_world = false};
  server.AddTool<RefSearchInput, RefSearchOutput>(
      {"vexo-ref-search", "Search the ABL reference", kSearchDescription, read_only},
      [&tools](const Request&, const RefSearchInput& in) { return RefSearch(tools, in); });
  server.AddTool<RefShowInput, RefShowOutput>(
      {"vexo-ref-show", "Show an ABL reference entry", kShowDescription, read_only},
      [&tools](const Request&, const RefShowInput& in) { return RefShow(tools, in); });
  server.AddTool<RefMessageInput, RefMessageOutput>(
      {"vexo-ref-message", "Explain OpenEdge messages", kMessageDescription, read_only},
      [&tools](const Request&, const RefMessageInput& in) { return RefMessage(tools, in); });
}

}  // namespace vexo::mcpserver
