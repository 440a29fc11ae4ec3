#include "internal/worker/batch.h"

#include "internal/base/format.h"

namespace vexo::worker {
namespace {

// How many files of one batch are found by halving before the rest of the batch is compiled
// one file per request: halving finds a few killers in a handful of requests, but a batch full of
// them (or a session that dies on every compile) would restart the session about twice per file.
// One file per request costs at most one restart per file and always ends.
constexpr int kHalvedKillers = 3;

// The worker's answers for the files of a batch, and, for each file whose compile stopped the
// OpenEdge process, why it stopped.
struct Answers {
  std::vector<std::optional<CompiledFile>> Files;
  std::vector<std::string> Killed;
  std::vector<DatabaseStatus> Databases;
};

// A stop's message on one line (it holds the session's last output), without the pool's note on
// the session's restart, which says nothing about the file.
std::string OneLine(std::string_view message) {
  std::string out;
  while (!message.empty()) {
    size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (line.empty() || line.starts_with("OpenEdge session: ")) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}

// Compiles files[from, to) in one request. When the OpenEdge process dies on it, the run is
// split in halves and each half compiled on its own, down to the one file that kills the
// process, which gets the error instead of an answer; the others are compiled. Once a few such
// files are found, the rest goes one file per request. Errors other than the process dying
// (time limit, cancellation, a closed pool, a session that can't start) fail the whole batch.
base::Error CompileSplitting(const base::Context& ctx, const Session& s,
                             const std::vector<std::string>& files, size_t from, size_t to,
                             const std::vector<std::string>& outputs, Answers& out, int& killers) {
  if (to - from > 1 && killers >= kHalvedKillers) {
    for (size_t i = from; i < to; ++i) {
      if (base::Error e = CompileSplitting(ctx, s, files, i, i + 1, outputs, out, killers)) {
        return e;
      }
    }
    return {};
  }
  std::vector<std::string> part(files.begin() + static_cast<std::ptrdiff_t>(from),
                                files.begin() + static_cast<std::ptrdiff_t>(to));
  auto compiled = Compile(ctx, s, part, outputs);
  if (compiled.ok()) {
    for (size_t k = 0; k < compiled->Files.size() && from + k < to; ++k) {
      out.Files[from + k] = std::move(compiled->Files[k]);
    }
    out.Databases = std::move(compiled->Databases);
    return {};
  }
  const base::Error& err = compiled.error();
  if (ctx.Done() || !err.Is(base::ErrWorkerStopped())) return err;
  if (to - from == 1) {
    ++killers;
    out.Killed[from] = "the OpenEdge session stopped while compiling it: " + OneLine(err.message());
    return {};
  }
  const size_t mid = from + (to - from) / 2;
  if (base::Error e = CompileSplitting(ctx, s, files, from, mid, outputs, out, killers)) return e;
  return CompileSplitting(ctx, s, files, mid, to, outputs, out, killers);
}

}  // namespace

base::Result<CheckBatchResult> CheckBatch(const base::Context& ctx, const Session& s,
                                          const std::vector<std::string>& files,
                                          const std::vector<std::string>& outputs) {
  CheckBatchResult out;
  out.Files.resize(files.size());
  out.Compiled.resize(files.size());
  std::vector<std::string> send;  // absolute paths of the files that pass the checks
  std::vector<size_t> sent;       // their positions
  for (size_t i = 0; i < files.size(); ++i) {
    CheckedFile& c = out.Files[i];
    c.Xref.File = files[i];
    auto abs = s.SourcePath(files[i]);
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
    send.push_back(*abs);
    sent.push_back(i);
  }
  if (send.empty()) return out;
  Answers answers;
  answers.Files.resize(send.size());
  answers.Killed.resize(send.size());
  int killers = 0;
  if (base::Error err = CompileSplitting(ctx, s, send, 0, send.size(), outputs, answers, killers)) {
    return err;
  }
  out.Databases = std::move(answers.Databases);
  SourceLines lines;
  for (size_t k = 0; k < sent.size(); ++k) {
    size_t i = sent[k];
    CheckedFile& c = out.Files[i];
    if (!answers.Files[k]) {
      // Its compile stopped the process: not compiled, like a compile error, with the reason.
      const std::string& why = answers.Killed[k];
      std::string shown = s.Display(send[k]);
      c.Xref.Error = why;
      c.Result = {shown, false, 1, 0, {{"error", 0, shown, 0, 0, why, ""}}};
      continue;
    }
    CompiledFile& f = *answers.Files[k];
    c.Result = MakeFileResult(s, lines, f);
    if (!c.Result.Success) {
      c.Xref.Error = "doesn't compile";
      for (const auto& d : c.Result.Diagnostics) {
        if (d.Severity != "error") continue;
        c.Xref.Error = base::Format("%s:%d: %s", d.File, d.Line, d.Message);
        break;
      }
    } else if (!f.Xref.empty()) {
      auto sources = XrefFiles(s, f.Xref);
      if (!sources.ok()) {
        c.Xref.Error = "reading its XREF-XML output: " + sources.error().message();
      } else if (auto refs = ParseXref(s, f.Xref); !refs.ok()) {
        c.Xref.Error = "reading its XREF-XML output: " + refs.error().message();
      } else {
        c.Xref.Sources = std::move(*sources);
        c.Xref.References = std::move(*refs);
      }
    }
    out.Compiled[i] = std::move(f);
  }
  return out;
}

base::Result<std::vector<XrefFile>> XrefBatch(const base::Context& ctx, const Session& s,
                                              const std::vector<std::string>& files) {
  auto batch = CheckBatch(ctx, s, files, {"xref"});
  if (!batch.ok()) return batch.error();
  std::vector<XrefFile> out;
  out.reserve(batch->Files.size());
  for (auto& c : batch->Files) out.push_back(std::move(c.Xref));
  return out;
}

base::Result<AnalyzeBatchResult> AnalyzeBatch(const base::Context& ctx, const Session& s,
                                              const std::vector<std::string>& files) {
  auto batch = CheckBatch(ctx, s, files, {"xref", "listing"});
  if (!batch.ok()) return batch.error();
  AnalyzeBatchResult out;
  out.Databases = std::move(batch->Databases);
  out.Files.resize(batch->Files.size());
  for (size_t i = 0; i < batch->Files.size(); ++i) {
    AnalyzedFile& a = out.Files[i];
    a.Checked = std::move(batch->Files[i]);
    const auto& compiled = batch->Compiled[i];
    if (!compiled || !a.Checked.Result.Success || compiled->Listing.empty()) continue;
    ParsedListing parsed = ParseListing(compiled->Listing);
    const auto& sources = a.Checked.Xref.Sources;
    a.Blocks = ListingBlocks(s, std::move(parsed.Rows), sources);
    a.Lines = ListedLines(s, compiled->Path, parsed.Lines, sources);
  }
  return out;
}

}  // namespace vexo::worker
