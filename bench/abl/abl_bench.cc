// Throughput of the ABL lexer and preprocessor on a generated corpus of realistic source:
// classes, procedures and include files (several MB, made here, deterministic). Each figure is
// also given as a ratio to a floor, a memchr line count of the same bytes timed in the same run
// ("x_memchr"); the floors are listed beside as benchmarks of their own.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/abl/corpus.h"
#include "internal/abl/lexer.h"
#include "internal/abl/preprocessor.h"
#include "internal/platform/fs.h"

namespace vexo::abl {
namespace {

// Holds the synthetic corpus. Classes and Procedures each get one entry per value of n. ClassBytes
// and ProcedureBytes are the summed sizes of those two vectors only; the include texts are not
// counted, so the MB/s figures cover the main files alone.
struct Corpus {
  std::vector<std::string> Classes;
  std::vector<std::string> Procedures;
  std::map<std::string, std::string> Includes;
  size_t ClassBytes = 0;
  size_t ProcedureBytes = 0;
};

// Builds one class named Service<n>, with a fixed header, a temp-table and 6 to 14 methods that
// differ only in their names. Its size therefore grows linearly with the number drawn. The
// generator is shared with ProcedureText, so each call shifts every later draw in MakeCorpus.
std::string ClassText(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> members(6, 14);
  std::string name = "Service" + std::to_string(n);
  std::string s =
      "/*------------------------------------------------------------------------\n"
      "    File        : " +
      name +
      ".cls\n"
      "    Purpose     : generated for the lexer benchmark\n"
      "  ----------------------------------------------------------------------*/\n"
      "USING Progress.Lang.*.\nUSING app.core.BaseService.\nUSING app.core.IService.\n\n"
      "BLOCK-LEVEL ON ERROR UNDO, THROW.\n\n"
      "/** Serves customer orders (" +
      name +
      "). */\n"
      "CLASS app.orders." +
      name +
      " INHERITS BaseService IMPLEMENTS IService:\n\n"
      "  DEFINE PRIVATE VARIABLE cLastKey AS CHARACTER NO-UNDO INITIAL \"none\":U.\n"
      "  DEFINE PUBLIC PROPERTY Count AS INTEGER NO-UNDO GET. PRIVATE SET.\n"
      "  DEFINE TEMP-TABLE ttOrder NO-UNDO\n"
      "    FIELD OrderNum AS INTEGER\n    FIELD CustNum AS INTEGER\n"
      "    FIELD Total AS DECIMAL DECIMALS 2\n    INDEX pkOrder IS PRIMARY UNIQUE OrderNum.\n\n";
  // One draw per class. For example, a draw of 6 yields the methods Process0 to Process5.
  int count = members(rng);
  for (int m = 0; m < count; ++m) {
    std::string method = "Process" + std::to_string(m);
    s += "  /** Counts the orders of customers whose name begins with a key.\n"
         "      @param pcKey the key\n      @return whether any order was found */\n"
         "  METHOD PUBLIC LOGICAL " +
         method +
         " (INPUT pcKey AS CHARACTER, OUTPUT piCount AS INTEGER):\n"
         "    DEFINE VARIABLE dTotal AS DECIMAL NO-UNDO.\n"
         "    FOR EACH Customer NO-LOCK WHERE Customer.Name BEGINS pcKey,\n"
         "        EACH Order OF Customer NO-LOCK BY Order.OrderDate DESCENDING:\n"
         "      ASSIGN piCount = piCount + 1\n"
         "             dTotal  = dTotal + Order.Total. // running total\n"
         "      CREATE ttOrder.\n"
         "      ASSIGN ttOrder.OrderNum = Order.OrderNum ttOrder.CustNum = Customer.CustNum.\n"
         "    END.\n"
         "    IF piCount > 0 THEN\n"
         "      MESSAGE SUBSTITUTE(\"&1 orders, total &2\":U, piCount, dTotal) VIEW-AS ALERT-BOX.\n"
         "    cLastKey = pcKey.\n"
         "    RETURN piCount > 0.\n"
         "    CATCH e AS Progress.Lang.Error:\n"
         "      UNDO, THROW NEW AppError(e:GetMessage(1), 500).\n"
         "    END CATCH.\n"
         "  END METHOD.\n\n";
  }
  s += "END CLASS.\n";
  return s;
}

// Builds one procedure with 5 to 12 internal procedures. Its text uses `{src/std.i}`,
// `{src/ttdefs.i ...}` with named arguments, `{src/log.i ...}` with positional arguments,
// &IF/&ELSE blocks and {&...} references. That gives the preprocessor include resolution, argument
// substitution and conditionals to work on.
std::string ProcedureText(std::mt19937& rng, int n) {
  std::uniform_int_distribution<int> blocks(5, 12);
  std::string s =
      "&ANALYZE-SUSPEND _VERSION-NUMBER AB_v10r12\n&ANALYZE-RESUME\n"
      "/* procedure " +
      std::to_string(n) +
      ": order maintenance */\n"
      "{src/std.i}\n"
      "&SCOPED-DEFINE PROCEDURE-TYPE Window\n"
      "&SCOPED-DEFINE FRAME-NAME fMain\n"
      "DEFINE INPUT PARAMETER pcMode AS CHARACTER NO-UNDO.\n"
      "DEFINE OUTPUT PARAMETER plOk AS LOGICAL NO-UNDO.\n"
      "{src/ttdefs.i &prefix=tt &table=Order}\n\n";
  // Drawn after the header is built, so the header text does not depend on this draw.
  int count = blocks(rng);
  for (int b = 0; b < count; ++b) {
    std::string p = "proc" + std::to_string(b);
    s += "PROCEDURE " + p +
         " :\n"
         "  DEFINE INPUT PARAMETER piKey AS INTEGER NO-UNDO.\n"
         "  &IF DEFINED(APP-DEBUG) > 0 &THEN\n"
         "  MESSAGE \"{&FRAME-NAME} entering " +
         p +
         "\" VIEW-AS ALERT-BOX.\n"
         "  &ENDIF\n"
         "  &IF {&APP-VERSION} >= 12 &THEN\n"
         "  FIND FIRST {&DB}.Customer WHERE {&DB}.Customer.CustNum = piKey NO-LOCK NO-ERROR.\n"
         "  &ELSE\n"
         "  FIND FIRST Customer WHERE Customer.CustNum = piKey NO-LOCK NO-ERROR.\n"
         "  &ENDIF\n"
         "  IF NOT AVAILABLE Customer THEN RETURN ERROR \"no customer\":U.\n"
         "  {src/log.i \"'" +
         p +
         "'\" piKey}\n"
         "  FOR EACH Order NO-LOCK WHERE Order.CustNum = Customer.CustNum:\n"
         "    RUN calcTotal IN THIS-PROCEDURE (INPUT Order.OrderNum, OUTPUT plOk).\n"
         "    ASSIGN tt{&table}Count = tt{&table}Count + 1.\n"
         "  END.\n"
         "END PROCEDURE.\n\n";
  }
  return s;
}

// The fixed seed makes the corpus identical on every run. ClassText and ProcedureText alternate on
// one generator, so reordering these calls changes the sizes of all later files.
Corpus MakeCorpus() {
  Corpus c;
  std::mt19937 rng(1);
  // The keys must equal the names written inside the braces of ProcedureText, because
  // PreprocessAll's resolver looks them up by that exact string. This file defines APP-VERSION and
  // DB, which the procedures' `&IF {&APP-VERSION}` and `{&DB}.Customer` read.
  c.Includes["src/std.i"] =
      "/* standard definitions */\n"
      "&GLOBAL-DEFINE APP-VERSION 12\n&GLOBAL-DEFINE DB sports\n"
      "&IF \"{&OPSYS}\" = \"WIN32\" &THEN\n&GLOBAL-DEFINE SLASH ~\\\n&ELSE\n"
      "&GLOBAL-DEFINE SLASH /\n&ENDIF\n"
      "DEFINE NEW GLOBAL SHARED VARIABLE gcUser AS CHARACTER NO-UNDO.\n"
      "DEFINE NEW GLOBAL SHARED VARIABLE ghSession AS HANDLE NO-UNDO.\n"
      "FUNCTION fmtKey RETURNS CHARACTER (INPUT piKey AS INTEGER):\n"
      "  RETURN STRING(piKey, \"999999\":U).\nEND FUNCTION.\n";
  // Uses the named arguments &prefix and &table that ProcedureText passes in the include
  // reference.
  c.Includes["src/ttdefs.i"] =
      "DEFINE TEMP-TABLE {&prefix}{&table} NO-UNDO LIKE {&table}\n"
      "  FIELD RowState AS CHARACTER\n  INDEX ix IS PRIMARY RowState.\n"
      "DEFINE VARIABLE {&prefix}{&table}Count AS INTEGER NO-UNDO.\n"
      "&SCOPED-DEFINE table {&table}\n";
  // Uses the positional arguments {1} and {2}, plus {*}, which src/log.i's callers supply.
  c.Includes["src/log.i"] =
      "  IF gcUser > \"\" THEN\n"
      "    PUT UNFORMATTED \"[\" gcUser \"] \" {1} \" \" {2} SKIP. /* {*} */\n";
  // Each of the 600 passes appends one class and one procedure and adds their sizes to the byte
  // totals.
  for (int n = 0; n < 600; ++n) {
    c.Classes.push_back(ClassText(rng, n));
    c.ClassBytes += c.Classes.back().size();
    c.Procedures.push_back(ProcedureText(rng, n));
    c.ProcedureBytes += c.Procedures.back().size();
  }
  return c;
}

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe. Every benchmark calls this before its timed loop, so the generation cost never
// lands inside a measurement.
const Corpus& TheCorpus() {
  static const Corpus corpus = MakeCorpus();
  return corpus;
}

// The floor: the lines of the texts counted with memchr.
size_t CountLines(const std::vector<std::string_view>& texts) {
  // Counts '\n' bytes across all texts. A last line with no newline is not counted, and an empty
  // list gives 0.
  size_t lines = 0;
  for (std::string_view t : texts) {
    const char* p = t.data();
    const char* end = p + t.size();
    // memchr returns null once no newline is left, which ends the loop. The ++p below moves past
    // the byte just found. When p reaches end the length passed is 0 and memchr returns null.
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))))) {
      ++lines;
      ++p;
    }
  }
  return lines;
}

// The floor's time for the texts, in seconds: the best of five counts.
double FloorSeconds(const std::vector<std::string_view>& texts) {
  // The starting value is far above any real count time, so the first run always replaces it.
  // Keeping the minimum of five runs filters out scheduling and cache noise.
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    // DoNotOptimize keeps the compiler from dropping the count, which is otherwise unused.
    benchmark::DoNotOptimize(CountLines(texts));
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// Times the benchmark's loop and reports its time per iteration as a multiple of the floor of
// the same bytes, measured right after it.
class VersusFloor {
 public:
  // start_ is taken when the object is constructed. The object must therefore be built right
  // before the timed loop, with Report called right after it. Anything done in between counts as
  // loop time. The texts vector is built before the clock starts, since arguments are evaluated
  // before the constructor body.
  explicit VersusFloor(std::vector<std::string_view> texts)
      : texts_(std::move(texts)), start_(std::chrono::steady_clock::now()) {}
  void Report(benchmark::State& state) const {
    // Gives wall time per iteration. The max with 1 keeps a zero iteration count from dividing by
    // zero. For example, 3 iterations in 0.6 s give 0.2 s each; with a floor of 0.01 s, x_memchr
    // becomes 20.
    const double each =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count() /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // `each` is fixed in the previous statement, so the floor's own five runs are not added to the
    // benchmark's time. The floor runs immediately afterwards, in the same process state.
    state.counters["x_memchr"] = each / FloorSeconds(texts_);
  }

 private:
  // These are views, not copies. Every caller passes texts held by function-local statics, so they
  // outlive the object.
  std::vector<std::string_view> texts_;
  std::chrono::steady_clock::time_point start_;
};

// Turns any container of strings into views that borrow from it. The container must outlive the
// returned vector.
template <class Texts>
std::vector<std::string_view> Views(const Texts& texts) {
  return std::vector<std::string_view>(texts.begin(), texts.end());
}

// The synthetic corpus's classes and procedures.
std::vector<std::string_view> SyntheticTexts() {
  // Classes come first and procedures second, the same bytes LexAll lexes, so the floor and the
  // benchmark cover equal input.
  auto v = Views(TheCorpus().Classes);
  for (const auto& t : TheCorpus().Procedures) v.push_back(t);
  return v;
}

// The same, joined into one text.
const std::string& SyntheticOneText() {
  // Built once on first call. The pointer is never deleted, so the returned reference stays valid
  // until the program exits. Classes are joined first, then procedures.
  static const std::string* all = [] {
    auto* s = new std::string;
    for (const std::string& text : TheCorpus().Classes) *s += text;
    for (const std::string& text : TheCorpus().Procedures) *s += text;
    return s;
  }();
  return *all;
}

// A floor benchmark: the memchr line count of a set of texts.
void MemchrFloor(benchmark::State& state, std::vector<std::string_view> (*texts)()) {
  // The views are built before the loop, so only the line count is timed.
  const auto v = texts();
  size_t bytes = 0, lines = 0;
  for (auto t : v) bytes += t.size();
  // Each pass overwrites lines, so the counter reports the count for one pass.
  for (auto _ : state) lines = CountLines(v);
  // Multiplying bytes per pass by the iteration count lets the library report bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines);
}

// The comments flag is passed through to Lex unchanged. tokens is reset at the start of each pass
// so the final counter is the count of a single pass, not a running sum.
void LexAll(benchmark::State& state, bool comments) {
  const Corpus& c = TheCorpus();
  size_t tokens = 0;
  VersusFloor floor(SyntheticTexts());
  for (auto _ : state) {
    tokens = 0;
    // Iterating over pointers avoids copying the two vectors.
    for (const auto* files : {&c.Classes, &c.Procedures}) {
      for (const std::string& text : *files) {
        auto toks = Lex(text, comments);
        tokens += toks.size();
        // Keeping the token data observable stops the compiler from eliding the Lex call.
        benchmark::DoNotOptimize(toks.data());
      }
    }
  }
  floor.Report(state);
  // The include texts are excluded, because Lex here never reads them.
  const size_t bytes = c.ClassBytes + c.ProcedureBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["corpus_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_Lex(benchmark::State& state) { LexAll(state, false); }
void BM_LexWithComments(benchmark::State& state) { LexAll(state, true); }

// One large text: the whole corpus lexed in one call.
void BM_LexOneText(benchmark::State& state) {
  // The joined text is built by its own static before the timed loop.
  const std::string& all = SyntheticOneText();
  size_t tokens = 0, capacity = 0;
  VersusFloor floor({all});
  for (auto _ : state) {
    auto toks = Lex(all, true);
    tokens = toks.size();
    // Dividing heap bytes by the token size gives the list's capacity in tokens, with any
    // remainder dropped. The counter below compares that capacity with the tokens actually used.
    // For example, 1,000 tokens in a capacity of 1,024 give 1.024 times sizeof(Token) per token.
    capacity = toks.HeapBytes() / sizeof(Token);
    benchmark::DoNotOptimize(toks.data());
  }
  floor.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * all.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["token_bytes"] = static_cast<double>(sizeof(Token));
  state.counters["list_bytes_per_token"] =
      static_cast<double>(capacity * sizeof(Token)) / static_cast<double>(tokens);
}

// The caller passes the byte total of `files`, so throughput counts main-file bytes only, not the
// include text that gets expanded. The resolver captures the corpus by reference, which is valid
// because it is a static.
void PreprocessAll(benchmark::State& state, const std::vector<std::string>& files, size_t bytes) {
  const Corpus& c = TheCorpus();
  IncludeResolver resolver = [&c](const std::string& name) {
    auto it = c.Includes.find(name);
    // A name not present in Includes yields a default-constructed ResolvedInclude.
    if (it == c.Includes.end()) return ResolvedInclude{};
    return ResolvedInclude::Text(it->first, it->second);
  };
  size_t tokens = 0;
  VersusFloor floor(Views(files));
  for (auto _ : state) {
    tokens = 0;
    for (const std::string& text : files) {
      // Each call preprocesses one file with the same resolver, so every include is looked up
      // again on every pass.
      auto toks = Preprocess(text, resolver, true);
      tokens += toks.size();
      benchmark::DoNotOptimize(toks.data());
    }
  }
  floor.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["tokens"] = static_cast<double>(tokens);
}

// Procedures with include files, arguments, references and conditionals.
void BM_PreprocessProcedures(benchmark::State& state) {
  // Procedures carry the heavy preprocessing: three include references per file plus conditionals
  // and arguments.
  PreprocessAll(state, TheCorpus().Procedures, TheCorpus().ProcedureBytes);
}

// Classes: little preprocessing, mostly the lexer and the token walk.
void BM_PreprocessClasses(benchmark::State& state) {
  // Classes contain no include references, so preprocessing them is mostly a walk over lexed
  // tokens.
  PreprocessAll(state, TheCorpus().Classes, TheCorpus().ClassBytes);
}

// The realistic corpus (bench/abl/corpus.h): file by file, one 50 MB text, preprocessing.
bench::AblCorpus& Realistic() {
  // Built on first use and kept for the rest of the program. It is not const because Written()
  // fills in its Root.
  static bench::AblCorpus* corpus = new bench::AblCorpus(bench::MakeAblCorpus());
  return *corpus;
}

// Its programs and includes, its programs alone, and the 50 MB text of BM_RealisticLexOneText.
std::vector<std::string_view> RealisticFiles() {
  std::vector<std::string_view> v;
  // Programs first, then includes, the same order in which BM_RealisticLexFiles lexes them.
  for (const auto& f : Realistic().Programs) v.push_back(f.Text);
  for (const auto& [name, text] : Realistic().Includes) v.push_back(text);
  return v;
}
std::vector<std::string_view> RealisticPrograms() {
  std::vector<std::string_view> v;
  for (const auto& f : Realistic().Programs) v.push_back(f.Text);
  return v;
}
const std::string& RealisticOneText() {
  // 50u << 20 is 52,428,800 bytes. OneText repeats the programs until it reaches at least that
  // size.
  static const std::string* text = new std::string(bench::OneText(Realistic(), 50u << 20));
  return *text;
}

// The share of the realistic corpus in comments, its CRLF files and its windows.
void CorpusShape(benchmark::State& state) {
  const bench::AblCorpus& c = Realistic();
  // The denominator covers programs and includes together, the same set over which CommentBytes
  // was summed.
  const double bytes = static_cast<double>(c.ProgramBytes + c.IncludeBytes);
  state.counters["comment_share"] = static_cast<double>(c.CommentBytes) / bytes;
  state.counters["crlf_files"] = static_cast<double>(c.CrlfFiles);
  state.counters["windows"] = static_cast<double>(c.Windows);
  state.counters["files"] = static_cast<double>(c.Programs.size() + c.Includes.size());
}

// mallinfo2 is glibc's heap summary. uordblks is the bytes in use in chunks from the main heap,
// and hblkhd is the bytes in separately mapped blocks, where large allocations such as a 50 MB
// token list usually go. The sum is the total in use.
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_RealisticLexFiles(benchmark::State& state) {
  const bench::AblCorpus& c = Realistic();
  // The value comes from the Arg(0) and Arg(1) registrations: 0 lexes without comments, 1 keeps
  // them.
  const bool comments = state.range(0) != 0;
  size_t tokens = 0;
  VersusFloor floor(RealisticFiles());
  for (auto _ : state) {
    tokens = 0;
    for (const auto& f : c.Programs) {
      auto toks = Lex(f.Text, comments);
      tokens += toks.size();
      benchmark::DoNotOptimize(toks.data());
    }
    for (const auto& [name, text] : c.Includes) {
      auto toks = Lex(text, comments);
      tokens += toks.size();
      benchmark::DoNotOptimize(toks.data());
    }
  }
  floor.Report(state);
  // Called after Report, so adding these counters is not timed.
  CorpusShape(state);
  const size_t bytes = c.ProgramBytes + c.IncludeBytes;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["corpus_MB"] = static_cast<double>(bytes) / 1e6;
  // This sets the same value CorpusShape just wrote under "files".
  state.counters["files"] = static_cast<double>(c.Programs.size() + c.Includes.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}

// One 50 MB text in one call; heap_per_byte is the token list's heap (all of it, texts
// included) per byte of text.
void BM_RealisticLexOneText(benchmark::State& state) {
  const std::string& text = RealisticOneText();
  size_t tokens = 0, heap = 0;
  VersusFloor floor({text});
  for (auto _ : state) {
    // Sampled before the call, so the list from the previous pass, already freed at the end of
    // that pass, does not count. The growth measured is what this Lex call keeps alive.
    const size_t before = HeapInUse();
    auto toks = Lex(text, true);
    // Read while toks is still alive. Its heap is released only when the iteration ends.
    heap = HeapInUse() - before;
    tokens = toks.size();
    benchmark::DoNotOptimize(toks.data());
  }
  floor.Report(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["heap_per_byte"] = static_cast<double>(heap) / static_cast<double>(text.size());
}

// Preprocessing every program (MB/s of program text). The resolver is asked at every inclusion
// and each Preprocess call loads a file once. kFresh: it is read from disk and lexed for each
// call; kShared: it comes from an IncludeCache shared by all the calls (a class catalog's way),
// which reads and lexes each file once and then only checks its time and size, once per call;
// kMemory: its text comes from memory and is lexed for each call.
enum class Includes { kFresh, kShared, kMemory };

// Written() puts the corpus on disk the first time any mode asks for it. The cache is given the
// root folder as its only directory and is shared by every Preprocess call in this benchmark. The
// resolver captures mode, cache, root and the corpus by reference.
void RealisticPreprocess(benchmark::State& state, Includes mode) {
  bench::AblCorpus& c = Realistic();
  const std::string root = c.Written();
  auto cache = std::make_shared<IncludeCache>(std::vector<std::string>{root});
  IncludeResolver resolver = [&](const std::string& name) {
    // In shared mode, the cache gets the include name and its full path on disk.
    if (mode == Includes::kShared) return IncludeCache::Resolved(cache, name, root + "/" + name);
    if (mode == Includes::kFresh) {
      // The loader captures the full path by value. It reads and lexes the file each time it is
      // invoked, and returns nullptr if the read fails.
      return ResolvedInclude{name, true, [file = root + "/" + name](bool comments) {
                               auto text = platform::ReadFile(file);
                               return text.ok() ? LexInclude(std::move(*text), comments) : nullptr;
                             }};
    }
    // Memory mode takes the text from the corpus map. An unknown name gives a default-constructed
    // ResolvedInclude.
    auto it = c.Includes.find(name);
    if (it == c.Includes.end()) return ResolvedInclude{};
    // The loader keeps a reference to the map's string, which lives as long as the static corpus.
    return ResolvedInclude{
        name, true, [&text = it->second](bool comments) { return LexInclude(text, comments); }};
  };
  size_t tokens = 0;
  // The floor covers the programs only, matching the bytes passed to SetBytesProcessed below.
  VersusFloor floor(RealisticPrograms());
  for (auto _ : state) {
    tokens = 0;
    for (const auto& f : c.Programs) {
      auto toks = Preprocess(f.Text, resolver, true);
      tokens += toks.size();
      benchmark::DoNotOptimize(toks.data());
    }
  }
  floor.Report(state);
  // Include bytes are read but not counted in throughput; they are reported separately as
  // include_MB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.ProgramBytes));
  state.counters["program_MB"] = static_cast<double>(c.ProgramBytes) / 1e6;
  state.counters["include_MB"] = static_cast<double>(c.IncludeBytes) / 1e6;
  state.counters["tokens"] = static_cast<double>(tokens);
}
void BM_RealisticPreprocessFresh(benchmark::State& state) {
  RealisticPreprocess(state, Includes::kFresh);
}
void BM_RealisticPreprocessShared(benchmark::State& state) {
  RealisticPreprocess(state, Includes::kShared);
}
void BM_RealisticPreprocessMemory(benchmark::State& state) {
  RealisticPreprocess(state, Includes::kMemory);
}

// These adapters give each text set the `std::vector<std::string_view> (*)()` signature that
// MemchrFloor takes.
std::vector<std::string_view> SyntheticOne() { return {SyntheticOneText()}; }
std::vector<std::string_view> RealisticOne() { return {RealisticOneText()}; }
std::vector<std::string_view> Procedures() { return Views(TheCorpus().Procedures); }
std::vector<std::string_view> Classes() { return Views(TheCorpus().Classes); }

// Each floor is registered just before the benchmark it pairs with, so the two appear side by side
// in the output.
BENCHMARK_CAPTURE(MemchrFloor, RealisticFiles, RealisticFiles)->Unit(benchmark::kMillisecond);
// Registers two runs, Arg 0 without comments and Arg 1 with them, read through state.range(0).
BENCHMARK(BM_RealisticLexFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemchrFloor, RealisticOneText, RealisticOne)->Unit(benchmark::kMillisecond);
// Fixed at 3 iterations because each pass lexes more than 50 MB.
BENCHMARK(BM_RealisticLexOneText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(MemchrFloor, RealisticPrograms, RealisticPrograms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealisticPreprocessFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealisticPreprocessShared)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealisticPreprocessMemory)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(MemchrFloor, Synthetic, SyntheticTexts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexWithComments)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemchrFloor, SyntheticOneText, SyntheticOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LexOneText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemchrFloor, Procedures, Procedures)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessProcedures)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemchrFloor, Classes, Classes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreprocessClasses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vexo::abl

// Defines main at global scope, outside the anonymous namespace.
BENCHMARK_MAIN();
