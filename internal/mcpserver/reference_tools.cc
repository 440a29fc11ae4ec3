// The ABL reference tools: search, show an entry, and explain OpenEdge messages.
#include <algorithm>
#include <optional>

#include "internal/base/format.h"
#include "internal/mcpserver/tools.h"
#include "internal/ref/messages.h"
#include "internal/ref/text.h"

namespace vexo::mcpserver {

// Resolves the project's environment for reference reads, then passes its root, the forced DLC
// from the options and the environment's second member to ref::Locate. An environment error is
// returned unchanged, and nothing is located in that case.
base::Result<ref::Location> Tools::Location(const base::Context& ctx, const std::string& project,
                                            const std::string& env) const {
  auto e = Environment(ctx, project, env, kReferenceReads);
  if (!e.ok()) return e.error();
  return ref::Locate(e->first.Root, opts_.ForcedDLC, e->second);
}

// Builds on Location and then opens the reference from the located installation. Both halves come
// back because callers read the entry data from the opened reference and the Note from the
// location.
base::Result<std::pair<ref::Opened, ref::Location>> Tools::Reference(const base::Context& ctx,
                                                                     const std::string& project,
                                                                     const std::string& env) const {
  auto loc = Location(ctx, project, env);
  if (!loc.ok()) return loc.error();
  // Opening happens only after locating succeeds, so a bad project or environment never reaches
  // Reference().
  auto opened = loc->Reference();
  if (!opened.ok()) return opened.error();
  return std::pair{std::move(*opened), std::move(*loc)};
}

namespace {

using base::json::Field;

// Shared by the env field of all three inputs, so every tool describes the version choice the same
// way.
constexpr const char* kVersionEnvDescription =
    "environment name, for its OpenEdge version; the project's default environment if omitted";

// A search that inlines an entry cuts it at 12000 characters, below vexo-ref-show's default of
// 20000. A long entry found by search can therefore still need vexo-ref-show to read the rest.
constexpr int64_t kEntryChars = 12000;

// Limit 0 means not given: RefSearch turns any value below 1 into 10 and caps larger ones at 50.
// Kinds are checked against ref::Kinds() before the reference is opened.
struct RefSearchInput {
  std::string Query;
  std::vector<std::string> Kinds;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = RefSearchInput;
    return std::tuple{
        Field("query", &I::Query)
            .Describe("words to search for, e.g. 'FIND', 'ADD-INTERVAL', 'JsonObject class', "
                      "'temp-table before-table'"),
        Field("kinds", &I::Kinds)
            .OmitEmpty()
            .Describe("only these kinds of entries: statement, function, method, attribute, "
                      "property, event, class, interface, enumeration, handle, widget, operator, "
                      "phrase, preprocessor, other"),
        Field("limit", &I::Limit).OmitEmpty().Describe("maximum hits (default 10, at most 50)"),
        Field("env", &I::Env).OmitEmpty().Describe(kVersionEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Keyword is set only for a one-word query, and Entry only when the hits show one clear match.
// Both are omitted from the JSON when unset.
struct RefSearchOutput {
  ref::Info Reference;
  std::string Note;
  int64_t Total = 0;
  std::vector<ref::Hit> Hits;
  std::optional<ref::Keyword> Keyword;
  std::optional<ref::Page> Entry;
  static auto JsonFields() {
    using O = RefSearchOutput;
    return std::tuple{Field("reference", &O::Reference),
                      Field("note", &O::Note).OmitEmpty(),
                      Field("total", &O::Total),
                      Field("hits", &O::Hits),
                      Field("keyword", &O::Keyword).OmitEmpty(),
                      Field("entry", &O::Entry).OmitEmpty()};
  }
};

// MaxChars below 1 becomes 20000 and is capped at 100000. Offset is passed to Show as given, so a
// client pages by feeding nextOffset back in.
struct RefShowInput {
  std::string ID;
  int64_t Offset = 0;
  int64_t MaxChars = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = RefShowInput;
    return std::tuple{
        Field("id", &I::ID).Describe("entry id from vexo-ref-search, title or name"),
        Field("offset", &I::Offset)
            .OmitEmpty()
            .Describe("where to start in the entry's text (a previous result's nextOffset)"),
        Field("maxChars", &I::MaxChars)
            .OmitEmpty()
            .Describe("maximum characters of text to return (default 20000, at most 100000)"),
        Field("env", &I::Env).OmitEmpty().Describe(kVersionEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// The reference, the note, then the members of the entry's page.
struct RefShowOutput {
  ref::Info Reference;
  std::string Note;
  std::string ID, Title, Kind, Qualifier, Section;
  std::vector<std::string> Aliases;
  std::string Text;
  int64_t Offset = 0, TotalChars = 0, NextOffset = 0;

  RefShowOutput() = default;
  // Takes the page by value and moves its members into flat fields. The page's members then sit at
  // the top level of the answer, next to reference and note.
  RefShowOutput(ref::Info info, std::string n, ref::Page p)
      : Reference(std::move(info)),
        Note(std::move(n)),
        ID(std::move(p.ID)),
        Title(std::move(p.Title)),
        Kind(std::move(p.Kind)),
        Qualifier(std::move(p.Qualifier)),
        Section(std::move(p.Section)),
        Aliases(std::move(p.Aliases)),
        Text(std::move(p.Text)),
        Offset(p.Offset),
        TotalChars(p.TotalChars),
        NextOffset(p.NextOffset) {}

  static auto JsonFields() {
    using O = RefShowOutput;
    return std::tuple{Field("reference", &O::Reference),
                      Field("note", &O::Note).OmitEmpty(),
                      Field("id", &O::ID),
                      Field("title", &O::Title),
                      Field("kind", &O::Kind),
                      Field("qualifier", &O::Qualifier).OmitEmpty(),
                      Field("section", &O::Section).OmitEmpty(),
                      Field("aliases", &O::Aliases).OmitEmpty(),
                      Field("text", &O::Text),
                      Field("offset", &O::Offset).OmitEmpty(),
                      Field("totalChars", &O::TotalChars),
                      Field("nextOffset", &O::NextOffset).OmitEmpty()};
  }
};

// RefMessage rejects a call that has neither numbers nor non-blank text. Limit below 1 becomes 20
// and is capped at 100.
struct RefMessageInput {
  std::vector<int64_t> Numbers;
  std::string Text;
  int64_t Limit = 0;
  std::string Env;
  std::string Project;
  static auto JsonFields() {
    using I = RefMessageInput;
    return std::tuple{
        Field("numbers", &I::Numbers).OmitEmpty().Describe("message numbers, e.g. [468, 565]"),
        Field("text", &I::Text)
            .OmitEmpty()
            .Describe("error output whose (numbers) are looked up, or words to search the "
                      "message texts for"),
        Field("limit", &I::Limit)
            .OmitEmpty()
            .Describe("maximum messages when searching (default 20, at most 100)"),
        Field("env", &I::Env).OmitEmpty().Describe(kVersionEnvDescription),
        Field("project", &I::Project).OmitEmpty().Describe(kProjectDescription)};
  }
};

// Version and Note come from the located installation rather than from an opened reference. Total
// and Missing are dropped from the JSON when zero or empty.
struct RefMessageOutput {
  std::string Version;
  std::string Note;
  std::vector<ref::Message> Messages;
  std::vector<int64_t> Missing;
  int64_t Total = 0;
  static auto JsonFields() {
    using O = RefMessageOutput;
    return std::tuple{Field("version", &O::Version).OmitEmpty(),
                      Field("note", &O::Note).OmitEmpty(), Field("messages", &O::Messages),
                      Field("missing", &O::Missing).OmitEmpty(),
                      Field("total", &O::Total).OmitEmpty()};
  }
};

// Sent to clients as the tool's description. The inlining of one clear match that it promises is
// decided in RefSearch below.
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

// The reference tools only read.
constexpr Annotations kReadOnly{.ReadOnly = true, .Idempotent = true, .OpenWorld = false};

// Checks the input before opening the reference, so an empty query or a bad kind fails without
// touching the installation.
base::Result<RefSearchOutput> RefSearch(const base::Context& ctx, const Tools& tools,
                                        const RefSearchInput& in) {
  if (ref::TrimSpace(in.Query).empty()) return base::Error::New("query is empty");
  const std::vector<std::string>& kinds = ref::Kinds();
  for (const std::string& k : in.Kinds) {
    if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) {
      std::string all;
      // Builds the list of valid kinds, comma-separated in ref::Kinds() order, e.g. "statement,
      // function, …", for the error message.
      for (const std::string& name : kinds) all += (all.empty() ? "" : ", ") + name;
      return base::Errorf("unknown kind %q: expected one of %s", k, all);
    }
  }
  auto opened = tools.Reference(ctx, in.Project, in.Env);
  if (!opened.ok()) return opened.error();
  const ref::Reference& reference = *opened->first.Reference;
  // For example: 0 or -3 gives 10, 7 stays 7, and 80 becomes 50.
  const int64_t limit = in.Limit < 1 ? 10 : std::min<int64_t>(in.Limit, 50);
  ref::SearchResult found = reference.Search(in.Query, in.Kinds, limit);

  RefSearchOutput out;
  out.Reference = opened->first.Info();
  out.Note = opened->second.Note;
  out.Total = found.Total;
  out.Hits = std::move(found.Hits);
  // The one-word test runs on the trimmed query, so " FIND " still gets a keyword lookup, while
  // "FIND FIRST" does not.
  if (ref::TrimSpace(in.Query).find(' ') == std::string_view::npos) {
    out.Keyword = reference.Keyword(in.Query);
  }
  // Counts title or name matches among the returned hits only, not among all Total. The entry is
  // inlined when the search found exactly one hit, or when exactly one returned hit is a
  // title/name match and it ranks first. For example, hits [title, text, text] inline the first
  // entry, but [name, title] do not unless Total is 1.
  if (!out.Hits.empty()) {
    int exact = 0;
    for (const ref::Hit& h : out.Hits) exact += h.Match == "title" || h.Match == "name" ? 1 : 0;
    const std::string& first = out.Hits[0].Match;
    if (out.Total == 1 || (exact == 1 && (first == "title" || first == "name"))) {
      // A failed Find here leaves Entry unset; the search still answers with its hits.
      if (auto e = reference.Find(out.Hits[0].ID); e.ok()) out.Entry = (*e)->Show(0, kEntryChars);
    }
  }
  return out;
}

// The handler captures tools by reference, so the Tools object must outlive the server that calls
// it.
void AddRefSearchTool(Server& server, Tools& tools) {
  server.AddTool<RefSearchInput, RefSearchOutput>(
      {"vexo-ref-search", "Search the ABL reference", kSearchDescription, kReadOnly},
      [&tools](const Request& req, const RefSearchInput& in) {
        return RefSearch(req.Ctx, tools, in);
      });
}

// An unknown or ambiguous id fails in Find, and that error goes back to the client unchanged.
base::Result<RefShowOutput> RefShow(const base::Context& ctx, const Tools& tools,
                                    const RefShowInput& in) {
  auto opened = tools.Reference(ctx, in.Project, in.Env);
  if (!opened.ok()) return opened.error();
  const ref::Reference& reference = *opened->first.Reference;
  auto entry = reference.Find(in.ID);
  if (!entry.ok()) return entry.error();
  // For example: 0 gives 20000, 5000 stays 5000, and 150000 becomes 100000.
  const int64_t limit = in.MaxChars < 1 ? 20000 : std::min<int64_t>(in.MaxChars, 100000);
  return RefShowOutput{opened->first.Info(), opened->second.Note, (*entry)->Show(in.Offset, limit)};
}

void AddRefShowTool(Server& server, Tools& tools) {
  server.AddTool<RefShowInput, RefShowOutput>(
      {"vexo-ref-show", "Show an ABL reference entry", kShowDescription, kReadOnly},
      [&tools](const Request& req, const RefShowInput& in) { return RefShow(req.Ctx, tools, in); });
}

// Needs only the located installation's message directory, so it uses Location and never opens the
// language reference.
base::Result<RefMessageOutput> RefMessage(const base::Context& ctx, const Tools& tools,
                                          const RefMessageInput& in) {
  // Blank text counts as absent: "   " with no numbers is refused before any lookup.
  if (in.Numbers.empty() && ref::TrimSpace(in.Text).empty()) {
    return base::Error::New("give message numbers or a text");
  }
  auto loc = tools.Location(ctx, in.Project, in.Env);
  if (!loc.ok()) return loc.error();
  auto dir = loc->MessageDir();
  if (!dir.ok()) return dir.error();
  // For example: 0 gives 20, 50 stays 50, and 500 becomes 100.
  const int64_t limit = in.Limit < 1 ? 20 : std::min<int64_t>(in.Limit, 100);
  auto found = ref::ExplainMessages(*dir, in.Numbers, in.Text, limit, ref::Repeats::kOnce);
  if (!found.ok()) return found.error();
  RefMessageOutput out;
  out.Version = loc->Version;
  out.Note = loc->Note;
  out.Messages = std::move(found->Messages);
  out.Missing = std::move(found->Missing);
  out.Total = found->Total;
  return out;
}

void AddRefMessageTool(Server& server, Tools& tools) {
  server.AddTool<RefMessageInput, RefMessageOutput>(
      {"vexo-ref-message", "Explain OpenEdge messages", kMessageDescription, kReadOnly},
      [&tools](const Request& req, const RefMessageInput& in) {
        return RefMessage(req.Ctx, tools, in);
      });
}

}  // namespace

// Registers search, show and message against the same Tools, so all three resolve projects and
// environments alike.
void AddReferenceTools(Server& server, Tools& tools) {
  AddRefSearchTool(server, tools);
  AddRefShowTool(server, tools);
  AddRefMessageTool(server, tools);
}

}  // namespace vexo::mcpserver
