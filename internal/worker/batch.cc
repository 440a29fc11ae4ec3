/*
 * Compiles a batch of source files in one worker request and turns each file's answer into a
 * checked record. PrepareBatch resolves each name to an absolute path and a compile name. A file
 * failing either step gets a one-error result at once; the rest go into Send, and their positions
 * go into Sent, so answers indexed in send order map back to the caller's order. CheckBatch hands
 * Send to CompileIsolating and fills each result, cross-reference and Compiled slot. NotTried
 * gives the would-be-sent files an earlier Broken reason, and AnalyzeBatch adds listing blocks and
 * lines.
 */
#include "internal/worker/batch.h"

#include "internal/base/format.h"
#include "internal/worker/isolate.h"

namespace vexo::worker {
namespace {

// A batch's records with the refused files filled in, and the files to send: their absolute
// paths and their positions.
struct BatchFiles {
  CheckBatchResult Out;
  std::vector<std::string> Send;
  // Sent[k] is the index in Out.Files of the file at Send[k].
  std::vector<size_t> Sent;
};

BatchFiles PrepareBatch(const Session& s, const std::vector<std::string>& files) {
  BatchFiles p;
  CheckBatchResult& out = p.Out;
  out.Files.resize(files.size());
  out.Compiled.resize(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    CheckedFile& c = out.Files[i];
    c.Xref.File = files[i];
    auto abs = s.SourcePath(files[i]);
    // When SourcePath fails, the compile name check is skipped and its error is kept.
    base::Error err = abs.ok() ? base::Error() : abs.error();
    if (!err) {
      auto name = CompileName(s, *abs);
      if (!name.ok()) err = name.error();
    }
    if (err) {
      c.Xref.Error = err.message();
      std::string shown = s.Display(abs.ok() ? *abs : files[i]);
      c.Result = {shown, false, 1, 0, {{"error", 0, shown, 0, 0, err.message(), ""}}};
      continue;
    }
    p.Send.push_back(*abs);
    p.Sent.push_back(i);
  }
  return p;
}

}  // namespace

base::Result<CheckBatchResult> CheckBatch(const base::Context& ctx, const Session& s,
                                          const std::vector<std::string>& files,
                                          const std::vector<std::string>& outputs) {
  BatchFiles p = PrepareBatch(s, files);
  CheckBatchResult& out = p.Out;
  const std::vector<std::string>& send = p.Send;
  // With nothing to send, the refused records come back without starting a request.
  if (send.empty()) return std::move(out);
  auto answers = CompileIsolating(ctx, s, send, outputs);
  // Only a failure of the request as a whole fails the batch; per-file failures are recorded
  // below.
  if (!answers.ok()) return answers.error();
  out.Databases = std::move(answers->Databases);
  out.Broken = std::move(answers->Broken);
  SourceLines lines;
  for (size_t k = 0; k < p.Sent.size(); ++k) {
    size_t i = p.Sent[k];
    CheckedFile& c = out.Files[i];
    if (!answers->Files[k]) {
      // Its compile stopped the process: not compiled, like a compile error, with the reason.
      c.Xref.Error = answers->Stopped[k];
      c.Result = StoppedResult(s, send[k], c.Xref.Error);
      continue;
    }
    CompiledFile& f = *answers->Files[k];
    c.Result = MakeFileResult(s, lines, f);
    // The Xref error names the first error-severity diagnostic as file:line: message, falling back
    // to "doesn't compile" when no diagnostic is an error.
    if (!c.Result.Success) {
      c.Xref.Error = "doesn't compile";
      for (const auto& d : c.Result.Diagnostics) {
        if (d.Severity != "error") continue;
        c.Xref.Error = base::Format("%s:%d: %s", d.File, d.Line, d.Message);
        break;
      }
    } else if (!f.Xref.empty()) {
      if (auto read = ReadXref(s, f.Xref); !read.ok()) {
        c.Xref.Error = "reading its XREF-XML output: " + read.error().message();
      } else {
        c.Xref.Sources = std::move(read->Sources);
        c.Xref.References = std::move(read->References);
      }
    }
    // f is moved into Compiled only after MakeFileResult and ReadXref have read it.
    out.Compiled[i] = std::move(f);
  }
  return std::move(out);
}

CheckBatchResult NotTried(const Session& s, const std::vector<std::string>& files,
                          const std::string& broken) {
  BatchFiles p = PrepareBatch(s, files);
  p.Out.Broken = broken;
  // Refused files keep their own reasons; only the files that would have been sent take broken.
  for (size_t k = 0; k < p.Sent.size(); ++k) {
    CheckedFile& c = p.Out.Files[p.Sent[k]];
    c.Xref.Error = broken;
    c.Result = StoppedResult(s, p.Send[k], broken);
  }
  return std::move(p.Out);
}

base::Result<AnalyzeBatchResult> AnalyzeBatch(const base::Context& ctx, const Session& s,
                                              const std::vector<std::string>& files) {
  auto batch = CheckBatch(ctx, s, files, {"xref", "listing"});
  if (!batch.ok()) return batch.error();
  AnalyzeBatchResult out;
  out.Databases = std::move(batch->Databases);
  out.Broken = std::move(batch->Broken);
  out.Files.resize(batch->Files.size());
  for (size_t i = 0; i < batch->Files.size(); ++i) {
    AnalyzedFile& a = out.Files[i];
    a.Checked = std::move(batch->Files[i]);
    const auto& compiled = batch->Compiled[i];
    a.Answered = compiled.has_value();
    // Blocks and Lines are filled only for a successful compile with a listing, but Answered
    // records any compiled answer, even a failed one.
    if (!compiled || !a.Checked.Result.Success || compiled->Listing.empty()) continue;
    ParsedListing parsed = ParseListing(compiled->Listing);
    const auto& sources = a.Checked.Xref.Sources;
    a.Blocks = ListingBlocks(s, std::move(parsed.Rows), sources);
    a.Lines = ListedLines(s, compiled->Path, parsed.Lines, sources);
  }
  return out;
}

}  // namespace vexo::worker
