/*
 * Works out what a set of changed ABL files can break, and checks it. The changed files come from
 * the caller or from git. A breadth-first walk over the dependency graph collects the files that
 * include, inherit, implement, use or run them, and the compilable ones are compiled in batches.
 * RUN statements into changed procedures are matched against those procedures' parameters, and
 * each changed file that led to no compile gets a reason. Checker owns the walk's nodes, each
 * linked to the node that reached it, and its four steps must run in Check's order: Follow fills
 * the lists CompileAll and CheckRuns read, and CompileAll fills the set FindUnchecked reads.
 */
#include "internal/impact/check.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "internal/abl/token.h"
#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/classes/procedure.h"
#include "internal/deps/dependents.h"
#include "internal/git/git.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/worker/batch.h"

namespace vexo::impact {
namespace {

// Every result's note starts from this text; Check puts the removed and unchecked explanations in
// front of it.
constexpr const char* kNote =
    "Compiled: the changed procedures and classes, the files including a changed include file "
    "(nested includes followed), the files using a changed class, and its subclasses and "
    "implementers with the files using those. The compiler doesn't check the parameters of a RUN, "
    "so the RUN statements of changed procedures are checked against the procedure's DEFINE "
    "PARAMETER statements instead (number, mode, TABLE/DATASET/BUFFER); RUN ... IN handle isn't. "
    "Dynamic references (RUN VALUE, DYNAMIC-NEW) are only listed under 'possible' when one of "
    "their strings names a changed file.";

// A changed file of another kind is walked only when the graph lists dependents for it; otherwise
// Follow lists it under Ignored.
bool IsABL(const std::string& p) {
  std::string e = platform::Extension(p);
  return e == ".p" || e == ".w" || e == ".cls" || e == ".i";
}
// Include files (.i) are never compiled themselves; they are checked through the procedures and
// classes that include them.
bool Compilable(const std::string& p) {
  std::string e = platform::Extension(p);
  return e == ".p" || e == ".w" || e == ".cls";
}
// The reasons of a RUN statement in or around which the model can't decide &IF branches: the
// statement itself may be left out, or another branch's arguments passed.
constexpr const char* kUndecidedRun =
    "it is in an &IF branch whose condition can't be evaluated without compiling (it tests what "
    "only the compiler knows, or a name defined in such a branch), so the compiler may leave it "
    "out";
// CheckRuns tells kUndecidedRun apart by its text and reports it ahead of anything else, whereas
// this reason is given only once the target is known to exist and its parameters were read.
constexpr const char* kUndecided =
    "its arguments depend on &IF branches whose conditions can't be evaluated without compiling "
    "(they test what only the compiler knows, or a name defined in such a branch), so either "
    "branch's arguments may be passed";

// A RUN statement in or around which &IF branches stand, read from the caller's tokens as the
// procedure model preprocesses them: whether the branches taken keep it, and its arguments there.
struct BranchRun {
  bool Present = true;  // false: the statement lies in a branch the model leaves out
  deps::RunArguments Args;
  std::string Reason;  // why its arguments can't be known
};

BranchRun ReadBranchRun(const base::Result<abl::TokenList>& toks, const deps::RunCall& call) {
  BranchRun out;
  // Present stays true with no arguments, so the call is reported as not checked rather than
  // skipped.
  if (!toks.ok()) {
    out.Reason = "&IF branches stand in or around it, and its file couldn't be read: " +
                 toks.error().message();
    return out;
  }
  const abl::TokenList& t = *toks;
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    const abl::Token& run = t[i];
    const abl::Token& target = t[i + 1];
    // Tokens from include files and RUN words on other lines are passed over, so a RUN of the same
    // target on another line can't be taken for this call.
    if (run.File != 0 || run.Kind != abl::KindWord || !base::EqualFold(run.Text, "RUN") ||
        target.File != 0 || target.Line != call.Line || target.Text != call.Name) {
      continue;
    }
    // The arguments start right after the target token.
    out.Args = deps::RunArgs(t, i + 2);
    if (run.Undecided) {
      out.Reason = kUndecidedRun;
      return out;
    }
    // The scan begins at the target itself and stops at the first period after it, so any
    // undecided token inside the statement marks its arguments as unknowable.
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].Undecided) {
        out.Reason = kUndecided;
        break;
      }
      if (j > i + 1 && t[j].Kind == abl::KindPunct && t[j].Text == ".") break;
    }
    return out;
  }
  // No matching RUN survives preprocessing: the model drops this statement, and CheckRuns skips
  // the call.
  out.Present = false;
  return out;
}

// One file reached by the walk. Parent is the node whose dependents produced it and is null for a
// changed file. How is this file's relation to Parent, so climbing Parent gives the chain that
// Because spells out.
struct Node {
  std::string Path;
  const Node* Parent = nullptr;
  std::string How;  // "includes", "inherits", "implements", "uses" or "runs"
};

// One check's walk, compile and verdicts.
class Checker {
 public:
  // The graph and the result are held by reference and must outlive the Checker. indexes may be
  // null: CompileAll then records nothing and marks no failure as FailedBefore.
  Checker(const base::Context& ctx, const worker::Session& s, usages::Indexes* indexes,
          deps::Graph& g, Result& r)
      : ctx_(ctx), s_(s), indexes_(indexes), g_(g), r_(r) {}

  void Follow(const std::vector<std::string>& taken);
  base::Error CompileAll(int max_files, usages::TimePoint change_time);
  void CheckRuns();
  void FindUnchecked();

 private:
  // Each node sits behind its own unique_ptr, so the pointers handed out stay valid as nodes_
  // grows.
  Node* NewNode(std::string path, const Node* parent, std::string how) {
    nodes_.push_back(std::make_unique<Node>(Node{std::move(path), parent, std::move(how)}));
    return nodes_.back().get();
  }
  // Each normalized path is queued once; the first node to reach a file keeps it, and that node's
  // chain is the one a failure reports.
  void AddCompile(const Node* n) {
    if (compiled_.insert(deps::Normalize(n->Path)).second) compile_.push_back(n);
  }
  std::vector<const Node*> Visit(const Node* n);
  std::string Because(const Node* n) const;
  bool IsRoot(const Node* n) const { return n->Parent == nullptr; }

  const base::Context& ctx_;
  const worker::Session& s_;
  usages::Indexes* indexes_;
  deps::Graph& g_;
  Result& r_;

  std::vector<std::unique_ptr<Node>> nodes_;
  // Normalized path to the first node that reached it. Files added only for compiling through
  // "uses" are not here, and Follow counts them separately.
  std::map<std::string, const Node*> reached_;
  std::vector<const Node*> compile_;
  std::set<std::string> compiled_;
  // Normalized paths of changed files whose chain led to a file sent to compile; FindUnchecked
  // skips these.
  std::set<std::string> checked_;
  // Pairs of (normalized caller, normalized target), so each caller and target pair enters
  // run_list_ once.
  std::set<std::pair<std::string, std::string>> runs_;
  std::vector<std::pair<std::string, const Node*>> run_list_;
  std::vector<std::string> taken_;
};

// Returns the new nodes to walk from n. A dependent already reached from anywhere is not followed
// again, so each file is walked once and the walk ends.
std::vector<const Node*> Checker::Visit(const Node* n) {
  std::vector<const Node*> out;
  // A deleted procedure or class is not compiled, but its dependents are still walked.
  if (Compilable(n->Path) && deps::FileExists(n->Path)) AddCompile(n);
  const bool cls = platform::Extension(n->Path) == ".cls";
  const std::string ext = platform::Extension(n->Path);
  auto follow = [&](const std::string& file, const char* how) {
    std::string key = deps::Normalize(file);
    if (reached_.contains(key)) return;
    const Node* child = NewNode(file, n, how);
    reached_[key] = child;
    out.push_back(child);
  };
  for (const deps::Edge& e : g_.Dependents(n->Path)) {
    // For an edge with several kinds, the first of include, inherits, implements and uses decides
    // how it is followed. Class relations count only when n is a .cls.
    if (base::Contains(e.Kinds, "include")) {
      follow(e.File, "includes");
    } else if (cls && base::Contains(e.Kinds, "inherits")) {
      follow(e.File, "inherits");
    } else if (cls && base::Contains(e.Kinds, "implements")) {
      follow(e.File, "implements");
    } else if (cls && (base::Contains(e.Kinds, "new") || base::Contains(e.Kinds, "using") ||
                       base::Contains(e.Kinds, "type") || base::Contains(e.Kinds, "static"))) {
      // A procedure or class that uses n is compiled but not walked further. An include file that
      // uses it is walked, so that the files including it get compiled.
      if (Compilable(e.File)) {
        AddCompile(NewNode(e.File, n, "uses"));  // what uses a user is not followed
      } else {
        follow(e.File, "uses");
      }
    }
    // The run check stands apart from the chain above, so one edge can both be followed and be
    // recorded as a RUN of n. Runs are recorded only when n is a procedure, never followed.
    if (base::Contains(e.Kinds, "run") && (ext == ".p" || ext == ".w")) {
      if (runs_.emplace(deps::Normalize(e.File), deps::Normalize(n->Path)).second) {
        run_list_.emplace_back(e.File, n);
      }
    }
  }
  return out;
}

void Checker::Follow(const std::vector<std::string>& taken) {
  taken_ = taken;
  std::deque<const Node*> queue;
  for (const auto& f : taken) {
    std::string key = deps::Normalize(f);
    if (reached_.contains(key)) continue;
    // A non-ABL file with dependents, such as one included under another extension, is walked like
    // the others.
    if (!IsABL(f) && g_.Dependents(f).empty()) {
      std::string shown = g_.Display(f);
      if (std::find(r_.Ignored.begin(), r_.Ignored.end(), shown) == r_.Ignored.end()) {
        r_.Ignored.push_back(shown);
      }
      continue;
    }
    const Node* root = NewNode(f, nullptr, "");
    reached_[key] = root;
    queue.push_back(root);
    r_.Changed.push_back(g_.Display(f));
    // A deleted file stays a root, because the files that still reference it are the ones its
    // removal can break.
    if (!deps::FileExists(f)) r_.Deleted.push_back(g_.Display(f));
  }
  r_.Summary.ChangedFiles = static_cast<int>(r_.Changed.size());
  while (!queue.empty()) {
    const Node* n = queue.front();
    queue.pop_front();
    for (const Node* child : Visit(n)) queue.push_back(child);
  }
  // Dependents counts the reached files that were not changed, plus the compile-only users. For
  // example, 3 changed files, 8 reached and 2 users reached only for compiling give 8 - 3 + 2 = 7.
  int extra = 0;
  for (const Node* n : compile_) extra += reached_.contains(deps::Normalize(n->Path)) ? 0 : 1;
  r_.Summary.Dependents =
      static_cast<int>(reached_.size()) - static_cast<int>(r_.Changed.size()) + extra;

  // Dynamic references are collected for each changed file, and a reference named by several of
  // them is listed once.
  for (const auto& f : taken) {
    auto it = reached_.find(deps::Normalize(f));
    if (it == reached_.end() || !IsRoot(it->second)) continue;
    auto [refs, count] = g_.Possible(f, g_.ClassName(f));
    r_.DynamicReferences = count;
    for (auto& d : refs) {
      if (std::find(r_.Possible.begin(), r_.Possible.end(), d) == r_.Possible.end()) {
        r_.Possible.push_back(std::move(d));
      }
    }
  }
}

// Climbs from n to its root. For example, a.p, which includes inc.i, which includes the changed
// top.i, gives "includes inc.i, which includes top.i (changed)". A null node, one with no compiled
// file behind it, gives "changed".
std::string Checker::Because(const Node* n) const {
  if (n == nullptr || IsRoot(n)) return "changed";
  std::string out;
  for (const Node* x = n; x->Parent != nullptr; x = x->Parent) {
    if (!out.empty()) out += ", which ";
    out += x->How + " " + g_.Display(x->Parent->Path);
  }
  return out + " (changed)";
}

base::Error Checker::CompileAll(int max_files, usages::TimePoint change_time) {
  std::vector<std::string> take;
  std::map<std::string, const Node*> by_display;
  for (const Node* n : compile_) {
    std::string shown = g_.Display(n->Path);
    // Files outside the source roots are listed as skipped and don't count toward max_files.
    if (!s_.IsSource(n->Path)) {
      r_.Skipped.push_back(shown);
      continue;
    }
    // Past max_files, files are only counted, and the result is marked truncated.
    if (static_cast<int>(take.size()) >= max_files) {
      ++r_.NotCompiled;
      r_.Truncated = true;
      continue;
    }
    take.push_back(shown);
    by_display[shown] = n;
    // Marks the changed files behind this compile. The test against reached_ covers a file that is
    // both changed and compiled as a user of another changed class: its "uses" node isn't a root,
    // but the node first recorded for its path is.
    for (const Node* x = n; x != nullptr; x = x->Parent) {
      std::string key = deps::Normalize(x->Path);
      auto it = reached_.find(key);
      if (IsRoot(x) || (it != reached_.end() && IsRoot(it->second))) checked_.insert(key);
    }
  }
  std::string broken;  // why VE-XO stopped compiling part way: the later files aren't sent
  // Sent in batches of 100. Once a batch reports Broken, the remaining batches go to NotTried with
  // that reason instead of the compiler.
  for (size_t i = 0; i < take.size(); i += 100) {
    std::vector<std::string> batch(
        take.begin() + static_cast<std::ptrdiff_t>(i),
        take.begin() + static_cast<std::ptrdiff_t>(std::min(take.size(), i + 100)));
    auto res = broken.empty() ? worker::CheckBatch(ctx_, s_, batch, {"xref"})
                              : worker::NotTried(s_, batch, broken);
    if (!res.ok()) return res.error();
    broken = res->Broken;
    // The databases come from the first batch that reports any.
    if (r_.Databases.empty()) r_.Databases = res->Databases;
    std::set<std::string> failing;
    // Only the cross-references of files actually tried are recorded. Files that Record puts in
    // failing are marked FailedBefore; if recording fails, a warning is logged and no failure is
    // marked.
    if (indexes_ != nullptr) {
      std::vector<worker::XrefFile> xrefs;
      for (const auto& f : res->Files) {
        if (!worker::LeftUntried(f.Xref, broken)) xrefs.push_back(f.Xref);
      }
      if (base::Error err = indexes_->Record(s_, xrefs, change_time, &failing)) {
        base::log::Warn("recording compiled files in the usage index", {{"error", err}});
        failing.clear();
      }
    }
    for (const auto& f : res->Files) {
      ++r_.Summary.Compiled;
      if (f.Result.Success) continue;
      ++r_.Summary.Failed;
      Failure fail;
      fail.File = f.Result.File;
      fail.Success = f.Result.Success;
      fail.Errors = f.Result.Errors;
      fail.Warnings = f.Result.Warnings;
      fail.Diagnostics = f.Result.Diagnostics;
      // The compiler names files by the display name sent in take, which maps back to the node and
      // its chain.
      auto it = by_display.find(f.Xref.File);
      fail.Because = Because(it == by_display.end() ? nullptr : it->second);
      fail.FailedBefore = failing.contains(f.Xref.File);
      r_.Failures.push_back(std::move(fail));
    }
  }
  return {};
}

// The kind an argument passes or a parameter takes.
std::string KindOf(const std::string& word) {
  std::string k = base::Upper(word);
  if (k == "TABLE" || k == "TABLE-HANDLE") return "a table";
  if (k == "DATASET" || k == "DATASET-HANDLE") return "a dataset";
  if (k == "BUFFER") return "a buffer";
  return "a value";
}

// When the counts differ, a single problem naming both counts is returned and no argument is
// compared. Otherwise each position is compared by kind first, then by mode. An empty mode on
// either side means INPUT, and buffers carry no mode to compare.
std::vector<std::string> Compare(const std::vector<deps::Arg>& args,
                                 const std::vector<classes::Parameter>& params,
                                 const std::string& runs) {
  if (args.size() != params.size()) {
    return {base::Format("%s, %s takes %s",
                         base::Counted(static_cast<int>(args.size()), "argument"), runs,
                         base::Counted(static_cast<int>(params.size()), "parameter"))};
  }
  std::vector<std::string> problems;
  for (size_t i = 0; i < args.size(); ++i) {
    const deps::Arg& a = args[i];
    const classes::Parameter& p = params[i];
    std::string ak = KindOf(a.Kind), pk = KindOf(p.Type);
    if (ak != pk) {
      problems.push_back(base::Format("argument %d (%s) passes %s, parameter %s is %s",
                                      static_cast<int>(i + 1), a.Text, ak, p.Name, pk));
      continue;
    }
    if (ak == "a buffer") continue;
    std::string expected = p.Mode.empty() ? "INPUT" : p.Mode;
    std::string mode = a.Mode.empty() ? "INPUT" : a.Mode;
    if (mode != expected) {
      problems.push_back(base::Format("argument %d (%s) is %s, parameter %s is %s",
                                      static_cast<int>(i + 1), a.Text, mode, p.Name, expected));
    }
  }
  return problems;
}

void Checker::CheckRuns() {
  struct Described {
    std::string Reason;  // "deleted", another reason, or empty
    std::vector<classes::Parameter> Params;
  };
  classes::Options opts;
  opts.Root = s_.Root;
  opts.Propath = s_.PropathEntries();
  // A trusted project's targets and their include files are read wherever its PROPATH and
  // links lead, as the compiler reads them; an untrusted one's only in the project.
  if (!s_.Settings.Origins.Untrusted()) opts.TextRoots = s_.TextRoots();
  std::map<std::string, Described> described;
  // Described once per normalized target. The first reason that applies wins: deleted, unreadable,
  // include files not read, a parameter name defined twice (case-insensitive), undecided
  // parameters. Params is filled only when none applies.
  auto describe = [&](const std::string& target) -> const Described& {
    auto [it, added] = described.try_emplace(deps::Normalize(target));
    if (!added) return it->second;
    Described& d = it->second;
    if (!deps::FileExists(target)) {
      d.Reason = "deleted";
      return d;
    }
    auto proc = classes::DescribeProcedure(target, "", {}, opts);
    if (!proc.ok()) {
      d.Reason = "its parameters couldn't be read: " + proc.error().message();
      return d;
    }
    if (proc->IncludesUnread) {
      d.Reason = "its parameters may come from include files VE-XO can't read";
      return d;
    }
    std::set<std::string> seen;
    for (const auto& p : proc->Parameters) {
      std::string name = base::Lower(p.Name);
      if (!name.empty() && !seen.insert(name).second) {
        d.Reason = "parameter " + p.Name +
                   " is defined twice (in &IF branches?), so its parameters depend on "
                   "preprocessor names";
        return d;
      }
    }
    if (!proc->UndecidedParameters.empty()) {
      d.Reason = classes::UndecidedParametersNote(proc->UndecidedParameters);
      return d;
    }
    d.Params = proc->Parameters;
    return d;
  };

  // Callers with &IF branches in a RUN statement, preprocessed once each.
  std::map<std::string, base::Result<abl::TokenList>> preprocessed;
  // Only callers with a RUN in or around &IF branches are preprocessed, and each of them once.
  auto tokens = [&](const std::string& caller) -> const base::Result<abl::TokenList>& {
    auto it = preprocessed.find(caller);
    if (it == preprocessed.end()) {
      it = preprocessed.emplace(caller, classes::PreprocessFile(caller, opts)).first;
    }
    return it->second;
  };

  for (const auto& [caller, target] : run_list_) {
    std::string runs = g_.Display(target->Path);
    // A node standing for the caller, with the target as parent, so the reason reads "runs
    // <target>, which ... (changed)".
    Node via{caller, target, "runs"};
    std::string because = Because(&via);
    for (deps::RunCall call : g_.Runs(caller, target->Path)) {
      // RUN ... IN handle calls are left out entirely; they are neither checked nor listed as not
      // checked.
      if (call.InHandle) continue;
      std::string branch_reason;
      if (call.Conditional || call.InBranch) {
        // The compiler sees the statement and passes the arguments of the branches it takes:
        // those the model takes.
        BranchRun b = ReadBranchRun(tokens(caller), call);
        if (!b.Present || b.Args.InHandle) continue;
        if (b.Reason.empty()) {
          call.Args = std::move(b.Args.Args);
          call.ArgsKnown = b.Args.ArgsKnown;
        }
        branch_reason = std::move(b.Reason);
      }
      RunCheck rc{g_.Display(caller), call.Line, runs, {}, "", because};
      const Described& d = describe(target->Path);
      // The order of these cases sets which reason is shown. A statement the compiler may leave
      // out comes first, then a deleted target (a real problem), then the target's reason, then
      // the call's own, and arguments are compared only when nothing stands in the way.
      if (branch_reason == kUndecidedRun) {
        rc.Reason = branch_reason;  // the compiler may not see it at all
      } else if (d.Reason == "deleted") {
        rc.Problems = {runs + " no longer exists"};
      } else if (!d.Reason.empty()) {
        rc.Reason = d.Reason;
      } else if (!branch_reason.empty()) {
        rc.Reason = branch_reason;
      } else if (call.ArgsKnown) {
        rc.Problems = Compare(call.Args, d.Params, runs);
      } else {
        rc.Reason =
            "a preprocessor reference or include file in the RUN statement may add arguments";
      }
      // Calls with a reason go to RunsNotChecked and don't count as checked; every compared call
      // counts, whether or not it mismatches.
      if (!rc.Reason.empty()) {
        r_.RunsNotChecked.push_back(std::move(rc));
        continue;
      }
      ++r_.Summary.RunCallsChecked;
      if (!rc.Problems.empty()) r_.RunMismatches.push_back(std::move(rc));
    }
  }
  // Sorted by file, then line; the stable sort keeps calls on the same line in the order they were
  // found.
  auto order = [](const RunCheck& a, const RunCheck& b) {
    return a.File != b.File ? a.File < b.File : a.Line < b.Line;
  };
  std::stable_sort(r_.RunMismatches.begin(), r_.RunMismatches.end(), order);
  std::stable_sort(r_.RunsNotChecked.begin(), r_.RunsNotChecked.end(), order);
}

void Checker::FindUnchecked() {
  // Roots of every file queued for compiling, including those later skipped or left past the
  // limit, so a changed file here did reach something to compile.
  std::set<std::string> tops;
  for (const Node* n : compile_) {
    const Node* top = n;
    while (top->Parent != nullptr) top = top->Parent;
    tops.insert(deps::Normalize(top->Path));
  }
  for (const auto& shown : r_.Changed) {
    // Changed holds display names, so relative ones are joined to the project root again to find
    // the file.
    std::string path = platform::IsAbs(shown) ? shown : platform::Join(s_.Root, shown);
    std::string key = deps::Normalize(path);
    if (checked_.contains(key)) continue;
    const bool exists = deps::FileExists(path);
    const bool compilable = Compilable(path);
    const size_t dependents = g_.Dependents(path).size();
    Unchecked u{shown, "", {}, 0};
    if (compilable && exists && !s_.IsSource(path)) {
      u.Reason = "outside the source roots, so it isn't compiled";
    } else if (compilable && exists) {
      u.Reason = base::Format("not compiled: beyond %s (raise %s, or check fewer files at once)",
                              s_.Words.MaxFiles, s_.Words.MaxFiles);
    } else if (!exists && dependents == 0) {
      std::string cls = g_.ClassName(path);
      auto [mentions, files] = g_.Mentions(path, cls, 10);
      Removal rm{shown,
                 "no file references it by name (include, RUN, class use, inheritance), so "
                 "removing it breaks no compile",
                 std::move(mentions), files};
      if (files > 0) {
        rm.Verified += base::Format(
            "; %s still %s it otherwise, in a comment, a string or a built include name (see "
            "'mentions'): check that none uses it at run time",
            base::Counted(files, "file"), files == 1 ? "names" : "name");
      }
      if (!g_.Possible(path, cls).first.empty()) {
        rm.Verified += "; dynamic references whose strings name it are under 'possible'";
      }
      r_.Removed.push_back(std::move(rm));
      continue;
    } else if (tops.contains(key)) {
      u.Reason = base::Format(
          "the procedures and classes it reaches weren't compiled: outside the source roots (see "
          "'skipped'), or beyond %s",
          s_.Words.MaxFiles);
    } else if (dependents > 0) {
      // The graph lists dependents, yet the walk queued nothing to compile under it, so its
      // dependents lead only to include files.
      u.Reason = "only include files include it, and no procedure or class includes those by name";
    } else {
      std::string cls = g_.ClassName(path);
      auto [mentions, files] = g_.Mentions(path, cls, 10);
      u.Mentions = std::move(mentions);
      u.MentionFiles = files;
      u.Reason = deps::Unused(files, static_cast<int>(g_.Possible(path, cls).first.size()));
    }
    r_.Unchecked.push_back(std::move(u));
  }
}

}  // namespace

base::Result<Result> Check(const base::Context& ctx, const worker::Session& s,
                           usages::Indexes* indexes, const std::vector<std::string>& files,
                           bool changed, const std::string& since, int max_files) {
  // At least one source of changed files is required.
  if (files.empty() && !changed && since.empty()) {
    return base::Errorf(
        "give the changed files (%s), or ask for the git working tree (%s) or the changes since "
        "a git ref (%s)",
        s.Words.Files, s.Words.Changed, s.Words.Since);
  }
  // A zero or negative limit means 500 files.
  if (max_files <= 0) max_files = 500;
  std::vector<std::string> taken;
  for (const auto& f : files) {
    std::string name = platform::FromWindowsText(f);
    // Each given name is made absolute and must lie inside the project; the first one that doesn't
    // fails the whole check.
    if (platform::IsForeignAbs(name)) return platform::NotInside(name, f, "the project");
    std::string path = s.Abs(name);
    if (!s.MayName(path)) {
      // The refusal of every command, naming a root outside the project that would hold it.
      return platform::NotInside(path, f, "the project",
                                 deps::ScopeFor(s.Root, s.Settings).OutsideNote(path));
    }
    taken.push_back(path);
  }
  if (changed || !since.empty()) {
    const std::string instead = base::Format("give the changed files instead (%s)", s.Words.Files);
    std::string no_git = s.Settings.Origins.NoGit(instead);
    if (!no_git.empty()) return base::Error::New(no_git);
    auto changes = git::GitChanges(ctx, s.Root, since, instead);
    if (!changes.ok()) return changes.error();
    // Git's changes are appended to the given files; Follow drops any file listed twice.
    taken.insert(taken.end(), changes->begin(), changes->end());
  }
  deps::Graph g = deps::Graph::Load({s.Root, s.PropathEntries()});

  Result r;
  r.Environment = s.Environment;
  r.Note = kNote;

  // The change time: the latest modification among the changed files that exist.
  usages::TimePoint change_time{};
  // For example, files last modified at t1 and at a later t2 give t2. When none of them exists, as
  // when every change is a deletion, the current time is used.
  for (const auto& f : taken) {
    auto info = platform::Stat(f);
    if (info.ok() && info->Exists && !info->IsDir) {
      change_time = std::max(
          change_time, std::chrono::time_point_cast<usages::TimePoint::duration>(info->Mtime));
    }
  }
  if (change_time == usages::TimePoint{}) change_time = std::chrono::system_clock::now();

  Checker c(ctx, s, indexes, g, r);
  c.Follow(taken);
  // A failure to compile a batch ends the whole check, before the RUN statements are checked.
  if (base::Error err = c.CompileAll(max_files, change_time)) return err;
  c.CheckRuns();
  c.FindUnchecked();

  r.Summary.RunMismatches = static_cast<int>(r.RunMismatches.size());
  r.Summary.Unchecked = static_cast<int>(r.Unchecked.size());
  // Removed files don't count against success; failures, RUN mismatches and unchecked files all
  // do.
  r.Success = r.Summary.Failed == 0 && r.RunMismatches.empty() && r.Unchecked.empty();
  if (!r.Removed.empty()) {
    r.Note = base::Format(
                 "%s deleted and referenced by no file, so no compile can break: see "
                 "'removed'. ",
                 base::Counted(static_cast<int>(r.Removed.size()), "file")) +
             r.Note;
  }
  // This prefix is put in front of the removed note, so the final note reads: unchecked, then
  // removed, then kNote.
  if (!r.Unchecked.empty()) {
    std::string prefix = base::Format(
        "%s reached nothing to compile, so the change isn't verified there: see 'unchecked', "
        "each with the reason. ",
        base::Counted(static_cast<int>(r.Unchecked.size()), "changed file"));
    if (r.Summary.Failed == 0 && r.RunMismatches.empty()) {
      prefix += base::Format(
          "Nothing failed: success is false only because of those files. If you know a procedure "
          "or class that includes one (e.g. through an include name built from preprocessor names "
          "or arguments, which the dependency scan can't follow), pass it %s to compile it. ",
          s.Words.FileArgument);
    }
    r.Note = prefix + r.Note;
  }
  return r;
}

}  // namespace vexo::impact
