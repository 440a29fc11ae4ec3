#include "internal/lint/lint.h"

#include <algorithm>
#include <deque>
#include <set>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/deps/dependents.h"
#include "internal/git/git.h"
#include "internal/lint/cache.h"
#include "internal/lint/code.h"
#include "internal/lint/collector.h"
#include "internal/lint/linter.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/worker/batch.h"

namespace vexo::lint {
namespace {

constexpr const char* kNoIncluder =
    "no procedure or class in the source roots includes it by name (include names built from "
    "preprocessor names can't be followed)";

struct Targets {
  std::set<std::string> Files;       // keys of the Display forms
  std::vector<std::string> Compile;  // Display forms
};

class Finder {
 public:
  Finder(const base::Context& ctx, const worker::Session& s, Result& r)
      : ctx_(ctx),
        s_(s),
        r_(r),
        excludes_(usages::Globs(s.Settings.Lint.Excludes)),
        sources_(SourceRoots(s)) {}

  base::Result<Targets> Find(const Request& req);

 private:
  void Add(const std::string& path, bool named) {
    std::string shown = s_.Display(path);
    if (!named) {
      std::string slashed = shown;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      for (const auto& g : excludes_) {
        if (g.Matches(slashed)) return;
      }
    }
    if (!t_.Files.insert(Key(shown)).second) return;
    (Compilable(path) ? procs_ : incs_).push_back(path);
  }
  // The session's source roots as Session::SourcePath takes them (the project root when none
  // is set), for one check of all the run's files that resolves each folder once.
  static std::vector<std::string> SourceRoots(const worker::Session& s) {
    return s.CallerSourceRoots();
  }
  // Session::IsSource, links followed the same way.
  bool IsSource(const std::string& path) { return sources_.Contains(s_.Abs(path)); }
  deps::Graph& Graph() {
    if (!graph_)
      graph_.emplace(deps::Graph::Load({s_.Root, worker::LocalPropath(s_.Root, s_.Settings)}));
    return *graph_;
  }

  const base::Context& ctx_;
  const worker::Session& s_;
  Result& r_;
  std::vector<usages::Glob> excludes_;
  platform::InsideCheck sources_;
  Targets t_;
  std::vector<std::string> procs_, incs_;
  std::set<std::string> walked_;
  std::optional<deps::Graph> graph_;
};

base::Result<Targets> Finder::Find(const Request& req) {
  for (const auto& entry : req.Files) {
    std::string name = platform::FromWindowsText(entry);
    if (platform::IsForeignAbs(name)) return platform::NotInside(name, entry, "the project");
    std::string path = s_.Abs(name);
    if (!s_.MayName(path)) {
      // The refusal of every command, naming a root outside the project that would hold it.
      return platform::NotInside(path, entry, "the project",
                                 deps::ScopeFor(s_.Root, s_.Settings).OutsideNote(path));
    }
    auto info = platform::Stat(path);
    if (!info.ok() || !info->Exists) {
      return base::Errorf("%s: no such file or folder", base::Bounded(entry));
    }
    if (!info->IsDir) {
      Add(path, true);
      continue;
    }
    // The function returns no error, so neither does the walk: unreadable folders are passed over.
    (void)platform::WalkDir(path, [&](const platform::DirEntry& e) -> base::Error {
      if (e.Error) return {};
      if (e.IsDir) {
        if (e.Path != path && (e.Name.starts_with(".") || e.Name == "node_modules")) {
          return platform::ErrSkipDir();
        }
        return {};
      }
      if (e.IsSymlink) return {};
      if (Compilable(e.Path) || platform::Extension(e.Path) == ".i") {
        walked_.insert(Key(s_.Display(e.Path)));
        Add(e.Path, false);
      }
      return {};
    });
  }
  if (req.Changed || !req.Since.empty()) {
    std::string no_git = s_.Settings.Origins.NoGit(
        base::Format("give the files or folders to lint instead (%s)", s_.Words.Files));
    if (!no_git.empty()) return base::Error::New(no_git);
    auto changed =
        git::GitChanges(ctx_, s_.Root, req.Since,
                        base::Format("give the changed files instead (%s)", s_.Words.Files));
    if (!changed.ok()) return changed.error();
    for (const auto& f : *changed) {
      auto info = platform::Stat(f);
      if (!info.ok() || !info->Exists || info->IsDir) continue;
      if (Compilable(f) || platform::Extension(f) == ".i" || !Includers(Graph(), f, 1).empty())
        Add(f, false);
    }
  }
  std::set<std::string> compiled;
  for (const auto& p : procs_) {
    std::string shown = s_.Display(p);
    if (!IsSource(p)) {
      r_.Skipped.push_back({shown, "outside the source roots"});
      continue;
    }
    t_.Compile.push_back(shown);
    compiled.insert(Key(shown));
  }
  for (const auto& inc : incs_) {
    std::vector<std::string> inside;
    for (const auto& f : Includers(Graph(), inc, 1000)) {
      if (IsSource(f)) inside.push_back(s_.Display(f));
    }
    if (std::any_of(inside.begin(), inside.end(),
                    [&](const auto& f) { return compiled.contains(Key(f)); })) {
      continue;
    }
    std::string shown = s_.Display(inc);
    if (!inside.empty()) {
      t_.Compile.push_back(inside[0]);
      compiled.insert(Key(inside[0]));
    } else if (!walked_.contains(Key(shown))) {
      r_.Skipped.push_back({shown, kNoIncluder});
    }
  }
  std::stable_sort(r_.Skipped.begin(), r_.Skipped.end(),
                   [](const Skipped& a, const Skipped& b) { return a.File < b.File; });
  return t_;
}

// The databases whose tables the run read: named by their name or an alias. A read whose
// database is unknown may be of any of them.
std::vector<schema::DatabaseInfo> DatabasesRead(std::vector<schema::DatabaseInfo> all,
                                                const std::set<std::string>& read) {
  if (read.contains("")) return all;
  std::erase_if(all, [&](const schema::DatabaseInfo& d) {
    if (read.contains(base::Lower(d.Name))) return false;
    return std::none_of(d.Aliases.begin(), d.Aliases.end(),
                        [&](const std::string& a) { return read.contains(base::Lower(a)); });
  });
  return all;
}

bool SameDiagnostic(const worker::Diagnostic& a, const worker::Diagnostic& b) {
  return a.Severity == b.Severity && a.Number == b.Number && a.File == b.File && a.Line == b.Line &&
         a.Column == b.Column && a.Message == b.Message && a.Source == b.Source;
}

// Files compiled in one request.
constexpr size_t kBatchSize = 100;

// Compiles one batch, records its cross-references in the usage index, and makes the facts of
// each file that compiled into `out`; the cache takes them and is saved, and failures go to `r`.
// Once a batch stopped part way (`broken` is set), later batches aren't compiled: their files
// fail with that reason.
base::Error CompileBatch(const base::Context& ctx, const worker::Session& s,
                         usages::Indexes* indexes, Linter& linter, Cache& cache, Result& r,
                         const std::vector<std::string>& batch,
                         std::map<std::string, FileFacts>& out, std::string& broken) {
  base::Result<worker::AnalyzeBatchResult> res = worker::AnalyzeBatchResult{};
  if (broken.empty()) {
    res = worker::AnalyzeBatch(ctx, s, batch);
    if (!res.ok()) return res.error();
    broken = res->Broken;
  } else {
    for (auto& c : worker::NotTried(s, batch, broken).Files) {
      res->Files.push_back({std::move(c), {}, {}});
    }
  }
  if (r.Databases.empty()) r.Databases = res->Databases;
  if (indexes != nullptr) {
    std::vector<worker::XrefFile> xrefs;
    for (const auto& f : res->Files) {
      if (!worker::LeftUntried(f.Checked.Xref, broken)) xrefs.push_back(f.Checked.Xref);
    }
    if (base::Error err = indexes->Record(s, xrefs, std::chrono::system_clock::now())) {
      base::log::Warn("recording linted files in the usage index", {{"error", err}});
    }
  }
  const bool connected = std::all_of(res->Databases.begin(), res->Databases.end(),
                                     [](const worker::DatabaseStatus& d) { return d.Connected; });
  for (size_t k = 0; k < res->Files.size() && k < batch.size(); ++k) {
    const auto& f = res->Files[k];
    if (worker::LeftUntried(f.Checked.Xref, broken)) {
      // Never sent to the compiler: a failure, but neither compiled nor a file that doesn't
      // compile.
      ++r.Untried;
      r.Broken = broken;
      r.Failures.push_back(f.Checked.Result);
      cache.Put(batch[k], std::nullopt);
      continue;
    }
    ++r.Summary.Compiled;
    if (f.Checked.Result.Success) {
      FileFacts& ff = out[batch[k]] = linter.File(f);
      cache.Put(batch[k], ff);
    } else {
      ++r.Summary.Failed;
      r.Failures.push_back(f.Checked.Result);
      // Only the compiler's verdict on the file is kept: a file the session stopped on or left
      // untried, or compiled while a database wasn't connected (its tables unknown), is tried
      // again next run.
      cache.Put(batch[k], f.Answered && connected ? FailedCompile(s, batch[k], f.Checked.Result)
                                                  : std::nullopt);
    }
  }
  cache.Save();
  return {};
}

}  // namespace

bool Compilable(std::string_view path) {
  std::string e = platform::Extension(path);
  return e == ".p" || e == ".w" || e == ".cls";
}

std::vector<std::string> Includers(deps::Graph& g, const std::string& file, size_t limit) {
  std::vector<std::string> out;
  std::set<std::string> seen{Key(file)};
  std::deque<std::string> queue{file};
  while (!queue.empty() && out.size() < limit) {
    std::string f = queue.front();
    queue.pop_front();
    for (const auto& e : g.Dependents(f)) {
      if (std::find(e.Kinds.begin(), e.Kinds.end(), "include") == e.Kinds.end()) continue;
      if (!seen.insert(Key(e.File)).second) continue;
      if (Compilable(e.File)) {
        out.push_back(e.File);
      } else {
        queue.push_back(e.File);
      }
    }
  }
  return out;
}

std::string Note(const Result& r, const std::vector<schema::DatabaseInfo>& databases,
                 const base::Words& words) {
  std::vector<std::string> sentences;
  const Checked& c = r.Summary.Checked;
  const int64_t reads = c.DatabaseReads + c.TempTableReads + c.NotChecked;
  const std::string catches =
      c.CatchBlocks > 0 ? "; " + base::Counted(c.CatchBlocks, "CATCH block") + " checked" : "";
  if (reads == 0 && r.Summary.Failed < r.Summary.Cached + r.Summary.Compiled) {
    sentences.push_back(
        catches.empty()
            ? "The files compiled read no records: there was nothing for the rules to check."
            : "The files compiled read no records" + catches + ".");
  } else if (reads > 0) {
    std::string s = base::Counted(c.DatabaseReads, "database read") + " checked";
    if (c.TempTableReads > 0) {
      s += "; " + base::Counted(c.TempTableReads, "temp-table read") +
           " left out of the lock and index rules (no locks, no other users)";
    }
    if (c.NotChecked > 0) {
      s += "; " + base::Counted(c.NotChecked, "read") +
           " not checked: no SEARCH entry of the compiler's cross-reference matched their record "
           "phrase on its lines, so which table and index they read is unknown (the first are in "
           "notChecked)";
    }
    sentences.push_back(s + catches + ".");
  }
  // find-ambiguous needs each table's unique indexes: without a schema it can't tell a thing,
  // and saying nothing would read as "no finding".
  if (c.DatabaseReads > 0 && r.Rules.contains("find-ambiguous")) {
    for (const auto& d : databases) {
      if (d.Problem.empty()) continue;
      sentences.push_back("find-ambiguous couldn't check the reads of database " + d.Name + ": " +
                          d.Problem + ", then lint again.");
    }
  }
  if (r.Summary.Failed > 0) {
    std::string s = r.Summary.Failed == 1
                        ? "1 file doesn't compile, so wasn't linted (see failures)."
                        : base::Counted(r.Summary.Failed, "file") +
                              " don't compile, so weren't linted (see failures).";
    std::vector<std::string> down;
    for (const auto& d : r.Databases) {
      if (!d.Connected) down.push_back(d.Name);
    }
    bool unknown_table = false;
    for (const auto& f : r.Failures) {
      for (const auto& d : f.Diagnostics) unknown_table = unknown_table || d.Number == 725;
    }
    if (!down.empty() && unknown_table) {
      std::string names;
      for (const auto& n : down) names += (names.empty() ? "" : ", ") + n;
      s += " Databases " + names +
           " aren't connected (see databases), which makes tables unknown: start their servers, "
           "or connect them single-user (-1) in the environment's settings, and lint again.";
    }
    sentences.push_back(s);
  }
  if (r.Untried > 0) {
    std::string s = r.Untried == 1 ? "1 file wasn't tried, so wasn't linted (see failures): "
                                   : base::Counted(r.Untried, "file") +
                                         " weren't tried, so weren't linted (see failures): ";
    s += r.Broken;
    if (!s.ends_with('.')) s += ".";
    sentences.push_back(s);
  }
  if (r.NotCompiled > 0) {
    sentences.push_back(r.NotCompiled == 1
                            ? base::Format("1 file beyond %s wasn't compiled.", words.MaxFiles)
                            : base::Format("%s beyond %s weren't compiled.",
                                           base::Counted(r.NotCompiled, "file"), words.MaxFiles));
  }
  std::string out;
  for (const auto& s : sentences) out += (out.empty() ? "" : " ") + s;
  return out;
}

base::Result<Result> Lint(const base::Context& ctx, const worker::Session& s,
                          usages::Indexes* indexes, const Request& req) {
  if (req.Files.empty() && !req.Changed && req.Since.empty()) {
    return base::Errorf(
        "give the files or folders to lint (%s), or ask for the git working tree (%s) or the "
        "changes since a git ref (%s)",
        s.Words.Files, s.Words.Changed, s.Words.Since);
  }
  auto severities = Severities(s.Settings.Lint.Rules, req.Rules);
  if (!severities.ok()) return severities.error();
  Severity min = "info";
  if (!req.MinSeverity.empty()) {
    auto m = ParseSeverity(req.MinSeverity);
    if (!m.ok()) return m.error();
    min = *m == "off" ? "info" : *m;
  }
  const int max_files = req.MaxFiles < 1 ? 500 : req.MaxFiles;
  const int limit = req.Limit < 1 ? 100 : std::min(req.Limit, 1000);
  const int offset = std::max(req.Offset, 0);

  Result r;
  r.Environment = s.Environment;
  for (const auto& [rule, sev] : *severities) {
    if (sev != "off") r.Rules[rule] = sev;
  }
  auto targets = Finder(ctx, s, r).Find(req);
  if (!targets.ok()) return targets.error();
  r.Summary.Files = static_cast<int64_t>(targets->Files.size());

  schema::Catalog catalog = schema::NewCatalog(s.Root, s.Environment, s.Settings);
  catalog.Words = s.Words;
  std::set<std::string> dbs;
  for (const auto& d : catalog.Databases) dbs.insert(base::Lower(d.Name));
  Linter linter(s.Root, catalog, dbs, s.TextRoots());
  Collector collector(*severities, targets->Files);

  // Every fact of the cache is OpenEdge's, kept from a time the project may have been trusted,
  // so it is answered only when a client could be started now.
  if (base::Error refused = s.ClientRefusal()) return refused;
  Cache cache = Cache::Open(s, catalog, req.Fresh);
  struct SaveOnExit {
    Cache& C;
    ~SaveOnExit() { C.Save(); }
  } save{cache};

  // By the file as compiled (Display form): the cache's own entries, which live as long as the
  // cache.
  std::map<std::string, const FileFacts*> cached;
  std::vector<std::string> to_compile;
  for (const auto& f : targets->Compile) {
    if (const FileFacts* hit = cache.Get(f)) {
      cached[f] = hit;
      ++r.Summary.Cached;
    } else {
      to_compile.push_back(f);
    }
  }
  if (static_cast<int>(to_compile.size()) > max_files) {
    r.NotCompiled = static_cast<int64_t>(to_compile.size()) - max_files;
    r.Truncated = true;
    to_compile.resize(static_cast<size_t>(max_files));
  }
  // The files are merged in the targets' order. Those to compile come in that order too, so each
  // batch is compiled when the walk reaches its first file, and its facts and compile outputs are
  // dropped before the next: what the run holds stays bounded by one batch.
  std::map<std::string, FileFacts> batch_facts;
  size_t next = 0, compiled_to = 0;  // positions in to_compile
  std::string broken;                // why VE-XO stopped compiling part way
  auto apply = [&](const FileFacts& ff) {
    if (ff.Failed) {  // a cached failure, reported as its compile was
      ++r.Summary.Failed;
      r.Failures.push_back(ff.Failure);
      return;
    }
    collector.Apply(ff);
    for (const auto& d : ff.Encoding) {
      if (std::none_of(r.Encoding.begin(), r.Encoding.end(),
                       [&](const auto& x) { return SameDiagnostic(x, d); })) {
        r.Encoding.push_back(d);
      }
    }
  };
  for (const auto& f : targets->Compile) {
    if (auto hit = cached.find(f); hit != cached.end()) {
      apply(*hit->second);
      continue;
    }
    if (next >= to_compile.size() || to_compile[next] != f) continue;  // beyond max_files
    if (next == compiled_to) {
      batch_facts.clear();
      linter.ForgetSources();
      compiled_to = std::min(to_compile.size(), next + kBatchSize);
      if (base::Error err =
              CompileBatch(ctx, s, indexes, linter, cache, r,
                           {to_compile.begin() + static_cast<std::ptrdiff_t>(next),
                            to_compile.begin() + static_cast<std::ptrdiff_t>(compiled_to)},
                           batch_facts, broken)) {
        return err;
      }
    }
    if (auto fresh = batch_facts.find(f); fresh != batch_facts.end()) apply(fresh->second);
    ++next;
  }
  std::erase_if(r.Skipped,
                [&](const Skipped& k) { return collector.listed().contains(Key(k.File)); });

  std::vector<Finding> kept;
  for (const auto& f : collector.findings()) {
    if (Rank(f.Severity) < Rank(min)) continue;
    ++r.Summary.BySeverity[f.Severity];
    kept.push_back(f);
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Finding& a, const Finding& b) {
    if (a.File != b.File) return a.File < b.File;
    if (a.Line != b.Line) return a.Line < b.Line;
    if (a.Column != b.Column) return a.Column < b.Column;
    return a.Rule < b.Rule;
  });
  r.Total = r.Summary.Findings = static_cast<int64_t>(kept.size());
  r.Offset = offset;
  if (offset < r.Total) {
    size_t end = std::min(kept.size(), static_cast<size_t>(offset) + static_cast<size_t>(limit));
    r.Findings.assign(kept.begin() + offset, kept.begin() + static_cast<std::ptrdiff_t>(end));
    if (offset + limit < r.Total) r.NextOffset = offset + limit;
  }
  r.Summary.Suppressed = collector.suppressed();
  r.Summary.Checked = collector.checked();
  r.NotChecked = collector.notChecked();
  r.Note = Note(r, DatabasesRead(catalog.List(), collector.databasesRead()), s.Words);
  r.StaleSuppressions = collector.Stale();
  r.Success = r.Total == 0 && r.Summary.Failed == 0 && r.Untried == 0;
  return r;
}

}  // namespace vexo::lint
