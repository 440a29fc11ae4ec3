/*
 * Checks generated files by compiling them from a scratch folder instead of the project.
 * PropathRel finds each file's name under its PROPATH entry. CheckGenerated writes each file under
 * that name into a fresh folder, either in the local work folder or on the session's host, and
 * puts that folder first in PROPATH for one compile request. It then maps the worker's results,
 * which are matched to the compiled files by position, back to the project paths and the generated
 * texts. A scope guard removes the folder on every return.
 */
#include "internal/worker/generated.h"

#include <filesystem>
#include <map>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/random.h"
#include "internal/base/strings.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/workdir.h"

namespace vexo::worker {
namespace {

constexpr const char* kCheckName = "vexo_generated_check.p";

// A generated file with its name relative to its PROPATH entry, which is also its path inside the
// scratch folder.
struct Placed {
  GeneratedFile File;
  std::string Rel;
};

// Removes the scratch folder when the check ends, whatever the outcome.
class ScratchFolder {
 public:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  // Removal errors go into ec and are dropped, so the destructor never throws.
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

std::pair<std::string, bool> PropathRel(const std::string& root, const std::string& path,
                                        const config::Settings& settings) {
  auto entries = LocalPropath(root, settings);
  std::string abs = platform::IsAbs(path) ? platform::Clean(path) : platform::Join(root, path);
  int i = PropathEntry(entries, abs, [&](const std::string& folder) {
    for (const auto& r : settings.SourceRoots) {
      std::string p = platform::IsAbs(r.Path) ? r.Path : platform::Join(root, r.Path);
      if (platform::SamePath(p, folder)) return true;
    }
    return false;
  });
  // Worked case: with PROPATH src and src/app and source root src, /p/src/app/x.p is held by src
  // and gives app/x.p. Without that source root, src/app wins and gives x.p.
  if (i < 0) return {"", false};
  auto rel = platform::Rel(entries[static_cast<size_t>(i)], abs);
  // A path that is the entry folder itself gives "." and is refused, as is a path that Rel can't
  // express.
  if (!rel.ok() || *rel == ".") return {"", false};
  return {platform::ToSlash(*rel), true};
}

base::Result<CheckSyntaxResult> CheckGenerated(const base::Context& ctx, const Session& s,
                                               const std::vector<GeneratedFile>& files,
                                               const std::string& check,
                                               const std::string& check_path) {
  // Every file is placed before the scratch folder is made, so a refusal leaves nothing behind to
  // remove.
  std::vector<Placed> placed;
  for (const auto& f : files) {
    auto [rel, ok] = PropathRel(s.Root, f.Path, s.Settings);
    if (!ok) {
      return base::Errorf("%s is not under any PROPATH entry of environment %s", s.Display(f.Path),
                          s.Environment);
    }
    placed.push_back({f, rel});
  }
  // The check program is placed last and always compiled, so its result is the last one.
  if (!check.empty()) placed.push_back({{s.Abs(check_path), check, true}, kCheckName});

  auto name = base::RandomHex(6);
  if (!name.ok()) return name.error();
  std::optional<ScratchFolder> scratch;
  std::string folder;
  if (s.Host) {
    folder = s.Host->Work + "/generate/g-" + *name;
  } else {
    auto work = project::WorkDir(s.Root, "generate");
    if (work.Err) return work.Err;
    scratch.emplace(platform::Join(work.Path, "g-" + *name));
    folder = platform::ToSlash(scratch->path());
  }
  // On a host the folder goes however the check ends, even when the caller's context has.
  struct RemoveOnHost {
    const Session& S;
    std::string Folder;
    ~RemoveOnHost() { S.RemoveRemote(Folder); }
  } remove_on_host{s, s.Host ? folder : std::string()};

  SourceLines texts;  // the generated texts, keyed by relative name
  std::vector<std::string> names;
  std::vector<const Placed*> compiled;
  for (const auto& p : placed) {
    base::Error err;
    if (s.Host) {
      std::string target = folder + "/" + p.Rel;
      std::string dir = target.substr(0, target.rfind('/'));
      err = s.Host->Host->Run(ctx, "mkdir -p " + remote::Quote(dir)).Err;
      if (!err) err = s.Host->Host->WriteFile(ctx, target, p.File.Content);
    } else {
      std::string target = platform::Join(scratch->path(), p.Rel);
      err = platform::MakeDirs(platform::Join(target, ".."), 0755);
      if (!err) err = base::WriteFileAtomic(target, p.File.Content, 0644);
    }
    if (err) return base::Errorf("writing the generated files for the compile check: %w", err);
    texts.Put(p.Rel, p.File.Content);
    if (!p.File.Compile) continue;
    // A class goes by its name relative to PROPATH, which starts with the scratch folder. A
    // procedure goes by its full path in that folder.
    names.push_back(platform::Extension(p.Rel) == ".cls" ? p.Rel : folder + "/" + p.Rel);
    // compiled lines up with names, so the i-th result belongs to compiled[i].
    compiled.push_back(&p);
  }
  if (compiled.empty()) return base::Error::New("nothing to compile");
  // The scratch folder comes before the session's PROPATH, so a generated file is found ahead of a
  // project file with the same relative name.
  base::json::Value request = {{"op", "compile"},
                               {"files", names},
                               {"propath", folder + "," + s.Propath()},
                               {"outputs", base::json::Value::array()}};
  auto answer = s.Call(ctx, std::move(request), s.Timeout, Session::Mirror::kSync);
  if (!answer.ok()) return answer.error();

  CheckSyntaxResult r;
  r.Environment = s.Environment;
  r.OpenEdge = s.Installation;
  auto dbs = ReadDatabaseStatuses(*answer, s.Remote(), s.Words);
  if (!dbs.ok()) return dbs.error();
  r.Databases = std::move(*dbs);
  std::vector<CompiledFile> results;
  // A missing results key leaves the list empty, which the count check below then refuses.
  if (const auto* list = base::json::FindKey(*answer, "results")) {
    if (base::Error err = base::json::DecodeInto(*list, results, "results")) return err;
  }
  if (results.size() != compiled.size()) {
    return base::Errorf("the worker returned %d results for %d files", results.size(),
                        compiled.size());
  }
  // A message's file, as the compiler names it, back to the generated file it is in.
  auto generated = [&](const std::string& reported) -> const Placed* {
    // Example: with the placed name acme/New.cls, a reported <folder>/acme/New.cls becomes
    // acme/New.cls and matches. A name outside the folder is compared as it stands, and when
    // nothing matches the message keeps its file.
    std::string n = platform::FromWindowsText(reported);
    if (auto rel = platform::Rel(folder, n); rel.ok()) n = std::move(*rel);
    // Compared as the platform compares paths: here two names differing in case are two files.
    for (const auto& p : placed) {
      if (platform::SamePath(p.Rel, n)) return &p;
    }
    return nullptr;
  };
  SourceLines lines;
  for (size_t i = 0; i < results.size(); ++i) {
    CompiledFile& f = results[i];
    f.Path = compiled[i]->File.Path;
    // origin[k] holds the generated file of f.Messages[k], or null when the message names no file
    // or an unmatched one.
    std::vector<const Placed*> origin;
    for (auto& m : f.Messages) {
      const Placed* g = m.File.empty() ? nullptr : generated(m.File);
      origin.push_back(g);
      if (g) m.File = g->File.Path;
    }
    FileResult fr = MakeFileResult(s, lines, f);
    // Diagnostics are taken to follow the messages in order. The bound on both sizes keeps the
    // indexes in range, and the source line comes from the generated text.
    for (size_t k = 0; k < origin.size() && k < fr.Diagnostics.size(); ++k) {
      if (origin[k]) fr.Diagnostics[k].Source = texts.Line(origin[k]->Rel, f.Messages[k].Line);
    }
    r.Success = r.Success && fr.Success;
    r.Results.push_back(std::move(fr));
  }
  // The check program's result is reported under check_path instead of its scratch name.
  if (!check.empty() && !r.Results.empty()) r.Results.back().File = check_path;
  return r;
}

}  // namespace vexo::worker
