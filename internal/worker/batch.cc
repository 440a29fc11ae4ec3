#include "internal/worker/batch.h"

#include "internal/base/format.h"

namespace vexo::worker {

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
  auto compiled = Compile(ctx, s, send, outputs);
  if (!compiled.ok()) return compiled.error();
  out.Databases = std::move(compiled->databases);
  SourceLines lines;
  for (size_t k = 0; k < sent.size(); ++k) {
    size_t i = sent[k];
    CompiledFile& f = compiled->files[k];
    CheckedFile& c = out.Files[i];
    c.Result = MakeFileResult(s, lines, f);
    if (!c.Result.success) {
      c.Xref.Error = "doesn't compile";
      for (const auto& d : c.Result.diagnostics) {
        if (d.severity != "error") continue;
        c.Xref.Error = base::Format("%s:%d: %s", d.file, d.line, d.message);
        break;
      }
    } else if (!f.xref.empty()) {
      auto sources = XrefFiles(s, f.xref);
      if (!sources.ok()) {
        c.Xref.Error = "reading its XREF-XML output: " + sources.error().message();
      } else if (auto refs = ParseXref(s, f.xref); !refs.ok()) {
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
    if (!compiled || !a.Checked.Result.success || compiled->listing.empty()) continue;
    ParsedListing parsed = ParseListing(compiled->listing);
    const auto& sources = a.Checked.Xref.Sources;
    a.Blocks = ListingBlocks(s, std::move(parsed.rows), sources);
    a.Lines = ListedLines(s, compiled->path, parsed.lines, sources);
  }
  return out;
}

}  // namespace vexo::worker
