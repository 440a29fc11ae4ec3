/*
 * Keeps one usage index per project and environment and brings it up to date. Get loads or resets
 * a State's index by its settings fingerprint, Plan lists the project's source files and picks
 * those whose entries are missing or stale, and UpdateState starts at most one background build
 * per State, whose worker threads compile runs of files on several worker pools and Add their
 * results. Each State's index is guarded by Mu and its build fields by Bmu; the set's map, pools
 * and running builds by mu_. StatusOf reports on a State, and Record stores compiles made outside
 * a build.
 */
#include "internal/usages/indexes.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <shared_mutex>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"
#include "internal/project/workdir.h"
#include "internal/usages/state.h"

namespace vexo::usages {
namespace {

// Files per CheckBatch call, and files added between intermediate saves during a build: with runs
// of 100, the index is saved about every 20 runs.
constexpr size_t kBatch = 100;
constexpr int kSaveEvery = 2000;

// UTC time to the second; sub-second parts are dropped.
std::string Rfc3339(TimePoint t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

// A background build: its thread, Ended set once Build has returned so that the thread can be
// joined without waiting, and Cancel, which ends the build's context.
struct Indexes::Running {
  std::thread Thread;
  std::atomic<bool> Ended{false};
  base::CancelFunc Cancel;
};

// Half the processors, at least 1 and at most 4: 2 processors give 1, 6 give 3, 16 give 4.
int ParallelFor(int processors) { return std::clamp(processors / 2, 1, 4); }

std::shared_ptr<Indexes> NewIndexes(std::shared_ptr<worker::Pool> pool) {
  return std::make_shared<Indexes>(std::move(pool), ParallelFor(platform::NumCPU()));
}

bool Glob::Matches(std::string_view path) const { return RE2::FullMatch(path, *re_); }

std::vector<Glob> Globs(const std::vector<std::string>& patterns) {
  std::vector<Glob> out;
  for (std::string p : patterns) {
    // Backslashes become slashes and a leading ./ is dropped, as the matched paths are relative
    // with forward slashes.
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.starts_with("./")) p.erase(0, 2);
    std::string expr = "(?i)^";
    for (size_t i = 0; i < p.size();) {
      if (p.compare(i, 3, "**/") == 0) {
        expr += "(.*/)?";
        i += 3;
      } else if (p.compare(i, 2, "**") == 0) {
        expr += ".*";
        i += 2;
      } else if (p[i] == '*') {
        expr += "[^/]*";
        ++i;
      } else if (p[i] == '?') {
        expr += "[^/]";
        ++i;
      } else {
        expr += RE2::QuoteMeta(std::string_view(&p[i], 1));
        ++i;
      }
    }
    expr += "$";
    RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<const RE2>(expr, opts);
    if (re->ok()) out.emplace_back(std::move(re));
  }
  return out;
}

// Lists the project's compilable files as display keys, sorted and without duplicates through the
// set, which Plan's merge walk relies on. Each kept root is walked with its include and exclude
// patterns applied to paths relative to that root. Only when no roots are configured is the whole
// project walked without patterns; if every configured root is refused, nothing is listed. Roots
// that don't exist or aren't folders are skipped.
base::Result<std::vector<std::string>> SourceFiles(const worker::Session& s) {
  struct Root {
    std::string Dir;
    std::vector<Glob> Includes, Excludes;
  };
  std::vector<Root> roots;
  for (const auto& r : s.Settings.SourceRoots) {
    // A root outside the project counts only when the user's own configuration file names it,
    // as for every caller's file: a committed file must not widen what is compiled and listed.
    if (!s.CountsForCallers(r.Path)) continue;
    std::string path = platform::FromWindowsText(r.Path);
    roots.push_back({platform::IsAbs(path) ? platform::Clean(path) : platform::Join(s.Root, path),
                     Globs(r.Includes), Globs(r.Excludes)});
  }
  if (s.Settings.SourceRoots.empty()) roots.push_back({s.Root, {}, {}});

  std::set<std::string> keys;
  for (const Root& root : roots) {
    auto info = platform::Stat(root.Dir);
    if (!info.ok() || !info->Exists || !info->IsDir) continue;
    base::Error err = platform::WalkDir(root.Dir, [&](const platform::DirEntry& e) -> base::Error {
      // An error at the root itself ends the walk with it; an error below it skips only that
      // entry.
      if (e.Error) return e.Path == root.Dir ? e.Error : base::Error();
      if (e.IsDir) {
        // Hidden folders and node_modules below the root are not entered; the root itself is
        // entered whatever its name.
        if (e.Path != root.Dir && (e.Name.starts_with(".") || e.Name == "node_modules")) {
          return platform::ErrSkipDir();
        }
        return {};
      }
      std::string ext = platform::Extension(e.Name);
      if (ext != ".p" && ext != ".w" && ext != ".cls") return {};
      auto rel = platform::Rel(root.Dir, e.Path);
      if (!rel.ok()) return {};
      std::string r = platform::ToSlash(*rel);
      auto match = [&](const Glob& g) { return g.Matches(r); };
      // With includes, a file must match at least one; any exclude match drops it even then.
      if (!root.Includes.empty() &&
          std::none_of(root.Includes.begin(), root.Includes.end(), match)) {
        return {};
      }
      if (std::any_of(root.Excludes.begin(), root.Excludes.end(), match)) return {};
      // Overlapping roots may find the same file twice; the set keeps one key.
      keys.insert(s.Display(e.Path));
      return {};
    });
    if (err) return err;
  }
  return std::vector<std::string>(keys.begin(), keys.end());
}

// At least one worker pool is used, whatever parallel says.
Indexes::Indexes(std::shared_ptr<worker::Pool> pool, int parallel)
    : pool_(std::move(pool)), parallel_(std::max(1, parallel)) {}

Indexes::~Indexes() { Close(); }

// Marks the set stopped, so that UpdateState starts no build for stale files, and cancels every
// running build's context without waiting for it.
void Indexes::StopBuilds() {
  std::lock_guard<std::mutex> lock(mu_);
  stopped_ = true;
  for (auto& b : builds_) b->Cancel();
}

// The lists are taken under mu_ and the threads joined after it is released; only the extra pools
// that Pools made are closed here, each given grace.
void Indexes::Close(std::chrono::nanoseconds grace) {
  StopBuilds();
  std::vector<std::shared_ptr<Running>> builds;
  std::vector<std::shared_ptr<worker::Pool>> pools;
  {
    std::lock_guard<std::mutex> lock(mu_);
    builds.swap(builds_);
    pools.swap(extra_);
  }
  for (auto& b : builds) b->Thread.join();
  for (auto& p : pools) p->Close(grace);
}

// The pools one build uses: the shared pool first, then parallel_-1 extra pools made on first need
// and reused afterwards. With parallel_ 3 that is the shared pool and two extra ones.
std::vector<std::shared_ptr<worker::Pool>> Indexes::Pools() {
  std::lock_guard<std::mutex> lock(mu_);
  while (static_cast<int>(extra_.size()) < parallel_ - 1) extra_.push_back(worker::NewPool());
  std::vector<std::shared_ptr<worker::Pool>> out{pool_};
  for (int i = 0; i < parallel_ - 1; ++i) out.push_back(extra_[static_cast<size_t>(i)]);
  return out;
}

// Returns the State for the session's root and environment, made once with its index file in the
// project's usages work folder. The index is read from disk only while none is in memory and kept
// only when its fingerprint matches; any load failure, damaged or stale file included, leaves an
// empty index. An index in memory whose fingerprint no longer matches is replaced by an empty one,
// so every file is planned again.
base::Result<std::shared_ptr<Indexes::State>> Indexes::Get(const worker::Session& s) {
  std::shared_ptr<State> st;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto key = std::pair{s.Root, s.Environment};
    auto it = by_key_.find(key);
    if (it != by_key_.end()) {
      st = it->second;
    } else {
      auto dir = project::WorkDir(s.Root, "usages");
      if (dir.Err) return dir.Err;
      st = std::make_shared<State>();
      st->File = platform::Join(dir.Path, IndexFileName(s.Environment));
      st->Root = s.Root;
      st->Environment = s.Environment;
      by_key_[key] = st;
    }
  }
  // The state's lock is taken after mu_ is released, so a slow load holds up only callers of this
  // state.
  std::unique_lock<std::shared_mutex> lock(st->Mu);
  std::string fp = Fingerprint(s);
  if (!st->Ix) {
    auto loaded = Index::Load(st->File);
    if (loaded.ok() && loaded->Fingerprint == fp)
      st->Ix = std::make_unique<Index>(std::move(*loaded));
  }
  if (!st->Ix || st->Ix->Fingerprint != fp) {
    st->Ix = std::make_unique<Index>();
    st->Ix->Fingerprint = fp;
  }
  return st;
}

// Returns the keys to compile: files with no entry or whose entry isn't Fresh. The file walk runs
// before the state's lock is taken; under it, entries of files no longer listed are erased from
// the index.
base::Result<std::vector<std::string>> Indexes::Plan(State& st, const worker::Session& s) {
  auto keys = SourceFiles(s);
  if (!keys.ok()) return keys.error();
  std::unique_lock<std::shared_mutex> lock(st.Mu);
  Index& ix = *st.Ix;
  // Each source is stat'ed once per planning, remembered by its position in Strings.
  std::vector<int8_t> known(ix.Strings.size(), -1);  // unknown, unreadable, read
  std::vector<std::pair<int64_t, int64_t>> stats(ix.Strings.size());
  // Entries hold only positions already in Strings, and nothing interns while the lock is held, so
  // the caches sized above cover every position asked for.
  SourceStatFunc stat = [&](uint32_t path, int64_t* mod, int64_t* size) {
    if (known[path] < 0) {
      const std::string& shown = ix.Strings[path];
      // Shown paths are relative to the root unless absolute.
      std::string local = platform::IsAbs(shown) ? shown : platform::Join(s.Root, shown);
      known[path] = StatFile(local, &stats[path].first, &stats[path].second) ? 1 : 0;
    }
    if (known[path] == 0) return false;
    *mod = stats[path].first;
    *size = stats[path].second;
    return true;
  };
  const TimePoint now = std::chrono::system_clock::now();
  // The keys and the index's files are both in ascending byte order: one walk over both finds
  // each key's entry and drops the entries of files that are gone.
  std::vector<std::string> stale;
  auto it = ix.Files.begin();
  for (const auto& key : *keys) {
    while (it != ix.Files.end() && it->first < key) it = ix.Files.erase(it);
    if (it != ix.Files.end() && it->first == key) {
      if (!ix.Fresh(it->second, stat, now)) stale.push_back(key);
      ++it;
    } else {
      stale.push_back(key);
    }
  }
  ix.Files.erase(it, ix.Files.end());
  return stale;
}

base::Result<Status> Indexes::Update(const base::Context& ctx, const worker::Session& s,
                                     std::chrono::nanoseconds wait, const Progress& progress) {
  auto st = UpdateState(ctx, s, wait, progress);
  if (!st.ok()) return st.error();
  return StatusOf(**st);
}

// Plans the state and, when files are stale and no build is running, starts one in the background
// with one session per pool. A call that finds a build already running adds nothing to it. With a
// positive wait the caller waits up to that long for the build it saw; otherwise it returns while
// the build runs.
base::Result<std::shared_ptr<Indexes::State>> Indexes::UpdateState(const base::Context& ctx,
                                                                   const worker::Session& s,
                                                                   std::chrono::nanoseconds wait,
                                                                   const Progress& progress) {
  // An index is built by OpenEdge, which starts for no untrusted project: none is made or read.
  if (base::Error refused = s.ClientRefusal()) return refused;
  auto got = Get(s);
  if (!got.ok()) return got.error();
  std::shared_ptr<State> st = *got;
  auto stale = Plan(*st, s);
  if (!stale.ok()) return stale.error();

  // Once the builds are stopped, an index with stale files can't be brought up to date: the
  // build that runs is ending, and no other starts.
  if (!stale->empty()) {
    // Only a stale index is refused after the stop: an up-to-date one is still answered.
    std::lock_guard<std::mutex> set_lock(mu_);
    if (stopped_) return base::ErrShuttingDown();
  }
  bool building;
  std::shared_ptr<Signal> finished;
  {
    std::lock_guard<std::mutex> lock(st->Bmu);
    // The build fields are reset for the new build and a new signal is made, so waiters on an
    // earlier build keep their own.
    if (!stale->empty() && !st->Building) {
      st->Building = true;
      st->Done = 0;
      st->Total = static_cast<int>(stale->size());
      st->Started = std::chrono::steady_clock::now();
      st->BuildErr.clear();
      st->Stopped = false;
      st->Finished = std::make_shared<Signal>();
      std::vector<worker::Session> sessions;
      for (auto& pool : Pools()) {
        worker::Session copy = s;
        copy.Workers = pool;
        sessions.push_back(std::move(copy));
      }
      // The build is no caller's: it outlives the call that started it.
      auto [build_ctx, cancel] = base::WithCancel(base::Context::Background());
      auto run = std::make_shared<Running>();
      run->Cancel = cancel;
      // The thread holds st, so the state lives as long as the build.
      run->Thread = std::thread([this, st, sessions = std::move(sessions), keys = std::move(*stale),
                                 progress, build_ctx = build_ctx, run_ptr = run.get()]() mutable {
        Build(st, std::move(sessions), std::move(keys), progress, build_ctx);
        run_ptr->Ended = true;
      });
      // mu_ is taken here while Bmu is held.
      std::lock_guard<std::mutex> set_lock(mu_);
      // Stopped since the look above: this build ends at once.
      if (stopped_) cancel();
      // Threads of builds that ended are joined here, so that they don't pile up.
      std::erase_if(builds_, [](const std::shared_ptr<Running>& r) {
        if (!r->Ended) return false;
        r->Thread.join();
        return true;
      });
      builds_.push_back(std::move(run));
    }
    building = st->Building;
    finished = st->Finished;
  }
  // The caller waits, not the build: a call cancelled or given up stops waiting at once.
  if (building && wait > std::chrono::nanoseconds::zero()) {
    if (!finished->WaitFor(ctx, wait)) return ctx.Err();
    // A build stopped with the set leaves the index partial: an answer from it would read as
    // complete (usages missing, "ready"), so the caller hears that the stop cut it short.
    std::lock_guard<std::mutex> lock(st->Bmu);
    // Only the build this call waited for counts: if another has started since, its signal differs
    // and no stop is reported.
    if (st->Finished == finished && !st->Building && st->Stopped) {
      return base::Errorf("the usage index's build was stopped before its end: %w",
                          base::ErrShuttingDown());
    }
  }
  return st;
}

// Compiles keys in runs of kBatch on one thread per session, at most one per run, and adds each
// result to the index. A failing batch records the first error and cancels the others through a
// context derived from ctx; StopBuilds cancels ctx itself. At the end Built is set only after a
// build with no error whose ctx wasn't cancelled, the index is saved, and the waiters are woken.
void Indexes::Build(std::shared_ptr<State> st, std::vector<worker::Session> sessions,
                    std::vector<std::string> keys, Progress progress, base::Context ctx) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<std::string>> runs;
  // 250 keys make runs of 100, 100 and 50.
  for (size_t i = 0; i < keys.size(); i += kBatch) {
    runs.emplace_back(
        keys.begin() + static_cast<std::ptrdiff_t>(i),
        keys.begin() + static_cast<std::ptrdiff_t>(std::min(keys.size(), i + kBatch)));
  }
  std::atomic<size_t> next{0};  // the runs are handed out in order, one at a time
  int since_save = 0;           // guarded by st->mu
  std::atomic<size_t> read{0};  // the files compiled, fewer than planned when the build stops
  std::mutex progress_mu;
  // Plain names: clang before 16 refuses lambdas that capture a structured binding.
  auto cancellable = base::WithCancel(ctx);
  const base::Context& bctx = cancellable.first;
  const base::CancelFunc& cancel = cancellable.second;

  auto work = [&](const worker::Session& s) {
    // Each worker takes the next run until none is left or the build is cancelled.
    for (size_t i = next++; i < runs.size() && !bctx.Done(); i = next++) {
      const auto& run = runs[i];
      auto batch = worker::CheckBatch(bctx, s, run, {"xref"});
      if (!batch.ok()) {
        {
          std::lock_guard<std::mutex> lock(st->Bmu);
          // An error from a batch cut short by cancellation isn't recorded, since its cause is the
          // stop or another worker's error.
          if (st->BuildErr.empty() && !bctx.Done()) st->BuildErr = batch.error().message();
        }
        cancel();
        return;
      }
      std::vector<worker::CheckedFile> files = std::move(batch->Files);
      // Results beyond the run's files are dropped.
      files.resize(std::min(files.size(), run.size()));
      read += files.size();
      if (!batch->Broken.empty()) {
        // The session dies on every compile: the files of the runs not handed out yet fail with
        // the reason too, and the build ends when the runs in progress do.
        for (size_t j = next.exchange(runs.size()); j < runs.size(); ++j) {
          for (auto& c : worker::NotTried(s, runs[j], batch->Broken).Files) {
            files.push_back(std::move(c));
          }
        }
        std::lock_guard<std::mutex> lock(st->Bmu);
        if (st->BuildErr.empty()) st->BuildErr = batch->Broken;
      }
      const int added = static_cast<int>(files.size());
      {
        std::unique_lock<std::shared_mutex> lock(st->Mu);
        const TimePoint now = std::chrono::system_clock::now();
        for (const auto& c : files) st->Ix->Add(c.Xref.File, s, c.Xref, now);
        since_save += added;
        // A failed save is only logged; the next save, at latest the one at the end, tries again.
        if (since_save >= kSaveEvery) {
          if (base::Error err = st->Ix->Save(st->File)) {
            base::log::Warn("saving the usage index", {{"file", st->File}, {"error", err}});
          }
          since_save = 0;
        }
      }
      int done, total;
      {
        std::lock_guard<std::mutex> lock(st->Bmu);
        st->Done += added;
        done = st->Done;
        total = st->Total;
      }
      // Done and total were read under Bmu; progress_mu keeps the callback from running on two
      // threads at once.
      if (progress) {
        std::lock_guard<std::mutex> lock(progress_mu);
        progress(done, total);
      }
    }
  };
  // Three sessions and a single run start one worker thread.
  size_t n = std::min(sessions.size(), runs.size());
  std::vector<std::thread> workers;
  for (size_t i = 0; i < n; ++i) workers.emplace_back(work, std::cref(sessions[i]));
  for (auto& w : workers) w.join();

  std::string last_err;
  {
    std::lock_guard<std::mutex> lock(st->Bmu);
    // A build stopped with the server says so, for the calls that waited for it.
    st->Stopped = ctx.Done() && read.load() < keys.size();
    if (st->BuildErr.empty() && st->Stopped) {
      st->BuildErr = "the build was stopped before its end: " + base::ErrShuttingDown().message();
    }
    last_err = st->BuildErr;
  }
  {
    std::unique_lock<std::shared_mutex> lock(st->Mu);
    // A build with an error keeps the earlier Built time.
    if (last_err.empty() && !ctx.Done()) st->Ix->Built = std::chrono::system_clock::now();
    if (base::Error err = st->Ix->Save(st->File)) {
      base::log::Warn("saving the usage index", {{"file", st->File}, {"error", err}});
    }
  }
  // Logged before the waiters wake, so a caller's answer comes after the build's log line.
  auto secs = std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  base::log::Info("usage index updated", {{"project", st->Root},
                                          {"environment", st->Environment},
                                          {"files", keys.size()},
                                          {"compiled", read.load()},
                                          {"workers", sessions.size()},
                                          {"duration", secs}});
  {
    // LastErr keeps this build's error for StatusOf once Building is cleared; Fire wakes the
    // callers waiting on this build's signal.
    std::lock_guard<std::mutex> lock(st->Bmu);
    st->LastErr = st->BuildErr;
    st->Building = false;
    st->Finished->Fire();
  }
  // Releases the derived context.
  cancel();
}

// Reports ready or building: the indexed and failed counts and up to 20 failures from the index
// under a shared lock, then a running build's progress under Bmu. Problem is the running build's
// error once it has one, else the last finished build's.
Status Indexes::StatusOf(State& st) {
  Status out;
  out.State = "ready";
  {
    std::shared_lock<std::shared_mutex> lock(st.Mu);
    if (st.Ix->Built != TimePoint{}) out.Built = Rfc3339(st.Ix->Built);
    out.Files = st.Ix->IndexedFiles();
    out.NotCompiled = static_cast<int>(st.Ix->Files.size()) - out.Files;
    for (const auto& [key, e] : st.Ix->Files) {
      if (e.Error.empty()) continue;
      // The first 20 in key order are kept, then sorted as whole messages.
      if (out.Errors.size() < 20) out.Errors.push_back(key + ": " + e.Error);
    }
  }
  std::sort(out.Errors.begin(), out.Errors.end());
  std::lock_guard<std::mutex> lock(st.Bmu);
  if (st.Building) {
    out.State = "building";
    out.Done = st.Done;
    out.Total = st.Total;
    out.Pending = st.Total - st.Done;
  }
  out.Problem = st.Building && !st.BuildErr.empty() ? st.BuildErr : st.LastErr;
  return out;
}

// Stores compile results made outside a build and saves the index. With failing given, it collects
// the files already in a failure run that began before when; this is read before Add changes the
// entry.
base::Error Indexes::Record(const worker::Session& s, const std::vector<worker::XrefFile>& files,
                            TimePoint when, std::set<std::string>* failing) {
  auto got = Get(s);
  if (!got.ok()) return got.error();
  State& st = **got;
  std::unique_lock<std::shared_mutex> lock(st.Mu);
  const int64_t when_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  const TimePoint now = std::chrono::system_clock::now();
  for (const auto& x : files) {
    auto it = st.Ix->Files.find(x.File);
    if (failing && it != st.Ix->Files.end() && !it->second.Error.empty() &&
        it->second.FailingSince != 0 && it->second.FailingSince < when_ns) {
      failing->insert(x.File);
    }
    st.Ix->Add(x.File, s, x, now);
  }
  // Saved on every call; the save's error is the result.
  return st.Ix->Save(st.File);
}

}  // namespace vexo::usages
