// The set of usage indexes a process keeps, one per project root and environment: it finds an
// environment's source files, decides which are stale, compiles those in the background with
// cross-reference output in batches of 100 spread over up to four OpenEdge workers, saves the
// index as it grows, reports the build's state, takes in files that other operations compiled,
// and answers usage queries.
//
// Locks: the set's `mu_` is held only to find a state, to take its extra pools or to start and
// stop builds, never while a state's lock is taken. A state's read-write lock guards its index
// (writers: loading, planning, each build worker while it adds one batch, the end of a build,
// Record; readers: queries and status). A state's build lock guards the build fields; it may be
// held while the set's lock is taken, never while the state's read-write lock is held, and the
// reverse never happens.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/usages/index.h"
#include "internal/worker/batch.h"
#include "internal/worker/pool.h"
#include "internal/worker/session.h"

namespace re2 {
class RE2;
}

namespace vexo::usages {

/// The state of one index as results show it.
struct Status {
  std::string State;  ///< "ready", or "building" while a build runs
  int Files = 0;
  int NotCompiled = 0;
  int Pending = 0;
  int Done = 0;
  int Total = 0;
  std::string Built;  ///< RFC 3339; empty until a build ran to its end
  std::vector<std::string> Errors;
  std::string Problem;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("state", &Status::State),
                      Field("indexedFiles", &Status::Files),
                      Field("notCompiled", &Status::NotCompiled),
                      Field("pending", &Status::Pending).OmitEmpty(),
                      Field("done", &Status::Done).OmitEmpty(),
                      Field("total", &Status::Total).OmitEmpty(),
                      Field("updatedAt", &Status::Built).OmitEmpty(),
                      Field("compileErrors", &Status::Errors).OmitEmpty(),
                      Field("problem", &Status::Problem).OmitEmpty()};
  }
};

/// One usage found.
struct Usage {
  std::string Target;
  std::string Use;
  std::string File;
  int Line = 0;
  std::string Detail;
  std::string Via;
  int Files = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("target", &Usage::Target),
                      Field("use", &Usage::Use),
                      Field("file", &Usage::File),
                      Field("line", &Usage::Line),
                      Field("detail", &Usage::Detail).OmitEmpty(),
                      Field("via", &Usage::Via).OmitEmpty(),
                      Field("includedBy", &Usage::Files).OmitEmpty()};
  }
};

/// One matched name and its number of usages.
struct Match {
  std::string Name;
  int Usages = 0;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("name", &Match::Name), Field("usages", &Match::Usages)};
  }
};

/// The answer of a usage query.
struct Result {
  std::string Target;
  std::vector<usages::Match> Matched;
  int Total = 0;
  std::map<std::string, int> ByUse;
  std::vector<Usage> Usages;
  int NextOffset = 0;
  std::vector<std::string> DidYouMean;
  Status Index;
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("target", &R::Target),
                      Field("matched", &R::Matched),
                      Field("total", &R::Total),
                      Field("byUse", &R::ByUse),
                      Field("usages", &R::Usages),
                      Field("nextOffset", &R::NextOffset).OmitEmpty(),
                      Field("didYouMean", &R::DidYouMean).OmitEmpty(),
                      Field("index", &R::Index),
                      Field("note", &R::Note)};
  }
};

/// A path pattern: "**/" any number of leading folders, "**" anything, "*" and "?" within one
/// folder name; it matches a whole relative path with "/" separators, without regard to case.
/// Not changed after it is made: threads may share it and match at once.
class Glob {
 public:
  explicit Glob(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  bool Matches(std::string_view path) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

/// Whether a stored name matches a query (both lower-cased): the whole name or a trailing part
/// after ".", "/" or ":", a program's name with or without ".p", ".w" or ".r" on either side.
bool Hit(std::string_view name, std::string_view query);

/// The patterns compiled, in order, without those that do not compile.
std::vector<Glob> Globs(const std::vector<std::string>& patterns);

/// Called with the files done and the files planned as a build advances.
using Progress = std::function<void(int done, int total)>;

/// A set of usage indexes. Safe to share between threads.
class Indexes {
 public:
  /// A set over `pool` (which its creator closes) using up to `parallel` pools per build.
  Indexes(std::shared_ptr<worker::Pool> pool, int parallel);
  /// Stops the builds still running (their requests fail) and waits for them.
  ~Indexes();
  Indexes(const Indexes&) = delete;
  Indexes& operator=(const Indexes&) = delete;

  int parallel() const { return parallel_; }

  /// From now on no build starts, and those that run are cancelled: their OpenEdge work ends and
  /// they start no more of it. Returns at once (a context's callback may call it).
  void StopBuilds();
  /// Stops the builds (StopBuilds) and waits for them, then closes the pools the set made for
  /// builds, giving their workers `grace` to end before they are killed; the set's own pool and
  /// the indexes stay.
  void Close(std::chrono::nanoseconds grace = std::chrono::seconds(5));

  /// Plans the session's index, starts a background build of its stale files when there are
  /// any and none runs, and waits at most `wait` for the running build to end, or until `ctx`
  /// ends: the build is no caller's, and goes on. Errors: Session::ClientRefusal (an untrusted
  /// project has no index), the work folder's, the walk of the source roots', one that wraps
  /// "VE-XO is shutting down" when files are stale once the builds were stopped or the build
  /// waited for was stopped before its end, ctx's when it ended the wait.
  base::Result<Status> Update(const base::Context& ctx, const worker::Session& s,
                              std::chrono::nanoseconds wait, const Progress& progress = nullptr);

  /// Adds cross-references that the caller compiled itself (each `File` as Display shows it)
  /// and saves the index. `failing`, when given, gets the files whose entry recorded a failure
  /// run that began strictly before `when`. Errors: the index can't be had (then `failing` stays
  /// empty), or the save failed.
  base::Error Record(const worker::Session& s, const std::vector<worker::XrefFile>& files,
                     TimePoint when, std::set<std::string>* failing = nullptr);

  /// Where a table, field, program, class or member is used: checks the request, brings the
  /// index up to date (Update: waiting at most `wait`, or until `ctx` ends), matches, filters,
  /// merges, sorts and pages.
  /// Errors: "give a target: a table, field, program, class or member"; "unknown use %q:
  /// expected one of %s"; Update's.
  base::Result<Result> Find(const base::Context& ctx, const worker::Session& s,
                            const std::string& target, const std::vector<std::string>& uses,
                            const std::string& in_file, int offset, int limit,
                            std::chrono::nanoseconds wait);

  struct State;

 private:
  base::Result<std::shared_ptr<State>> Get(const worker::Session& s);
  base::Result<std::shared_ptr<State>> UpdateState(const base::Context& ctx,
                                                   const worker::Session& s,
                                                   std::chrono::nanoseconds wait,
                                                   const Progress& progress);
  std::vector<std::shared_ptr<worker::Pool>> Pools();
  base::Result<std::vector<std::string>> Plan(State& st, const worker::Session& s);
  void Build(std::shared_ptr<State> st, std::vector<worker::Session> sessions,
             std::vector<std::string> keys, Progress progress, base::Context ctx);
  Status StatusOf(State& st);

  std::shared_ptr<worker::Pool> pool_;
  const int parallel_;
  std::mutex mu_;  // guards by_key_, extra_, builds_ and stopped_
  std::map<std::pair<std::string, std::string>, std::shared_ptr<State>> by_key_;
  std::vector<std::shared_ptr<worker::Pool>> extra_;
  struct Running;
  std::vector<std::shared_ptr<Running>> builds_;
  bool stopped_ = false;
};

/// A set over `pool` with a parallelism of half the processors, at least 1 and at most 4.
std::shared_ptr<Indexes> NewIndexes(std::shared_ptr<worker::Pool> pool);

/// The parallelism for a number of processors: half, at least 1 and at most 4.
int ParallelFor(int processors);

/// The source files of a session's environment as Display shows them, sorted: the ".p", ".w"
/// and ".cls" files under its source roots (the project root when none), through each root's
/// includes and excludes, not in folders whose name begins with "." or is "node_modules". A root
/// outside the project (links followed) is walked only when the user's own configuration file
/// sets it (Session::CountsForCallers).
base::Result<std::vector<std::string>> SourceFiles(const worker::Session& s);

}  // namespace vexo::usages
