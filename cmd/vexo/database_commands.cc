// The commands query.
#include "cmd/vexo/cli.h"
#include "internal/dbquery/query.h"
#include "internal/schema/catalog.h"

namespace vexo::cli {
namespace {

// `query`: the data query of one table, on a private pool of the call.
Outcome RunQuery(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  // Each option call returns a pointer that ParseOptions fills in, so none of these values may be
  // read before the ParseOptions call below.
  base::FlagSet set("query");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::string* where = set.String("where", "", "an ABL WHERE expression, without WHERE");
  std::vector<std::string>* fields =
      set.List("fields", "comma-separated fields to return (default: all)");
  std::vector<std::string>* by =
      set.List("by", "comma-separated sort fields, each optionally followed by DESCENDING");
  // The limit is passed to the query as given; this command applies no clamp of its own to it.
  int64_t* limit = set.Int("limit", 20, "rows to return (at most 200)");
  int64_t* offset = set.Int("offset", 0, "rows to skip");
  bool* count = set.Bool("count", false, "count the rows instead");
  std::vector<std::string> rest = ParseOptions(set, args);
  // Exactly one positional argument, the table name, is taken; none or two fail here, before any
  // session is opened.
  if (rest.size() != 1) return base::Error::New("query takes one table");

  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  // The catalog is built from the session's own root, environment and settings and is given the
  // session's Words, so the query reads the same project the session was opened on.
  schema::Catalog catalog =
      schema::NewCatalog((*session)->Root, (*session)->Environment, (*session)->Settings);
  catalog.Words = (*session)->Words;
  dbquery::DataQuery query;
  query.Table = rest[0];
  query.Where = *where;
  query.Fields = *fields;
  query.By = *by;
  query.Limit = *limit;
  query.Offset = *offset;
  query.Count = *count;
  auto result = dbquery::Run(ctx, **session, catalog, query);
  if (!result.ok()) return result.error();
  // A failed write is returned as the command's error; success returns an empty Outcome, which
  // Main turns into exit status 0.
  if (base::Error err = PrintJSON(out, base::json::Encode(*result))) return err;
  return Outcome();
}

}  // namespace

// Main looks up argv[1] in the table this adds to, so "query" is the word typed on the command
// line.
void AddDatabaseCommands(CommandTable& table) { table.push_back({"query", {true, RunQuery}}); }

}  // namespace vexo::cli
