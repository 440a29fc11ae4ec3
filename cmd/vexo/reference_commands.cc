// The command ref: search the ABL reference, show an entry, explain OpenEdge messages.
#include <charconv>
#include <optional>

#include "cmd/vexo/cli.h"
#include "internal/config/load_environment.h"
#include "internal/ref/location.h"
#include "internal/ref/messages.h"

namespace vexo::cli {
namespace {

std::string KindsHelp() {
  std::string help = "search: only these kinds of entries, comma-separated (";
  for (size_t i = 0; i < ref::Kinds().size(); ++i) {
    if (i > 0) help += ", ";
    help += ref::Kinds()[i];
  }
  return help + ")";
}

// The number an argument writes, with any "(" and ")" around it trimmed.
std::optional<int64_t> NumberArgument(std::string_view arg) {
  while (!arg.empty() && (arg.front() == '(' || arg.front() == ')')) arg.remove_prefix(1);
  while (!arg.empty() && (arg.back() == '(' || arg.back() == ')')) arg.remove_suffix(1);
  int64_t n = 0;
  if (arg.empty() || arg[0] == '+') return std::nullopt;
  const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (ec != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
  return n;
}

Outcome RunMessage(const ref::Location& loc, const std::vector<std::string>& args,
                   const std::string& query, int64_t limit, std::FILE* out) {
  auto dir = loc.MessageDir();
  if (!dir.ok()) return dir.error();
  // A number written in parentheses, "(4)", is found in the query as in an error text; the
  // others are each given as often as they are written.
  std::vector<int64_t> numbers;
  for (const std::string& a : args) {
    auto n = NumberArgument(a);
    if (n && ref::MessageNumbers(a).empty()) numbers.push_back(*n);
  }
  auto found = ref::ExplainMessages(*dir, numbers, query, limit, ref::Repeats::kAsGiven);
  if (!found.ok()) return found.error();
  base::json::Value answer = base::json::Value::object();
  // The command writes a list that holds nothing as null (the tool's answer has an empty list).
  answer["messages"] =
      found->Messages.empty() ? base::json::Value() : base::json::Encode(found->Messages);
  if (!found->ByNumber) {
    answer["total"] = found->Total;
  } else if (!found->Missing.empty()) {
    answer["missing"] = base::json::Encode(found->Missing);
  }
  return PrintJSON(out, answer);
}

// `ref search|show|message`.
Outcome RunRef(const base::Context&, const std::vector<std::string>& all, std::FILE* out) {
  const std::string word = all.empty() ? "" : all[0];
  if (IsHelp(word)) return PrintEntries(out, "ref");
  if (word != "search" && word != "show" && word != "message") {
    return base::Error::New("ref takes search, show or message");
  }
  base::FlagSet set("ref " + word);
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  // show takes neither; a message search is limited like a reference search.
  std::vector<std::string> no_kinds;
  int64_t no_limit = 0;
  std::vector<std::string>* kinds = &no_kinds;
  int64_t* limit = &no_limit;
  if (word == "search") kinds = set.List("kinds", KindsHelp());
  if (word != "show") limit = set.Int("limit", 10, "search: maximum hits");
  std::vector<std::string> args =
      ParseOptions(set, std::vector<std::string>(all.begin() + 1, all.end()));
  if (args.empty()) return base::Errorf("ref %s: nothing to look for", word);

  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  const ref::Location loc = ref::Locate(loaded->Model.Root, *dlc, loaded->Env);
  std::string query;
  for (const std::string& a : args) query += (query.empty() ? "" : " ") + a;

  if (word == "message") return RunMessage(loc, args, query, *limit, out);

  auto opened = loc.Reference();
  if (!opened.ok()) return opened.error();
  const ref::Reference& reference = *opened->Reference;
  if (opened->Built) {
    std::fprintf(stderr, "built the ABL reference from %s (%zu entries)\n", opened->From.c_str(),
                 reference.Entries.size());
  }
  if (word == "show") {
    auto entry = reference.Find(query);
    if (!entry.ok()) return entry.error();
    const std::string& text = (*entry)->Text;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
      return base::Error::New("writing the result: short write");
    }
    return {};
  }
  ref::SearchResult found = reference.Search(query, *kinds, *limit);
  // The keys in alphabetical order, as the command's own answers have them.
  base::json::Value answer = base::json::Value::object();
  answer["hits"] = base::json::Encode(found.Hits);
  if (auto k = reference.Keyword(query)) answer["keyword"] = base::json::Encode(*k);
  if (!loc.Note.empty()) answer["note"] = loc.Note;
  answer["reference"] = base::json::Encode(opened->Info());
  answer["total"] = found.Total;
  return PrintJSON(out, answer);
}

}  // namespace

void AddReferenceCommands(CommandTable& table) { table.push_back({"ref", {false, RunRef}}); }

}  // namespace vexo::cli
