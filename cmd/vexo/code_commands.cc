// The commands that work on a project's ABL source.
#include <chrono>

#include "cmd/vexo/cli.h"
#include "internal/base/format.h"
#include "internal/worker/compile.h"
#include "internal/worker/listing.h"
#include "internal/worker/pool.h"
#include "internal/worker/preprocess.h"
#include "internal/worker/run.h"
#include "internal/worker/test_run.h"
#include "internal/worker/xref.h"

namespace vexo::cli {
namespace {

// `check-syntax`: the syntax check of the files given.
Outcome RunCheckSyntax(const base::Context& ctx, const std::vector<std::string>& args,
                       std::FILE* out) {
  base::FlagSet set("check-syntax");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::vector<std::string> files = ParseOptions(set, args);
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  (*session)->Workers = worker::NewPool();
  auto result = worker::CheckSyntax(ctx, **session, files);
  (*session)->Workers->Close();
  if (!result.ok()) return result.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*result))) return err;
  // The result is printed first; a check that found problems then ends with status 1.
  return result->Success ? Outcome() : Outcome::Unsuccessful();
}

// `preprocess`, `xref` and `listing`: the same session, each with its own options (an option of
// another of the three is refused rather than ignored).
enum class CompileOutput { kPreprocess, kXref, kListing };

Outcome RunCompileOutput(CompileOutput kind, const std::string& word, const base::Context& ctx,
                         const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set(word);
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  // These locals stand in for options that this kind does not register, so an option belonging to
  // another of the three is refused by parsing rather than ignored.
  std::vector<std::string> no_types;
  std::string no_object;
  int64_t no_limit = 0, no_lines = 0;
  std::vector<std::string>* types = &no_types;
  std::string* object = &no_object;
  int64_t* limit = &no_limit;
  int64_t* lines = &no_lines;
  if (kind == CompileOutput::kXref) {
    types = set.List("types", "xref: comma-separated reference types");
    object = set.String("object", "",
                        "xref: only references whose object or context contains this text");
    limit = set.Int("limit", 100, "xref: maximum references");
  }
  if (kind == CompileOutput::kListing) {
    lines = set.Int("lines", 0, "listing: number of listing lines to show");
  }
  std::vector<std::string> files = ParseOptions(set, args);
  // Both no file and two files are refused, each with the command's own word in the message.
  if (files.size() != 1) return base::Errorf("%s takes exactly one file", word);
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  base::json::Value printed;
  switch (kind) {
    case CompileOutput::kPreprocess: {
      auto r = worker::Preprocess(ctx, **session, files[0]);
      if (!r.ok()) return r.error();
      printed = base::json::Encode(*r);
      break;
    }
    case CompileOutput::kXref: {
      worker::XrefFilter filter;
      filter.Types = *types;
      filter.Text = *object;
      filter.Limit = *limit;
      auto r = worker::Xref(ctx, **session, files[0], filter);
      if (!r.ok()) return r.error();
      printed = base::json::Encode(*r);
      break;
    }
    case CompileOutput::kListing: {
      auto r = worker::Listing(ctx, **session, files[0], 1, *lines);
      if (!r.ok()) return r.error();
      printed = base::json::Encode(*r);
      break;
    }
  }
  // An empty error from PrintJSON converts into a successful Outcome, and a write failure into an
  // error.
  return PrintJSON(out, printed);
}

Outcome RunPreprocess(const base::Context& ctx, const std::vector<std::string>& args,
                      std::FILE* out) {
  // The word passed on also names the flag set, which picks the help entry and placeholders.
  return RunCompileOutput(CompileOutput::kPreprocess, "preprocess", ctx, args, out);
}
Outcome RunXref(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  return RunCompileOutput(CompileOutput::kXref, "xref", ctx, args, out);
}
Outcome RunListing(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  return RunCompileOutput(CompileOutput::kListing, "listing", ctx, args, out);
}

// `run`: one procedure run once, with an optional trace.
Outcome RunProgram(const base::Context& ctx, const std::vector<std::string>& args, std::FILE* out) {
  base::FlagSet set("run");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::chrono::nanoseconds* timeout =
      set.Duration("timeout", std::chrono::seconds(120), "maximum run time");
  std::vector<std::string>* trace =
      set.List("trace", "what to log during the run, comma-separated: queries, calls");
  std::vector<std::string> files = ParseOptions(set, args);
  if (files.size() != 1) return base::Error::New("run takes exactly one .p file");
  auto session = NewSession(*project, *env, *dlc);
  if (!session.ok()) return session.error();
  auto r = worker::Run(ctx, **session, files[0], *timeout, *trace);
  if (!r.ok()) return r.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*r))) return err;
  // Any run outcome other than "completed" still prints its result but ends with status 1.
  return r->Outcome == "completed" ? Outcome() : Outcome::Unsuccessful();
}

// `test`: the ABLUnit tests of files, folders or file#test (all when none), listed or run.
Outcome RunTestCommand(const base::Context& ctx, const std::vector<std::string>& args,
                       std::FILE* out) {
  base::FlagSet set("test");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  std::string* dlc = DlcOption(set);
  std::chrono::nanoseconds* timeout =
      set.Duration("timeout", std::chrono::minutes(10), "maximum run time");
  bool* all = set.Bool("all", false, "list the tests that passed too");
  bool* list = set.Bool("list", false, "list the tests without running them");
  std::vector<std::string> paths = ParseOptions(set, args);
  // Listing the tests reads their files: no client starts for it.
  auto session = NewSession(*project, *env, *dlc, !*list);
  if (!session.ok()) return session.error();
  if (*list) {
    // Listing reads the files through the session alone and needs no context.
    auto files = worker::ListTests(**session, paths);
    if (!files.ok()) return files.error();
    return PrintJSON(out, base::json::Encode(*files));
  }
  // --all only widens what is reported, and the timeout defaults to ten minutes.
  auto r = worker::RunTests(ctx, **session, paths, *all, *timeout);
  if (!r.ok()) return r.error();
  if (base::Error err = PrintJSON(out, base::json::Encode(*r))) return err;
  return r->Success ? Outcome() : Outcome::Unsuccessful();
}

}  // namespace

void AddCodeCommands(CommandTable& table) {
  // Every code command receives the signal context so its work can be cancelled.
  table.push_back({"check-syntax", {true, RunCheckSyntax}});
  table.push_back({"preprocess", {true, RunPreprocess}});
  table.push_back({"xref", {true, RunXref}});
  table.push_back({"listing", {true, RunListing}});
  table.push_back({"run", {true, RunProgram}});
  table.push_back({"test", {true, RunTestCommand}});
}

}  // namespace vexo::cli
