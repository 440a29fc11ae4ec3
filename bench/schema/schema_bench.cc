// Speed of reading large .df texts and of writing the delta between two large schemas, and of the
// catalog's look-ups over a large cached schema: opening it again, searching it, relating fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/schema/catalog.h"
#include "internal/schema/delta.h"
#include "internal/schema/parse.h"

namespace {

// Word pools for the dump: application modules, table subjects and qualifiers, field name parts
// with the words of their labels.
constexpr const char* kModules[] = {"ar", "ap", "gl", "so", "po", "wm",
                                    "hr", "pm", "cm", "fa", "mf", "qc"};
constexpr const char* kSubjects[] = {
    "customer", "order",    "invoice",  "item",       "supplier", "warehouse", "shipment",
    "payment",  "account",  "employee", "department", "contract", "product",   "price",
    "stock",    "vendor",   "ledger",   "journal",    "budget",   "project",   "region",
    "branch",   "currency", "tax",      "discount",   "carrier",  "route",     "batch",
    "lot",      "receipt",  "return",   "quote",      "campaign", "contact",   "address",
    "bank",     "asset",    "period",   "calendar",   "unit"};
constexpr const char* kQualifiers[] = {"line",    "header",   "history",   "detail",  "type",
                                       "group",   "status",   "note",      "link",    "rate",
                                       "log",     "plan",     "code",      "balance", "transfer",
                                       "request", "schedule", "allocation"};
struct Part {
  const char* Name;
  const char* Label;
};
constexpr Part kFieldHeads[] = {
    {"cust", "Customer"},   {"ord", "Order"},     {"inv", "Invoice"},     {"item", "Item"},
    {"supp", "Supplier"},   {"wh", "Warehouse"},  {"ship", "Shipment"},   {"pay", "Payment"},
    {"acct", "Account"},    {"emp", "Employee"},  {"dept", "Department"}, {"prod", "Product"},
    {"price", "Price"},     {"qty", "Quantity"},  {"amt", "Amount"},      {"disc", "Discount"},
    {"tax", "Tax"},         {"curr", "Currency"}, {"credit", "Credit"},   {"due", "Due"},
    {"create", "Creation"}, {"mod", "Change"},    {"ref", "Reference"},   {"stat", "Status"},
    {"addr", "Address"},    {"city", "City"},     {"zip", "Postal"},      {"phone", "Phone"},
    {"mail", "E-mail"},     {"note", "Note"}};
constexpr Part kFieldTails[] = {{"num", "number"},  {"code", "code"},        {"date", "date"},
                                {"name", "name"},   {"desc", "description"}, {"type", "type"},
                                {"limit", "limit"}, {"pct", "percentage"},   {"total", "total"},
                                {"flag", "flag"},   {"user", "user"},        {"id", "identifier"}};
constexpr const char* kTypes[] = {"character", "integer", "decimal",
                                  "date",      "logical", "character"};

// A repeatable pseudo-random number from a few integers.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t c = 0) {
  uint32_t x = a * 2654435761u ^ (b + 0x9e3779b9u) * 2246822519u ^ (c + 7u) * 3266489917u;
  x ^= x >> 15;
  x *= 2246822519u;
  x ^= x >> 13;
  return x;
}

template <class T, size_t N>
const T& Pick(const T (&pool)[N], uint32_t r) {
  return pool[r % N];
}

std::string Capital(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
  return s;
}

constexpr uint32_t kCombos = 12 * 40 * 18;

// The subject, qualifier and module of table `t`: each subject once in every 40 tables, so that
// both sizes have the same share of each; distinct triples for the first kCombos tables.
struct TableWords {
  const char* Subject;
  const char* Qualifier;
  const char* Module;
};
TableWords WordsOf(int t) {
  const auto c = static_cast<uint32_t>(t) % kCombos;
  return {kSubjects[c % 40], kQualifiers[(c / 40 + c % 40) % 18], kModules[c / 720]};
}

// The name of table `t`: its module, subject and qualifier, distinct for every table.
std::string TableName(int t) {
  TableWords w = WordsOf(t);
  std::string name = std::string(w.Module) + "-" + w.Subject + "-" + w.Qualifier;
  if (static_cast<uint32_t>(t) >= kCombos) name += std::to_string(t);
  return name;
}

// How much a dump says of each table and field.
enum class Shape {
  kDocumented,  // labels, column labels, help, descriptions and triggers
  kBare,        // only the lines a dump always writes: FORMAT, INITIAL, POSITION, MAX-WIDTH, ORDER
  kThreeLines,  // a field's name, FORMAT and ORDER alone: the least text the model holds for one
};

// A .df text of `tables` tables shaped like a large application's dump: names from a module, a
// subject and a qualifier; 4 to 36 fields a table (20 on average) whose names, labels and help
// texts repeat across tables as real ones do; labels of 8-30 characters, some accented; help of
// 30-70; a description on every fourth field and on every table; 1 to 4 indexes. `variant`
// changes some tables (label, an added field, an index key) for the delta. A shape other than
// kDocumented leaves the texts for people out, and kThreeLines all but a field's FORMAT and
// ORDER lines and the indexes' fields.
std::string Dump(int tables, int variant, Shape shape = Shape::kDocumented) {
  const bool documented = shape == Shape::kDocumented, bare = shape == Shape::kBare;
  std::string out;
  out.reserve(static_cast<size_t>(tables) * 9000);
  for (int t = 0; t < tables; ++t) {
    const auto ut = static_cast<uint32_t>(t);
    TableWords words = WordsOf(t);
    std::string subject = words.Subject;
    std::string qualifier = words.Qualifier;
    std::string name = TableName(t);
    bool changed = variant > 0 && t % 10 == variant % 10;
    if (documented) {
      out += "ADD TABLE \"" + name + "\"\n  AREA \"Data Area\"\n  LABEL \"" + Capital(subject) +
             " " + qualifier + (changed ? " (new)" : "") + "\"\n  DESCRIPTION \"Holds one " +
             qualifier + " of a " + subject +
             " per row; written by the nightly batch and read by the " + words.Module +
             " screens and reports\"\n  DUMP-NAME \"t" + std::to_string(t) +
             "\"\n  TABLE-TRIGGER \"CREATE\" NO-OVERRIDE PROCEDURE \"triggers/cr" + name +
             ".p\" CRC \"?\"\n\n";
    } else {
      out += "ADD TABLE \"" + name + "\"\n" +
             (bare ? "  AREA \"Data Area\"\n  DUMP-NAME \"t" + std::to_string(t) + "\"\n" : "") +
             "\n";
    }
    int fields = 4 + static_cast<int>(Mix(ut, 1) % 33);
    std::vector<std::string> names;
    uint32_t first = Mix(ut, 2);
    for (int f = 0; f < fields + (changed ? 1 : 0); ++f) {
      const auto uf = static_cast<uint32_t>(f);
      uint32_t k = (first + uf * 37u) % 360u;  // 37 is prime to 360: distinct in a table
      const Part& head = kFieldHeads[k / 12];
      const Part& tail = kFieldTails[k % 12];
      std::string field = f == fields ? "extra-field" : std::string(head.Name) + "-" + tail.Name;
      names.push_back(field);
      uint32_t r = Mix(ut, uf, 3);
      const char* type = Pick(kTypes, r);
      bool number = std::string_view(type) == "integer" || std::string_view(type) == "decimal";
      std::string label = r % 20 == 0 ? std::string("Numéro de référence ") + head.Name
                                      : std::string(head.Label) + " " + tail.Label;
      const std::string format = number ? "->,>>>,>>9.99" : "x(30)";
      if (!documented) {
        out += "ADD FIELD \"" + field + "\" OF \"" + name + "\" AS " + type + "\n  FORMAT \"" +
               format + "\"\n";
        if (bare) {
          out += std::string("  INITIAL \"") + (number ? "0" : "") + "\"\n  POSITION " +
                 std::to_string(f + 2) + "\n  MAX-WIDTH 60\n";
        }
        out += "  ORDER " + std::to_string(f * 10 + 10) + "\n\n";
        continue;
      }
      out +=
          "ADD FIELD \"" + field + "\" OF \"" + name + "\" AS " + type + "\n  FORMAT \"" + format +
          "\"\n  INITIAL \"" + (number ? "0" : "") + "\"\n  POSITION " + std::to_string(f + 2) +
          "\n  MAX-WIDTH 60\n  LABEL \"" + label + "\"\n  COLUMN-LABEL \"" + head.Label + "!" +
          Capital(tail.Label) + "\"\n  HELP \"" +
          (r % 3 == 0
               ? "Enter the " + std::string(head.Label) + " " + tail.Label + " of this " + subject
           : r % 3 == 1
               ? "The " + std::string(tail.Label) + " of the " + head.Label + " (F4 to look it up)"
               : "Type the " + std::string(tail.Label) + ", or press F5 for a list of " +
                     head.Label + "s") +
          "\"\n";
      if (r % 4 == 0) {
        out +=
            "  DESCRIPTION \"The " + std::string(head.Label) + " " + tail.Label + " of the " +
            subject + " " + qualifier +
            "; kept in step with the master table by the write trigger, never changed by hand\"\n";
      }
      out += "  ORDER " + std::to_string(f * 10 + 10) + "\n\n";
    }
    int indexes = 1 + static_cast<int>(Mix(ut, 4) % 4);
    for (int i = 0; i < indexes; ++i) {
      out += "ADD INDEX \"" + (i == 0 ? name : names[static_cast<size_t>(i)]) + "\" ON \"" + name +
             "\"\n" + (shape == Shape::kThreeLines ? "" : "  AREA \"Index Area\"\n") +
             (i == 0 ? "  UNIQUE\n  PRIMARY\n" : "") + "  INDEX-FIELD \"" +
             names[static_cast<size_t>(i)] + "\" ASCENDING\n" +
             (changed && i == indexes - 1 ? "  INDEX-FIELD \"extra-field\" DESCENDING\n" : "") +
             "\n";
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
  std::string Root;
  size_t Bytes = 0;
  vexo::schema::Catalog Catalog;
  explicit Project(int tables) {
    Root =
        (std::filesystem::temp_directory_path() / ("vexo-schema-bench-" + std::to_string(tables)))
            .string();
    std::filesystem::create_directories(Root);
    std::string dump = Dump(tables, 0);
    Bytes = dump.size();
    std::ofstream(Root + "/app.df", std::ios::binary) << dump;
    Catalog.Root = Root;
    Catalog.Env = "dev";
    vexo::config::Database db;
    db.Name = "app";
    db.SchemaFile = "app.df";
    Catalog.Databases = {db};
  }
  ~Project() {
    std::error_code ec;
    std::filesystem::remove_all(Root, ec);
  }

  // Parses the dump into the cache, so that only cached look-ups are timed, and states the
  // input's size.
  void Open(benchmark::State& state) {
    auto opened = Catalog.Open("");
    if (!opened.ok()) {
      state.SkipWithError(opened.error().message().c_str());
      return;
    }
    int64_t fields = 0, indexes = 0;
    for (const auto& t : opened->Schema->Tables) {
      fields += static_cast<int64_t>(t.Fields.size());
      indexes += static_cast<int64_t>(t.Indexes.size());
    }
    state.counters["tables"] = static_cast<double>(opened->Schema->Tables.size());
    state.counters["fields"] = static_cast<double>(fields);
    state.counters["indexes"] = static_cast<double>(indexes);
    state.counters["MB"] = static_cast<double>(Bytes) / 1e6;
  }
};

// Opening a schema whose file is unchanged: a look-up in the parse cache, no parse.
void BM_OpenCached(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  p.Open(state);
  for (auto _ : state) {
    auto opened = p.Catalog.Open("");
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(BM_OpenCached)->Arg(2000)->Unit(benchmark::kMicrosecond);

// One search over every table, field and index of a cached schema; a few thousand matches at
// 2,000 tables, whole in labels and help texts and spread over a field and its table.
void BM_Search(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  p.Open(state);
  int64_t total = 0;
  for (auto _ : state) {
    auto r = p.Catalog.Search("customer number", "", {}, 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    if (r.ok()) total = r->Total;
    benchmark::DoNotOptimize(r);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_Search)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// A search that finds nothing: the words are explained with close names from the vocabulary.
void BM_SearchNothing(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  p.Open(state);
  for (auto _ : state) {
    auto r = p.Catalog.Search("custmer nubmer", "", {}, 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    if (r.ok() && r->Total != 0) state.SkipWithError("the query matched");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SearchNothing)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

// The relations of every indexed field of one table against every field of the other tables.
void BM_FindRelations(benchmark::State& state) {
  Project p(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = p.Catalog.FindRelations("", TableName(7), "", 0);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_FindRelations)->Arg(2000)->Unit(benchmark::kMillisecond);

// Runs df_peak on the files in a fresh process: the rise of its peak memory in bytes and the
// files' size; false when it failed.
bool PeakOf(const std::string& files, double& rise, double& bytes) {
  long base_kib = 0, peak_kib = 0;
  long long size = 0;
  const std::string command = std::string(VEXO_DF_PEAK) + " " + files;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return false;
  const bool read = std::fscanf(p, "%ld %ld %lld", &base_kib, &peak_kib, &size) == 3;
  const bool ok = pclose(p) == 0 && read;
  rise = static_cast<double>(peak_kib - base_kib) * 1024;
  bytes = static_cast<double>(size);
  return ok;
}

// Writes a dump of `tables` tables of a shape to a scratch file and gives its path.
std::string WriteDump(int tables, int variant, Shape shape) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("vexo-df-peak-" + std::to_string(tables) + "-" + std::to_string(variant) + "-" +
        std::to_string(static_cast<int>(shape)) + ".df"))
          .string();
  std::ofstream(path, std::ios::binary) << Dump(tables, variant, shape);
  return path;
}

// The peak memory of loading a .df file (read whole, then parsed into the model) in a fresh
// process (df_peak), as a multiple of the file's size: `x_file` is the rise of the peak over the
// file's bytes. The second argument is the Shape: the documented dump of 30,000 tables is about
// 185 MB, the bare one about 70 MB. The three-line fields show what the model's fixed share of a
// field costs where a field's text is the least it can be.
void BM_PeakMemoryLoad(benchmark::State& state) {
  const std::string path =
      WriteDump(static_cast<int>(state.range(0)), 0, static_cast<Shape>(state.range(1)));
  double rise = 0, bytes = 0;
  for (auto _ : state) {
    if (!PeakOf(path, rise, bytes)) {
      state.SkipWithError("df_peak failed");
      break;
    }
  }
  std::filesystem::remove(path);
  state.counters["fileMB"] = bytes / 1e6;
  state.counters["riseMB"] = rise / 1e6;
  state.counters["x_file"] = bytes > 0 ? rise / bytes : 0;
}
BENCHMARK(BM_PeakMemoryLoad)
    ->ArgNames({"tables", "shape"})
    ->ArgsProduct({{3000, 30000},
                   {static_cast<int>(Shape::kDocumented), static_cast<int>(Shape::kBare),
                    static_cast<int>(Shape::kThreeLines)}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The peak memory of comparing two large schemas and writing the delta between them in a fresh
// process, both loaded first: `x_files` is the rise of the peak over both files' bytes.
void BM_PeakMemoryCompareAndDelta(benchmark::State& state) {
  const int tables = static_cast<int>(state.range(0));
  const std::string first = WriteDump(tables, 0, Shape::kDocumented);
  const std::string second = WriteDump(tables, 3, Shape::kDocumented);
  double rise = 0, bytes = 0;
  for (auto _ : state) {
    if (!PeakOf(first + " " + second, rise, bytes)) {
      state.SkipWithError("df_peak failed");
      break;
    }
  }
  std::filesystem::remove(first);
  std::filesystem::remove(second);
  state.counters["filesMB"] = bytes / 1e6;
  state.counters["riseMB"] = rise / 1e6;
  state.counters["x_files"] = bytes > 0 ? rise / bytes : 0;
}
BENCHMARK(BM_PeakMemoryCompareAndDelta)
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
