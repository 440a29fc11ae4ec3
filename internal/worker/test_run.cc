/*
 * Finds ABLUnit test files under the project's test roots, runs them all in one OpenEdge session,
 * and turns what that session leaves on disk into a result for each file. Requested paths go
 * through FindTestFiles and Plan, which merge them into one entry per file, either all of its
 * tests or only the named ones. RunTests sends the runnable entries to one RunOnce call in a
 * private run folder, where the n-th runnable entry writes to subfolder n. ReadFolder, and
 * ReadProgress for a file that never finished, read those subfolders back. StackMaps then compiles
 * once with listings so that CaseResult can map stack lines back to source lines, and the per-file
 * counts are summed into the summary.
 */
#include "internal/worker/test_run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/config/parameters.h"
#include "internal/platform/contain.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/private_dir.h"
#include "internal/worker/command_line.h"
#include "internal/worker/listing.h"
#include "internal/worker/run.h"
#include "internal/worker/text.h"
#include "internal/worker/xref.h"

namespace vexo::worker {
namespace {

namespace fs = std::filesystem;

// Used when RunTests gets a zero or negative timeout.
constexpr auto kDefaultTimeout = std::chrono::seconds(600);
// Timeout for the extra compiles: the syntax check after an "error" outcome and the listing
// compile for stack maps.
constexpr auto kCompileLimit = std::chrono::seconds(120);
// Caps applied by CutText after trimming. The truncation mark is added on top, so a cut text can
// be slightly longer than the cap.
constexpr size_t kMaxSessionOutput = 65536;
constexpr size_t kMaxFileOutput = 8192;
// Bytes read of a file's console output and of a protrace: enough for what is kept of them.
constexpr size_t kReadLimit = 1 << 20;
// At most this many non-blank protrace lines go into the crash's stack.
constexpr size_t kProtraceLines = 20;

// Added both when listing and when running a file, unless the file itself throws or the startup
// parameters contain "-undothrow 2".
constexpr const char* kNoThrowWarning =
    "no BLOCK-LEVEL ON ERROR UNDO, THROW: an error or failed assertion inside a test's blocks is "
    "shown as a message and the test passes; add the statement at the top of the file";

// Up to `limit` bytes of a file.
base::Result<std::string> ReadHead(const std::string& path, size_t limit) {
  // Reading is done in binary mode, so CRLF line ends reach the callers unchanged, and they
  // convert them themselves.
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Errorf("open %q: cannot read", path);
  // Allocates `limit` bytes up front, then shrinks to what was actually read. For example, a
  // 300-byte file read with a 1 MiB limit yields 300 bytes.
  std::string out(limit, '\0');
  in.read(out.data(), static_cast<std::streamsize>(limit));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Every run of bytes that are not UTF-8 becomes one U+FFFD.
std::string ReplaceInvalid(std::string_view bytes) {
  // Valid input is copied unchanged without decoding.
  if (base::IsValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  bool in_run = false;
  for (size_t i = 0; i < bytes.size();) {
    auto [rune, n] = base::DecodeRune(bytes.substr(i));
    // An undecodable byte advances only one position. Consecutive bad bytes share one replacement,
    // so "a\xff\xfeb" becomes "a", U+FFFD, "b".
    if (rune < 0) {
      if (!in_run) out += "\xef\xbf\xbd";
      in_run = true;
      ++i;
      continue;
    }
    in_run = false;
    out.append(bytes.substr(i, n));
    i += n;
  }
  return out;
}

// Cut at the last character boundary at or before `limit` bytes, followed by the mark.
std::string CutText(std::string s, size_t limit) {
  if (s.size() <= limit) return s;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  s.resize(end);
  return s + "\n\xe2\x80\xa6 (truncated)";
}

std::string JoinText(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  // The separator is placed before an item only once the output is non-empty.
  for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// Whether the startup parameters make every block throw: "-undothrow 2".
bool UndoThrow(const Session& s) {
  auto words = config::SplitParameters(s.Settings.StartupParameters);
  auto it = std::find(words.begin(), words.end(), "-undothrow");
  // Only the word right after "-undothrow" is checked. A trailing "-undothrow" with nothing after
  // it counts as false.
  return it != words.end() && it + 1 != words.end() && it[1] == "2";
}

// The test files of the paths (the test roots when none), absolute, without repeats.
base::Result<std::vector<ablunit::TestFile>> FindTestFiles(const Session& s,
                                                           const std::vector<std::string>& paths) {
  std::vector<std::string> roots = TestRoots(s);
  std::vector<std::string> wanted = paths;
  // With no paths given, only roots that CountsForCallers accepts are searched.
  if (paths.empty()) {
    // A root that lies outside an untrusted project, set by its files, is left out: the
    // configuration's warning names it, and the other roots are searched.
    for (const auto& r : roots) {
      if (s.CountsForCallers(r)) wanted.push_back(r);
    }
  }
  std::vector<ablunit::TestFile> out;
  std::set<std::string> seen;
  auto add = [&](ablunit::TestFile f) {
    // Files are deduplicated by exact path string, which works because the paths are already
    // clean.
    if (seen.insert(f.File).second) out.push_back(std::move(f));  // clean paths: as SamePath
  };
  for (const auto& path : wanted) {
    // Each path must resolve inside one of the roots. Otherwise the error names the resolved path,
    // the roots and a note on why the path is outside them.
    auto abs = s.Within(path, roots);
    if (!abs.ok()) {
      return platform::NotInside(s.Abs(path), path,
                                 base::Format("the test roots (%s)", JoinText(roots, ", ")),
                                 s.OutsideRootNote(path, roots));
    }
    auto info = platform::Stat(*abs);
    if (!info.ok()) return info.error();
    if (!info->Exists) {
      // A root the configuration names: say which setting, so that it can be mended there.
      if (paths.empty() && !s.Settings.TestRoots.empty()) {
        return base::Errorf("testRoots entry %q: no such folder", path);
      }
      return base::Errorf("%s: not found", path);
    }
    if (info->IsDir) {
      // The project's .vexo folder is excluded from discovery. The last argument is true unless
      // the origins are untrusted.
      auto found = ablunit::Discover(*abs, {platform::Join(s.Root, ".vexo")}, s.CallerFolders(),
                                     !s.Settings.Origins.Untrusted());
      if (!found.ok()) return found.error();
      for (auto& f : *found) {
        // A link in the folder may lead out of the test roots: such a file is not run.
        if (s.Within(f.File, roots).ok()) add(std::move(f));
      }
      continue;
    }
    auto file = ablunit::ReadFile(*abs, s.CallerFolders());
    if (!file.ok()) return file.error();
    // An empty result here means the file has neither tests nor a suite annotation.
    if (!*file) {
      return base::Errorf("%s has no @Test methods or procedures and is not a @TestSuite", path);
    }
    add(std::move(**file));
  }
  return out;
}

// One file to run. Whole means all of its tests, and Names is used only while Whole is false. A
// non-empty Error keeps the file from being sent but still reports it.
struct PlanEntry {
  ablunit::TestFile File;
  bool Whole = false;
  std::vector<std::string> Names;
  std::string Error;
};

base::Result<std::vector<PlanEntry>> Plan(const Session& s, const std::vector<std::string>& paths) {
  std::vector<PlanEntry> plan;
  std::map<std::string, size_t> by_path;
  // No paths becomes a single empty path, which FindTestFiles treats as "all test roots".
  std::vector<std::string> wanted = paths.empty() ? std::vector<std::string>{""} : paths;
  for (const auto& path : wanted) {
    // The last '#' separates a method: "src/ATest.cls#testX" gives the file "src/ATest.cls" and
    // the name "testX". A trailing '#' gives an empty name, which means the whole file.
    size_t hash = path.rfind('#');
    std::string file_part = hash == std::string::npos ? path : path.substr(0, hash);
    std::optional<std::string> name;
    if (hash != std::string::npos) name = path.substr(hash + 1);
    auto found = FindTestFiles(
        s, file_part.empty() ? std::vector<std::string>{} : std::vector<std::string>{file_part});
    if (!found.ok()) return found.error();
    if (found->empty()) {
      return base::Errorf("no tests found in %s", JoinText(TestRoots(s), ", "));
    }
    if (name && !name->empty()) {
      // A method name needs exactly one file, and that file must not be a suite.
      if (found->size() > 1 || (*found)[0].IsSuite) {
        return base::Errorf("%s: a method can only be given for one test class or procedure", path);
      }
      if (!(*found)[0].HasTest(*name)) {
        std::vector<std::string> names;
        for (const auto& t : (*found)[0].Tests) names.push_back(t.Name);
        return base::Errorf("%s has no test %q (tests: %s)", file_part, *name,
                            JoinText(names, ", "));
      }
    }
    for (auto& f : *found) {
      // Entries are merged per file in first-seen order. A whole-file request clears and overrides
      // names. Names are compared without case, so "A.cls#t1", "A.cls#T1", "A.cls" ends as Whole
      // with no names.
      auto [it, fresh] = by_path.emplace(f.File, plan.size());  // clean paths: as SamePath
      if (fresh) plan.push_back({std::move(f), false, {}, ""});
      PlanEntry& e = plan[it->second];
      if (!name || name->empty()) {
        e.Whole = true;
        e.Names.clear();
      } else if (!e.Whole && std::none_of(e.Names.begin(), e.Names.end(), [&](const auto& n) {
                   return base::EqualFold(n, *name);
                 })) {
        e.Names.push_back(*name);
      }
    }
  }
  for (auto& e : plan) {
    // Only classes need a compile name. A failure is stored on the entry rather than failing the
    // whole plan.
    if (e.File.Kind != "class") continue;
    auto compile_name = CompileName(s, e.File.File);
    if (!compile_name.ok()) e.Error = compile_name.error().message();
  }
  return plan;
}

// The protrace a crashed session left in the working folder, written since the run began.
void FindProtrace(const Session& s, std::chrono::system_clock::time_point began, Crash& crash) {
  std::string folder = s.WorkingDir();
  // On a remote host the working folder is not scanned here; the protrace field only says where to
  // look.
  if (s.Host) {
    crash.Protrace =
        base::Format("not fetched: look for protrace.<pid> in %s on %s", folder, s.Remote());
    return;
  }
  std::string best;
  std::chrono::system_clock::time_point best_time;
  // File times are taken from a coarse clock: allow a little before the noted start.
  auto since = began - std::chrono::seconds(1);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("protrace.")) continue;
    auto info = platform::Stat(entry.path().string());
    if (!info.ok() || !info->Exists || info->IsDir || info->Mtime < since) continue;
    // Keeps the newest protrace file written since the start.
    if (best.empty() || info->Mtime > best_time) {
      best = entry.path().string();
      best_time = info->Mtime;
    }
  }
  if (best.empty()) {
    crash.Protrace = base::Format("none written in %s (OpenEdge writes one only for some crashes)",
                                  s.Display(folder));
    return;
  }
  crash.Protrace = s.Display(best);
  auto content = ReadHead(best, kReadLimit);
  // If the file can't be read, the path is still reported, just without stack lines.
  if (!content.ok()) return;
  for (const auto& line : base::Split(text::CrlfToLf(ReplaceInvalid(*content)), '\n')) {
    std::string t(base::TrimSpace(line));
    if (t.empty()) continue;
    crash.Stack.push_back(std::move(t));
    if (crash.Stack.size() == kProtraceLines) break;
  }
}

// Every call adds one test. A status other than the four known words counts only toward Tests.
void Count(TestFileResult& r, const std::string& status) {
  ++r.Tests;
  if (status == "passed") ++r.Passed;
  if (status == "failed") ++r.Failed;
  if (status == "error") ++r.Errors;
  if (status == "skipped") ++r.Skipped;
}

// What a file's folder tells; the cases kept are returned for the stack maps.
std::vector<ablunit::Case> ReadFolder(const Session& s, const base::Context& ctx,
                                      const std::string& folder, const PlanEntry& e, bool all,
                                      TestFileResult& r) {
  std::vector<ablunit::Case> kept;
  // output.txt is optional; without it the output stays empty.
  if (auto out = ReadHead(platform::Join(folder, "output.txt"), kReadLimit); out.ok()) {
    r.Output =
        CutText(std::string(base::TrimSpace(text::CrlfToLf(ReplaceInvalid(*out)))), kMaxFileOutput);
  }
  if (!e.File.Throws && !UndoThrow(s)) {
    r.Warnings.push_back(std::string(kNoThrowWarning) +
                         (r.Output.empty() ? "" : " (see the output for such messages)"));
  }
  auto outcome_text = platform::ReadFile(platform::Join(folder, "outcome.json"));
  // A missing or unparsable outcome.json returns with r.Outcome untouched. The caller has cleared
  // it, so it treats this file as the one that never finished.
  if (!outcome_text.ok()) return kept;
  auto outcome = base::json::Parse(*outcome_text);
  if (!outcome.ok() || !outcome->is_object()) return kept;
  std::string word;
  std::vector<std::string> errors;
  if (const auto* o = base::json::FindKey(*outcome, "outcome")) {
    // When decoding a field returns a truthy result, the same no-outcome path is taken.
    if (base::json::DecodeInto(*o, word, "outcome")) return kept;
  }
  if (const auto* e2 = base::json::FindKey(*outcome, "errors")) {
    if (base::json::DecodeInto(*e2, errors, "errors")) return kept;
  }
  r.Messages.clear();
  for (const auto& m : errors) r.Messages.push_back(CleanMessage(m));
  // Any outcome word other than "ran" is reported as given. For "error" on a source file, a syntax
  // check is run, and if it yields exactly one failed result with diagnostics, those diagnostics
  // replace the messages.
  if (word != "ran") {
    r.Outcome = word;
    if (word == "error" && s.IsSource(e.File.File)) {
      Session checker = s;
      checker.Timeout = kCompileLimit;
      auto check = CheckSyntax(ctx, checker, {e.File.File});
      if (check.ok() && check->Results.size() == 1 && !check->Results[0].Success &&
          !check->Results[0].Diagnostics.empty()) {
        r.Diagnostics = check->Results[0].Diagnostics;
        r.Messages.clear();
      }
    }
    return kept;
  }
  // After "ran", a missing or unreadable results.xml makes the file an error.
  auto report = platform::ReadFile(platform::Join(folder, "results.xml"));
  if (!report.ok()) {
    r.Outcome = "error";
    r.Messages.push_back("ABLUnit wrote no report");
    return kept;
  }
  auto cases = ablunit::ParseReport(ReplaceInvalid(*report));
  if (!cases.ok()) {
    r.Outcome = "error";
    r.Messages.push_back("unreadable ABLUnit report: " + cases.error().message());
    return kept;
  }
  std::optional<ablunit::Progress> progress;
  for (auto& c : *cases) {
    // Failures the report leaves without a message take the one recorded in updates.txt under
    // "Suite:Name". That file is read at most once per folder, and an unreadable one counts as
    // empty.
    if ((c.Status == "failed" || c.Status == "error") && c.Message.empty()) {
      if (!progress) {
        auto updates = platform::ReadFile(platform::Join(folder, "updates.txt"));
        progress = ablunit::ParseUpdates(updates.ok() ? ReplaceInvalid(*updates) : "");
      }
      if (auto it = progress->Messages.find(c.Suite + ":" + c.Name);
          it != progress->Messages.end()) {
        c.Message = it->second;
      }
    }
    Count(r, c.Status);
    // Passed cases are kept only when `all` is set. Every case is counted either way.
    if (c.Status != "passed" || all) kept.push_back(std::move(c));
  }
  // Any failure or error makes the file fail. Zero cases with none failing is an error, because no
  // test ran.
  if (r.Failed + r.Errors > 0) {
    r.Outcome = "failed";
  } else if (r.Tests > 0) {
    r.Outcome = "passed";
  } else {
    r.Outcome = "error";
    r.Messages.push_back("no test ran");
  }
  return kept;
}

// Reads the progress of a file that has no outcome; gives the test that was running. `stopped`:
// the run was stopped rather than died.
std::string ReadProgress(const std::string& folder, bool stopped, TestFileResult& r) {
  auto updates = platform::ReadFile(platform::Join(folder, "updates.txt"));
  // Without updates.txt, nothing about the file's tests is known beyond whether the run was
  // stopped or the session died.
  if (!updates.ok()) {
    r.Messages.push_back(
        base::Format("ABLUnit recorded no progress: the %s before the file's tests started",
                     stopped ? "run was stopped" : "session died"));
    return "";
  }
  ablunit::Progress p = ablunit::ParseUpdates(ReplaceInvalid(*updates));
  for (const auto& f : p.Finished) {
    Count(r, f.Status);
    // Finished tests are counted. Failures appear as cases with no message, since the message is
    // only in the final report.
    if (f.Status == "failed" || f.Status == "error") {
      TestCaseResult c;
      c.Name = f.Name;
      c.Status = f.Status;
      r.Cases.push_back(std::move(c));
    }
  }
  // For example, 3 finished and "testB" running gives "3 tests ended before the session stopped;
  // it stopped during testB (...)".
  std::string message = base::Format("%d %s ended before the session stopped", p.Finished.size(),
                                     p.Finished.size() == 1 ? "test" : "tests");
  if (!p.Running.empty()) message += "; it stopped during " + p.Running;
  message += " (failure details are only in ABLUnit's final report, which wasn't written)";
  r.Messages.push_back(std::move(message));
  return p.Running;
}

// The local file of a stack frame, when it is one of the project's files.
std::optional<std::string> ProjectFrame(const Session& s, const ablunit::Frame& f) {
  std::string local = ReportedFile(s, f.File);
  // Frames outside the project root, or inside its .vexo folder, are not project frames. Neither
  // is a path that isn't an existing regular file.
  if (!platform::HasPathPrefix(local, s.Root) ||
      platform::HasPathPrefix(local, platform::Join(s.Root, ".vexo")))
    return {};
  auto info = platform::Stat(local);
  if (!info.ok() || !info->Exists || info->IsDir) return {};
  return local;
}

// For each project file named by the kept cases' frames: the source file and line of each line
// of its expanded source, from one compile of all of them with listings.
std::map<std::string, std::vector<ListedLine>> StackMaps(
    const base::Context& ctx, const Session& s,
    const std::vector<std::vector<ablunit::Case>>& kept) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const auto& cases : kept) {
    for (const auto& c : cases) {
      for (const auto& frame : c.Stack) {
        auto local = ProjectFrame(s, frame);
        // Each source file is collected once, and only if it has a valid compile name.
        if (!local || !seen.insert(*local).second || !s.IsSource(*local)) continue;
        if (!CompileName(s, *local).ok()) continue;
        files.push_back(*local);
      }
    }
  }
  std::map<std::string, std::vector<ListedLine>> maps;
  if (files.empty()) return maps;
  Session compiler = s;
  compiler.Timeout = kCompileLimit;
  // One compile covers all files. If it fails, the maps stay empty and frames keep their raw
  // lines.
  auto compiled = Compile(ctx, compiler, files, {"listing", "xref"});
  if (!compiled.ok()) return maps;
  for (const auto& f : compiled->Files) {
    // Files that failed to compile or have no listing get no map, so their frames stay unmapped.
    if (f.Error || f.Listing.empty()) continue;
    std::vector<std::string> sources;
    if (auto xs = XrefFiles(s, f.Xref); xs.ok()) sources = std::move(*xs);
    // The index in this vector is the listing line minus one. The xref's file list lets included
    // lines resolve to their own files.
    maps[f.Path] = ListedLines(s, f.Path, ParseListing(f.Listing).Lines, sources);
  }
  return maps;
}

TestCaseResult CaseResult(const Session& s, const ablunit::Case& c, bool suite,
                          const std::map<std::string, std::vector<ListedLine>>& maps) {
  TestCaseResult r;
  r.Name = c.Name;
  r.Status = c.Status;
  r.ErrorType = c.ErrorType;
  r.DurationMs = c.DurationMs;
  r.Message = CleanMessage(c.Message);
  if (suite) r.ClassName = c.Class;
  for (const auto& frame : c.Stack) {
    auto local = ProjectFrame(s, frame);
    if (!local) continue;
    std::string file = s.Display(*local);
    int64_t line = frame.Line;
    if (auto it = maps.find(*local);
        it != maps.end() && line > 0 && static_cast<size_t>(line) <= it->second.size()) {
      const ListedLine& mapped = it->second[static_cast<size_t>(line - 1)];
      if (mapped.Line > 0) {
        file = mapped.File;
        line = mapped.Line;
      }
    }
    // The first project frame gives the case its file and line.
    if (r.File.empty()) {
      r.File = file;
      r.Line = line;
    }
    std::string routine = frame.Routine;
    // When the text after the routine's first blank contains a slash or backslash, it is treated
    // as a path and shown in display form. The first word is kept as it is.
    if (size_t blank = routine.find(' '); blank != std::string::npos) {
      std::string rest = routine.substr(blank + 1);
      if (rest.find_first_of("/\\") != std::string::npos) {
        routine = routine.substr(0, blank + 1) + s.Display(ReportedFile(s, rest));
      }
    }
    r.Stack.push_back(base::Format("%s:%d %s", file, line, routine));
  }
  return r;
}

}  // namespace

std::vector<std::string> TestRoots(const Session& s) {
  // Fallback order: the configured test roots, then the source root paths, then ".".
  if (!s.Settings.TestRoots.empty()) return s.Settings.TestRoots;
  std::vector<std::string> out;
  for (const auto& r : s.Settings.SourceRoots) out.push_back(r.Path);
  if (out.empty()) out.push_back(".");
  return out;
}

base::Result<std::vector<ablunit::TestFile>> ListTests(const Session& s,
                                                       const std::vector<std::string>& paths) {
  auto found = FindTestFiles(s, paths);
  if (!found.ok()) return found.error();
  bool undo_throw = UndoThrow(s);
  for (auto& f : *found) {
    // Listing adds the same missing-throw warning as running and shows paths in display form.
    if (!f.Throws && !undo_throw) f.Warnings.push_back(kNoThrowWarning);
    f.File = s.Display(f.File);
  }
  return found;
}

base::Result<TestsResult> RunTests(const base::Context& ctx, const Session& session,
                                   const std::vector<std::string>& paths, bool all,
                                   std::chrono::nanoseconds timeout) {
  if (base::Error refused = session.PolicyRefusal("running tests", "tests")) return refused;
  auto plan = Plan(session, paths);
  if (!plan.ok()) return plan.error();
  Session s = session;
  // A zero or negative timeout falls back to kDefaultTimeout.
  s.Timeout = timeout > std::chrono::nanoseconds::zero() ? timeout : kDefaultTimeout;
  // Named by this process and locked while it lives, so that a sweep can tell a stale one; the
  // folder goes with the object on every return.
  auto run_dir = platform::PrivateDir::Make(platform::ProcessEnviron(), "vexo-tests-");
  if (!run_dir.ok()) return run_dir.error();
  const std::string& run_path = (*run_dir)->path();

  std::vector<size_t> runnable;  // plan positions, numbered from 1 in this order
  base::json::Value tests = base::json::Value::array();
  // Entries with an Error are skipped without a folder number. If plan entry 0 errored, entries 1
  // and 2 use folders 1 and 2.
  for (size_t i = 0; i < plan->size(); ++i) {
    const PlanEntry& e = (*plan)[i];
    if (!e.Error.empty()) continue;
    runnable.push_back(i);
    base::json::Value t = {{"file", s.WorkerPath(e.File.File)}};
    if (!e.Whole) t["cases"] = e.Names;
    tests.push_back(std::move(t));
  }

  TestsResult r;
  r.Environment = s.Environment;
  r.OpenEdge = s.Installation;
  // The steady clock measures the duration. The wall clock is compared with protrace file times.
  auto began = base::Clock::now();
  auto began_wall = std::chrono::system_clock::now();
  bool stopped = false;  // the call ended (VE-XO is shutting down) before the run did
  if (!runnable.empty()) {
    base::json::Value request = {{"propath", s.Propath()}, {"tests", std::move(tests)}};
    if (auto dbs = RequestDatabases(s); !dbs.is_null()) request["databases"] = std::move(dbs);
    Session::OneShot once;
    base::Error err = s.RunOnce(ctx, "vexo_tests.r", std::move(request), run_path, &once);
    // Having no result means the call was stopped, the run timed out, or the session crashed.
    // Stopped is decided by the context. Timeout versus crash is decided by the error text, and a
    // crash then looks for a protrace.
    if (err && err.Is(base::ErrNoResult())) {
      stopped = ctx.Done();
      if (!stopped) {
        if (err.message().find("timed out") != std::string::npos) {
          r.TimedOut = true;
        } else {
          r.Crash = Crash{err.message(), "", "", "", {}};
          FindProtrace(s, began_wall, *r.Crash);
        }
      }
    } else if (err) {
      return err;
    } else {
      // A non-empty error string in the answer fails the whole call.
      if (const auto* e = base::json::FindKey(once.Answer, "error");
          e && e->is_string() && !e->get<std::string>().empty()) {
        return base::Error::New(e->get<std::string>());
      }
      auto dbs = ReadDatabaseStatuses(once.Answer, s.Remote(), s.Words);
      if (!dbs.ok()) return dbs.error();
      r.Databases = std::move(*dbs);
    }
    // Session output is kept in every branch that gets here, including a crash or timeout.
    r.Output =
        CutText(std::string(base::TrimSpace(text::CrlfToLf(once.Output))), kMaxSessionOutput);
  }
  r.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(base::Clock::now() - began).count();

  // Every plan entry starts as an error. Entries that were never sent keep that outcome together
  // with their plan error.
  std::vector<TestFileResult> results(plan->size());
  for (size_t i = 0; i < plan->size(); ++i) {
    results[i].File = s.Display((*plan)[i].File.File);
    results[i].Outcome = "error";
    if (!(*plan)[i].Error.empty()) results[i].Messages.push_back((*plan)[i].Error);
  }
  std::vector<std::vector<ablunit::Case>> kept(plan->size());
  bool stopped_file_seen = false;
  std::string stopped_test;
  for (size_t n = 0; n < runnable.size(); ++n) {
    size_t i = runnable[n];
    std::string folder = platform::Join(run_path, std::to_string(n + 1));
    TestFileResult& fr = results[i];
    // Cleared so that a folder with no outcome is recognised when ReadFolder leaves it empty.
    fr.Outcome.clear();
    kept[i] = ReadFolder(s, ctx, folder, (*plan)[i], all, fr);
    if (!fr.Outcome.empty()) continue;
    // Files run in order, so the first file without an outcome is the one that was running. Files
    // after it never ran.
    if (stopped_file_seen) {
      fr.Outcome = "not run";
      continue;
    }
    stopped_file_seen = true;
    // That file is "crashed" after a session crash and "interrupted" after a timeout or stop.
    // After a crash, it and its running test are recorded on the crash.
    fr.Outcome = r.Crash ? "crashed" : "interrupted";
    stopped_test = ReadProgress(folder, stopped, fr);
    if (r.Crash) {
      r.Crash->File = fr.File;
      r.Crash->Test = stopped_test;
    }
  }
  // The note picks the most specific place known: the test, then the file, then before any test
  // started.
  if (r.Crash) {
    std::string where = !r.Crash->Test.empty() ? "during test " + r.Crash->Test
                        : !r.Crash->File.empty()
                            ? "in " + r.Crash->File + ", before any of its tests started"
                            : "before any test started";
    r.Note = base::Format(
        "The OpenEdge session crashed %s (%s). Tests that ended before are counted; later files "
        "didn't run. See crash for the protrace and the file's output.",
        where, r.Crash->Error);
  } else if (stopped) {
    r.Note =
        "The run was stopped before it ended: VE-XO is shutting down. Tests that ended before are "
        "counted; the file running then is interrupted and later files didn't run.";
  } else if (r.TimedOut) {
    r.Note = base::Format(
        "The run timed out after %s: the file running then is interrupted and later files didn't "
        "run; pass a longer timeout, or run fewer files.",
        s.Timeout);
  }
  // Stack maps are built from the kept cases of all files together, so they need only one compile.
  auto maps = StackMaps(ctx, s, kept);
  for (size_t i = 0; i < plan->size(); ++i) {
    for (const auto& c : kept[i]) {
      results[i].Cases.push_back(CaseResult(s, c, (*plan)[i].File.IsSuite, maps));
    }
  }
  // Success needs at least one file, and every file must have passed. A "not run" or "interrupted"
  // file makes it false.
  r.Success = !results.empty();
  for (auto& fr : results) {
    r.Success = r.Success && fr.Outcome == "passed";
    ++r.Summary.Files;
    r.Summary.Tests += fr.Tests;
    r.Summary.Passed += fr.Passed;
    r.Summary.Failed += fr.Failed;
    r.Summary.Errors += fr.Errors;
    r.Summary.Skipped += fr.Skipped;
    r.Files.push_back(std::move(fr));
  }
  return r;
}

}  // namespace vexo::worker
