// Speed of reading large .df texts and of writing the delta between two large schemas, and of the
// catalog's look-ups over a large cached schema: opening it again, searching it, relating fields.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/schema/catalog.h"
#include "internal/schema/delta.h"
#include "internal/schema/parse.h"

namespace {

// A .df text of `tables` tables shaped like an application's dump: 20 fields and 3 indexes a
// table. `variant` changes some tables (labels, a field, an index key) for the delta.
std::string Dump(int tables, int variant) {
  std::string out;
  out.reserve(static_cast<size_t>(tables) * 4500);
  for (int t = 0; t < tables; ++t) {
    std::string name = "Table" + std::to_string(t);
    bool changed = variant > 0 && t % 10 == variant % 10;
    out += "ADD TABLE \"" + name + "\"\n  AREA \"Data Area\"\n  LABEL \"" + name +
           (changed ? " (new)" : "") + "\"\n  DESCRIPTION \"Rows of " + name +
           ", with a description\nthat spans two lines\"\n  DUMP-NAME \"t" + std::to_string(t) +
           "\"\n  TABLE-TRIGGER \"CREATE\" NO-OVERRIDE PROCEDURE \"triggers/cr" + name +
           ".p\" CRC \"?\"\n\n";
    int fields = changed ? 21 : 20;
    for (int f = 0; f < fields; ++f) {
      std::string field = "Field" + std::to_string(f);
      bool number = f % 3 == 0;
      out += "ADD FIELD \"" + field + "\" OF \"" + name + "\" AS " +
             (number ? "integer" : "character") + "\n  FORMAT \"" +
             (number ? "->,>>>,>>9" : "x(30)") + "\"\n  INITIAL \"" + (number ? "0" : "") +
             "\"\n  POSITION " + std::to_string(f + 2) + "\n  MAX-WIDTH 60\n  LABEL \"" + field +
             " label\"\n  COLUMN-LABEL \"" + field + "\"\n  HELP \"Enter the " + field +
             "\"\n  ORDER " + std::to_string(f * 10 + 10) + "\n\n";
    }
    for (int i = 0; i < 3; ++i) {
      out += "ADD INDEX \"Index" + std::to_string(i) + "\" ON \"" + name +
             "\"\n  AREA \"Index Area\"\n" + (i == 0 ? "  UNIQUE\n  PRIMARY\n" : "") +
             "  INDEX-FIELD \"Field" + std::to_string(i) + "\" ASCENDING\n" +
             (changed && i == 2 ? "  INDEX-FIELD \"Field4\" DESCENDING\n" : "") + "\n";
    }
  }
  out += ".\nPSC\ncpstream=UTF-8\n.\n";
  std::string count = std::to_string(out.size() - 16);
  out += std::string(10 - count.size(), '0') + count + "\n";
  return out;
}

void BM_Parse(benchmark::State& state) {
  std::string text = Dump(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    auto db = vexo::schema::Parse(text);
    if (!db.ok()) state.SkipWithError(db.error().message().c_str());
    benchmark::DoNotOptimize(db);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Parse)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Delta(benchmark::State& state) {
  int tables = static_cast<int>(state.range(0));
  auto first = vexo::schema::Parse(Dump(tables, 0));
  auto second = vexo::schema::Parse(Dump(tables, 3));
  if (!first.ok() || !second.ok()) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    vexo::schema::DeltaDF d = vexo::schema::Delta(*first, *second, true, true);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_Delta)->Arg(2000)->Unit(benchmark::kMillisecond);

// A project folder holding a dump of `tables` tables as the schema file of database "app".
struct Project {
  std::string root;
  vexo::schema::Catalog catalog;
  explicit Project(int tables) {
    root =
        (std::filesystem::temp_directory_path() / ("vexo-schema-bench-" + std::to_string(tables)))
            .string();
    std::filesystem::create_directories(root);
    std::ofstream(root + "/app.df", std::ios::binary) << Dump(tables, 0);
    catalog.Root = root;
    catalog.Env = "dev";
    vexo::config::Database db;
    db.Name = "app";
    db.SchemaFile = "app.df";
    catalog.Databases = {db};
  }
  ~Project() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// Opening a schema whose file is unchanged: a look-up in the parse cache, no parse.
void BM_OpenCached(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  if (!p.catalog.Open("").ok()) state.SkipWithError("open failed");
  for (auto _ : state) {
    auto opened = p.catalog.Open("");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenCached)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One search over every table, field and index of a cached schema.
void BM_Search(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  // The first search parses the dump into the cache; only cached searches are timed.
  if (!p.catalog.Open("").ok()) state.SkipWithError("open failed");
  for (auto _ : state) {
    auto r = p.catalog.Search("field1 label", "", {}, 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Search)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// A search that finds nothing: the words are explained with close names from the vocabulary.
void BM_SearchNothing(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  // The first search parses the dump into the cache; only cached searches are timed.
  if (!p.catalog.Open("").ok()) state.SkipWithError("open failed");
  for (auto _ : state) {
    auto r = p.catalog.Search("feild42 lable", "", {}, 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchNothing)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The relations of every indexed field of one table against every field of the other tables.
void BM_FindRelations(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = p.catalog.FindRelations("", "Table7", "", 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindRelations)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
