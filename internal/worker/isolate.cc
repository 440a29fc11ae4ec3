#include "internal/worker/isolate.h"

#include "internal/base/format.h"

namespace vexo::worker {
namespace {

// How many files of one compile are found by halving before the rest is compiled one file per
// request: halving finds a few killers in a handful of requests, but a request full of them
// would restart the session about twice per file. One file per request costs at most one
// restart per file and always ends.
constexpr int kHalvedKillers = 3;

// A stop's message on one line (it holds the session's last output), without the pool's note on
// the session's restart, which says nothing about the file.
std::string StopLine(std::string_view message) {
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

// One isolating compile: the files, what was found so far, and the files that stopped the
// session one after another with no compile between them that the session survived.
class Isolator {
 public:
  Isolator(const base::Context& ctx, const Session& s, const std::vector<std::string>& files,
           const std::vector<std::string>& outputs, IsolatedCompile& out)
      : ctx_(ctx), s_(s), files_(files), outputs_(outputs), out_(out) {}

  // Compiles files[from, to) in one request, or, when the session stops on it, in halves.
  base::Error Run(size_t from, size_t to) {
    if (to - from > 1 && killers_ >= kHalvedKillers) {
      for (size_t i = from; i < to; ++i) {
        if (base::Error e = Run(i, i + 1)) return e;
      }
      return {};
    }
    std::vector<std::string> part(files_.begin() + static_cast<std::ptrdiff_t>(from),
                                  files_.begin() + static_cast<std::ptrdiff_t>(to));
    auto compiled = Compile(ctx_, s_, part, outputs_);
    if (compiled.ok()) {
      for (size_t k = 0; k < compiled->Files.size() && from + k < to; ++k) {
        out_.Files[from + k] = std::move(compiled->Files[k]);
      }
      out_.Databases = std::move(compiled->Databases);
      row_.clear();
      return {};
    }
    const base::Error& err = compiled.error();
    if (ctx_.Done() || !err.Is(base::ErrWorkerStopped())) return err;
    if (to - from == 1) {
      ++killers_;
      out_.Stopped[from] =
          "the OpenEdge session stopped while compiling it: " + StopLine(err.message());
      row_.push_back(from);
      if (row_.size() < static_cast<size_t>(kStoppedInARow)) return {};
      // A fresh session died on each of these files alone: it dies on every compile, and
      // blaming file after file would start a session per file for nothing.
      std::string names;
      for (size_t i : row_) names += (names.empty() ? "" : ", ") + s_.Display(files_[i]);
      out_.Broken = base::Format(
          "the OpenEdge session stopped while compiling each of %s, one file at a time, so VE-XO "
          "stopped compiling: %s",
          names, StopLine(err.message()));
      return err;  // unwinds the halving; CompileIsolating keeps what was answered
    }
    const size_t mid = from + (to - from) / 2;
    if (base::Error e = Run(from, mid)) return e;
    return Run(mid, to);
  }

 private:
  const base::Context& ctx_;
  const Session& s_;
  const std::vector<std::string>& files_;
  const std::vector<std::string>& outputs_;
  IsolatedCompile& out_;
  int killers_ = 0;
  std::vector<size_t> row_;
};

}  // namespace

base::Result<IsolatedCompile> CompileIsolating(const base::Context& ctx, const Session& s,
                                               const std::vector<std::string>& files,
                                               const std::vector<std::string>& outputs) {
  IsolatedCompile out;
  out.Files.resize(files.size());
  out.Stopped.resize(files.size());
  if (base::Error err = Isolator(ctx, s, files, outputs, out).Run(0, files.size())) {
    if (out.Broken.empty()) return err;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!out.Files[i] && out.Stopped[i].empty()) out.Stopped[i] = out.Broken;
    }
  }
  return out;
}

FileResult StoppedResult(const Session& s, const std::string& path, const std::string& why) {
  std::string shown = s.Display(path);
  return {shown, false, 1, 0, {{"error", 0, shown, 0, 0, why, ""}}};
}

}  // namespace vexo::worker
