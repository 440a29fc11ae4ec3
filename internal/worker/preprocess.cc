/*
 * Compiles one file, asking for preprocess and xref output, and fills the result's compile header
 * from that compile. When the compiler gave preprocessed text, it writes the text into the
 * project's "preprocess" work folder under the file's displayed path. It then reports the written
 * path, the byte count and the line count, and includes the text inline when it is small enough.
 */
#include "internal/worker/preprocess.h"

#include <algorithm>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/workdir.h"

namespace vexo::worker {

base::Result<PreprocessResult> Preprocess(const base::Context& ctx, const Session& s,
                                          const std::string& file) {
  auto compiled = Compile(ctx, s, {file}, {"preprocess", "xref"});
  if (!compiled.ok()) return compiled.error();
  const CompiledFile& f = compiled->Files[0];
  PreprocessResult r;
  FillCompileHeader(r, s, f, std::move(compiled->Databases));
  // With no preprocessed text, the result carries only the compile header and no file is written.
  if (f.Preprocess.empty()) return r;
  auto dir = project::WorkDir(s.Root, "preprocess");
  if (dir.Err) return dir.Err;
  // A path shown relative never holds "..", so the written file stays in the folder.
  std::string shown = s.Display(f.Path);
  // An absolute displayed path keeps only what follows its last '/', its base name.
  if (platform::IsAbs(shown)) shown = shown.substr(shown.rfind('/') + 1);
  std::string name = platform::Join(dir.Path, shown);
  // Rejects a joined name that escapes the folder, or one that is the folder itself, as an empty
  // shown path would give.
  if (!platform::HasPathPrefix(name, dir.Path) || name == platform::Clean(dir.Path)) {
    return base::Errorf("%s can't be written under %s", shown, dir.Path);
  }
  // Displayed paths such as "src/app/x.p" need their subfolders created first.
  std::string folder = name.substr(0, name.rfind('/'));
  if (base::Error err = platform::MakeDirs(folder, 0755)) return err;
  if (base::Error err = base::WriteFileAtomic(name, f.Preprocess, 0644)) return err;
  const std::string& t = f.Preprocess;
  r.Output = s.Display(name);
  r.Bytes = static_cast<int64_t>(t.size());
  // "a\nb" gives 1 newline plus 1, so 2 lines. "a\n" gives 1 plus 0, so 1 line.
  r.Lines = std::count(t.begin(), t.end(), '\n') + (t.ends_with('\n') ? 0 : 1);
  if (t.size() <= kMaxInlinePreprocessed) r.Content = t;
  return r;
}

}  // namespace vexo::worker
