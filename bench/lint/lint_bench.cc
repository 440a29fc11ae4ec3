// Lint: the rules over one compiled file (its cross-reference and listing already read), and a
// whole run whose files all come from the lint cache (cache load and the walk included), and the
// cache file's encoding and decoding.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "internal/base/format.h"
#include "internal/lint/cache.h"
#include "internal/lint/lint.h"
#include "internal/lint/linter.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/project/workdir.h"

namespace {

using namespace vexo;

// Customer has a unique primary index on CustNum and a second index on Name. Order's only index is
// OrderNum, which matches the WHOLE-INDEX search that Program records for `FOR EACH Order … WHERE
// Order.CustNum`.
constexpr const char* kSchema =
    "ADD TABLE \"Customer\"\n\n"
    "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n"
    "ADD INDEX \"Name\" ON \"Customer\"\n  INDEX-FIELD \"Name\" ASCENDING\n\n"
    "ADD TABLE \"Order\"\n\n"
    "ADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n"
    "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n\n"
    "ADD INDEX \"OrderNum\" ON \"Order\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"OrderNum\" "
    "ASCENDING\n\n";

struct Dir {
  // Each Dir is a fresh temporary folder, removed with everything in it when the Dir goes out of
  // scope.
  std::string Path = *platform::MakeTempDir(platform::ProcessEnviron(), "vexo-lint-bench-");
  ~Dir() { std::filesystem::remove_all(Path); }
};

// A 1,000-line program: 25 internal procedures, each with two database statements (a FIND and
// a FOR EACH with an update), a CATCH block and filler statements; its listing and cross-reference
// as the compiler gives them.
worker::AnalyzedFile Program(const std::string& root) {
  worker::AnalyzedFile f;
  std::string src;
  int line = 0;
  // The line counter starts at 0 and is pre-incremented, so `line` always holds the number of the
  // last line added. ref and the Blocks entries read it, which ties each reference and block to
  // the line just added.
  auto add = [&](const std::string& text) {
    src += text + "\n";
    f.Lines.push_back({"src/big.p", ++line, text});
  };
  auto ref = [&](const std::string& type, const std::string& object, const std::string& context,
                 const std::string& detail = "") {
    worker::XrefReference r;
    r.Type = type;
    r.Object = object;
    r.Context = context;
    r.Detail = detail;
    r.File = "src/big.p";
    r.Line = line;
    f.Checked.Xref.References.push_back(r);
  };
  add("DEFINE VARIABLE cName AS CHARACTER NO-UNDO.");
  for (int p = 0; p < 25; ++p) {
    add(base::Format("PROCEDURE proc%d:", p));
    // The fourth field alternates between true for even procedures and false for odd ones, so both
    // values reach the rules.
    f.Blocks.push_back(
        {"src/big.p", line, "Procedure", p % 2 == 0, base::Format("Procedure proc%d", p), {}, {}});
    add("  FIND Customer WHERE Customer.Name = cName NO-ERROR.");
    ref("SEARCH", "sports.Customer", "Name");
    add("  DISPLAY Customer.Name.");
    add("  FOR EACH Order NO-LOCK WHERE Order.CustNum = 1:");
    // This is recorded on the FOR EACH line, since `line` already holds it.
    ref("SEARCH", "sports.Order", "OrderNum", "WHOLE-INDEX");
    f.Blocks.push_back({"src/big.p", line, "For", false, "", {}, {}});
    add("    Order.CustNum = 2.");
    ref("UPDATE", "CustNum", "sports.Order");
    add("  END.");
    add("  DO ON ERROR UNDO, LEAVE:");
    f.Blocks.push_back({"src/big.p", line, "Do", false, "", {}, {}});
    add("    MESSAGE 'x'.");
    add("    CATCH e AS Progress.Lang.Error:");
    f.Blocks.push_back({"src/big.p", line, "Catch", false, "", {}, {}});
    add("    END CATCH.");
    add("  END.");
    while (line % 40 != 39) add("  cName = cName + STRING(1) /* filler */ + \"text\".");
    add("END PROCEDURE.");
  }
  while (line < 1000) add("MESSAGE cName.");
  f.Blocks.push_back(
      {"src/big.p", 0, "Procedure", false, "", {"sports.Customer", "sports.Order"}, {}});
  // The source goes to disk under root/src, so the file named in Xref.Sources has the same text as
  // the listing.
  std::filesystem::create_directories(root + "/src");
  std::ofstream(root + "/src/big.p") << src;
  f.Checked.Result.Success = true;
  f.Checked.Xref.Sources = {root + "/src/big.p"};
  return f;
}

schema::Catalog Catalog(const std::string& root) {
  // The catalog names this file by its relative name, sports.df, under Root.
  std::ofstream(root + "/sports.df") << kSchema;
  schema::Catalog c;
  c.Root = root;
  c.Env = "dev";
  c.Databases = {config::Database{"sports", "", {}, "sports.df"}};
  return c;
}

void BM_RulesOnOneFile(benchmark::State& state) {
  Dir d;
  worker::AnalyzedFile f = Program(d.Path);
  schema::Catalog catalog = Catalog(d.Path);
  size_t findings = 0;
  for (auto _ : state) {
    // The Linter is built inside the loop, so its construction is part of each timed iteration.
    lint::Linter linter(d.Path, catalog, {"sports"});
    lint::FileFacts facts = linter.File(f);
    // Only the last iteration's count is kept; every iteration lints the same file.
    findings = facts.Findings.size();
    benchmark::DoNotOptimize(facts);
  }
  state.counters["lines"] = static_cast<double>(f.Lines.size());
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_RulesOnOneFile)->Unit(benchmark::kMillisecond);

// The facts a typical compiled file leaves in the cache.
lint::FileFacts Facts(const std::string& root, int i) {
  lint::FileFacts f;
  std::string file = base::Format("src/p%05d.p", i);
  for (const std::string& src : {root + "/" + file, root + "/src/inc/defs.i"}) {
    auto st = std::filesystem::status(src);
    (void)st;
    // The modification time is converted to nanoseconds since the Unix epoch through
    // file_clock::to_sys and stored with the size. Both files must exist before Facts is called,
    // so callers write them first.
    auto t = std::filesystem::last_write_time(src);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::file_clock::to_sys(t).time_since_epoch())
                  .count();
    f.Sources.push_back({src, ns, static_cast<int64_t>(std::filesystem::file_size(src))});
  }
  f.Files = {file, "src/inc/defs.i"};
  for (int k = 0; k < 8; ++k) {
    f.Findings.push_back(
        {"lock-missing",
         {{file, 10 + k, 12, 12,
           base::Format("FIND FIRST Customer reads sports.Customer with SHARE-LOCK, the "
                        "default: it has no NO-LOCK or EXCLUSIVE-LOCK. (%d)",
                        k),
           "FIND FIRST Customer WHERE Customer.CustNum = iCust.", -1}}});
  }
  for (int k = 0; k < 20; ++k) {
    f.Counts.push_back({base::Format("%s:%d:12", file, 10 + k), file, 0, 0, 0, "", "sports"});
  }
  f.Sups = {{file, 3, false, {"whole-index"}}};
  return f;
}

// Encoding and decoding the cache file of `files` programs, gzip included.
void BM_CacheEncodeDecode(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Dir d;
  std::filesystem::create_directories(d.Path + "/src/inc");
  std::ofstream(d.Path + "/src/inc/defs.i") << "x";
  lint::StoredCache stored;
  // A fixed fingerprint is enough here because only the encoding and decoding are timed.
  stored.Fingerprint = "0123456789abcdef";
  for (int i = 0; i < files; ++i) {
    // Each program is written before Facts, which reads its time and size from disk.
    std::ofstream(d.Path + base::Format("/src/p%05d.p", i)) << "MESSAGE 1.\n";
    stored.Files[base::Format("src/p%05d.p", i)] = Facts(d.Path, i);
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = lint::EncodeCache(stored);
    if (!encoded.ok()) state.SkipWithError("encode failed");
    bytes = encoded->size();
    auto back = lint::DecodeCache(*encoded);
    // Decoding is checked only by the number of files that come back.
    if (!back.ok() || back->Files.size() != stored.Files.size())
      state.SkipWithError("decode failed");
  }
  // The size of the last encoded cache, in KB.
  state.counters["fileKB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_CacheEncodeDecode)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_RunFromCache(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  Dir d;
  ::setenv("VEXO_WORK_ROOT", (d.Path + "/work").c_str(), 1);
  worker::Session s;
  s.Root = d.Path + "/proj";
  s.Environment = "dev";
  s.Settings.SourceRoots = {{"src", {}, {}}};
  std::filesystem::create_directories(s.Root + "/src/inc");
  std::ofstream(s.Root + "/src/inc/defs.i") << "x";
  for (int i = 0; i < files; ++i)
    std::ofstream(s.Root + base::Format("/src/p%05d.p", i)) << "MESSAGE 1.\n";
  schema::Catalog catalog;
  catalog.Root = s.Root;
  catalog.Env = s.Environment;
  lint::StoredCache stored;
  // The fingerprint comes from the same session and catalog that Lint receives, so the stored
  // cache matches and each file's facts can come from it.
  stored.Fingerprint = lint::Fingerprint(s, catalog);
  for (int i = 0; i < files; ++i) stored.Files[base::Format("src/p%05d.p", i)] = Facts(s.Root, i);
  // "dev" matches s.Environment, so the cache file is named after the environment the run uses.
  std::string path = project::WorkDir(s.Root, "lint").Path + "/dev.lintcache.gz";
  std::ofstream(path, std::ios::binary) << *lint::EncodeCache(stored);
  // The in-memory copy is cleared, so the timed run gets the facts only from the file written
  // above.
  stored.Files.clear();
  lint::Request req;
  // Naming the folder src lints all `files` programs in it.
  req.Files = {"src"};
  int64_t cached = 0;
  for (auto _ : state) {
    auto r = lint::Lint(base::Context::Background(), s, nullptr, req);
    // A value of -1 in the counter marks a failed run.
    cached = r.ok() ? r->Summary.Cached : -1;
  }
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  state.counters["cached"] = static_cast<double>(cached);
  state.counters["cacheFileMB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["maxRssMB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  ::unsetenv("VEXO_WORK_ROOT");
}
BENCHMARK(BM_RunFromCache)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
