#include "internal/classdoc/refresh.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/classes/jsondoc.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::classdoc {
namespace {

constexpr size_t kMaxIssues = 50;

// A path made absolute against the root and cleaned; "\" read as a separator.
std::string Abs(const std::string& root, const std::string& path) {
  std::string p = platform::FromWindowsText(path);
  if (platform::IsAbs(p) || platform::IsForeignAbs(p)) return platform::Clean(p);
  return platform::Join(root, p);
}

struct Folder {
  std::string Path;
  std::vector<std::shared_ptr<const classes::Class>> Classes;
  std::string File;
  bool Configured = false;
};

std::string DocDir(const std::string& root, const std::vector<Folder>& folders) {
  std::string common;
  bool any = false;
  for (const auto& f : folders) {
    if (!f.Configured) continue;
    std::string parent = platform::Join(f.File, "..");
    if (!platform::HasPathPrefix(parent, root)) continue;
    if (any && !platform::SamePath(common, parent)) return "doc";
    common = parent;
    any = true;
  }
  return any ? common : "doc";
}

std::string NewDocFile(const std::string& root, const std::string& dir, const Folder& folder,
                       const std::string& project, const std::vector<Folder>& folders) {
  std::string base;
  if (platform::SamePath(folder.Path, root)) {
    base = project;
  } else {
    base = platform::DisplayPath(root, folder.Path);
    std::replace(base.begin(), base.end(), '/', '-');
  }
  std::string into = Abs(root, dir);
  auto taken = [&](const std::string& candidate) {
    return std::any_of(folders.begin(), folders.end(), [&](const Folder& f) {
      return !f.File.empty() && platform::SamePath(f.File, candidate);
    });
  };
  std::string candidate = platform::Join(into, base + ".json");
  for (int n = 2; taken(candidate); ++n) {
    candidate = platform::Join(into, base::Format("%s-%d.json", base, n));
  }
  return candidate;
}

// The project's PROPATH folders (its source roots when it sets no PROPATH) that exist inside
// the project, each once; entries with an unexpanded "${" are passed over, and so is a folder
// that the catalog doesn't read (a link out of an untrusted project), which isn't looked at.
std::vector<Folder> PropathFolders(const std::string& root, const config::Environment& env,
                                   const classes::Catalog& catalog) {
  std::vector<std::string> entries = env.Settings.Propath;
  if (entries.empty()) {
    for (const auto& s : env.Settings.SourceRoots) entries.push_back(s.Path);
  }
  std::vector<Folder> folders;
  for (const auto& e : entries) {
    if (e.empty() || e.find("${") != std::string::npos) continue;
    std::string path = Abs(root, e);
    if (!platform::HasPathPrefix(path, root) || !catalog.Contains(path) ||
        !platform::DirExists(path)) {
      continue;
    }
    bool dup = std::any_of(folders.begin(), folders.end(),
                           [&](const Folder& f) { return platform::SamePath(f.Path, path); });
    if (!dup) folders.push_back({path, {}, "", false});
  }
  return folders;
}

// Gives each folder the file its first classDocumentation entry names; entries that name no
// folder, or one with no source in the project, are skipped with the reason.
void ApplyConfiguredFiles(const std::string& root, const config::Environment& env,
                          std::vector<Folder>& folders, std::vector<Skipped>& skipped) {
  for (const auto& doc : env.Settings.ClassDocumentation) {
    std::string file = Abs(root, doc.File);
    if (doc.Path.empty()) {
      skipped.push_back({platform::DisplayPath(root, file), "",
                         "classDocumentation names no PROPATH folder for it ({ file, path }): "
                         "which classes it documents isn't known"});
      continue;
    }
    // A file the project's own configuration names is read and rewritten only inside it, and
    // one outside is not looked at.
    if (env.Settings.UserPaths.count(doc.File) == 0 && !platform::MayLook(file, {root})) {
      skipped.push_back({platform::DisplayPath(root, file), doc.Path,
                         "outside the project, which isn't trusted: a class documentation file "
                         "outside it is read and written only when a source that speaks for you "
                         "sets it; " +
                             env.Settings.Origins.Remedy()});
      continue;
    }
    std::string folder = Abs(root, doc.Path);
    auto it = std::find_if(folders.begin(), folders.end(),
                           [&](const Folder& f) { return platform::SamePath(f.Path, folder); });
    if (it == folders.end()) {
      skipped.push_back({platform::DisplayPath(root, file), doc.Path,
                         "a library (.pl) or a folder outside the project: there is no source "
                         "to document it from"});
      continue;
    }
    if (it->File.empty()) {
      it->File = file;
      it->Configured = true;
    }
  }
}

// The folder whose file documents a class read from `file`: the deepest configured folder that
// holds it, else the folder in which its path spells its package; none when neither.
Folder* FolderOf(const std::string& file, const classes::Class& cls, std::vector<Folder>& folders) {
  Folder* chosen = nullptr;
  for (auto& f : folders) {
    if (f.Configured && platform::HasPathPrefix(file, f.Path) &&
        (!chosen || f.Path.size() > chosen->Path.size())) {
      chosen = &f;
    }
  }
  if (chosen) return chosen;
  std::string package = cls.Name;
  std::replace(package.begin(), package.end(), '.', '/');
  for (auto& f : folders) {
    if (!platform::HasPathPrefix(file, f.Path)) continue;
    auto rel = platform::Rel(f.Path, file);
    if (rel.ok() && base::EqualFold(platform::WithoutExtension(platform::ToSlash(*rel)), package)) {
      return &f;
    }
  }
  return nullptr;
}

// Puts each class read from source into its folder; the number of classes placed.
int AssignClasses(const std::string& root, classes::Catalog& catalog,
                  std::vector<Folder>& folders) {
  int placed = 0;
  for (const auto& cls : catalog.Classes()) {
    if (cls->Source != "source") continue;
    Folder* chosen = FolderOf(Abs(root, cls->File), *cls, folders);
    if (!chosen) continue;
    chosen->Classes.push_back(cls);
    ++placed;
  }
  return placed;
}

// What openedge-project.json tells of the environment's build path, for the keys of new files.
struct BuildPathFacts {
  bool HasOEProject = false;
  std::vector<config::BuildPathEntry> Entries;
  base::Error Err;      // the build path couldn't be read
  std::string Profile;  // the profile whose buildPath overrides the project's, if any
};

BuildPathFacts ReadBuildPath(const config::Model& model, const config::Environment& env) {
  BuildPathFacts facts;
  facts.HasOEProject = !model.OpenEdgeProjectPath.empty();
  if (!facts.HasOEProject) return facts;
  auto bp = model.BuildPath(env);
  if (bp.ok()) {
    facts.Entries = std::move(*bp);
  } else {
    facts.Err = bp.error();
  }
  facts.Profile = model.OverridesBuildPath(env);
  return facts;
}

// Whether `path` names one of the project's configuration files: .vexo.yaml,
// openedge-project.json or anything in a .vexo folder (elements compared without regard to case,
// as a project written on Windows may spell them); `path` is taken relative to `root` when
// inside it.
bool IsConfiguration(const std::string& root, const std::string& path) {
  std::vector<std::string> elements = base::Split(platform::DisplayPath(root, path), '/');
  const std::string& name = elements.back();
  if (base::EqualFold(name, ".vexo.yaml") || base::EqualFold(name, "openedge-project.json")) {
    return true;
  }
  return std::any_of(elements.begin(), elements.end(),
                     [](const std::string& e) { return base::EqualFold(e, ".vexo"); });
}

// Whether `path` lies in the project, links followed; in an untrusted project told without
// looking past it (platform::MayLook), so that what lies there, or whether anything does, never
// shapes the answer.
bool Inside(const config::Model& model, const std::string& root, const std::string& path) {
  return platform::LiesIn(path, root, model.Trust.Trusted);
}

// Why a folder's documentation may not go to `file`, or empty when it may: only a .json file
// that is none of the project's configuration files is written, the same for where its links
// lead, and one that exists is replaced only when it holds class documentation already. So
// neither a setting nor a link makes the refresh destroy a source, a configuration or any other
// file. `current` is the file's content as read, or why it couldn't be.
std::string RefusedTarget(const std::string& root, const std::string& file,
                          const base::Result<std::string>& current) {
  auto real = platform::RealPath(file);
  if (!real.ok()) return real.error().message();
  auto real_root = platform::RealPath(root);
  struct Named {
    std::string Path, Root, Lead;
  } names[] = {{file, root, ""},
               {*real, real_root.ok() ? *real_root : root,
                "it leads to " + platform::ToSlash(*real) + ", and "}};
  for (const Named& n : names) {
    if (platform::Extension(n.Path) != ".json") {
      return n.Lead + "a class documentation file ends in .json";
    }
    if (IsConfiguration(n.Root, n.Path)) {
      return n.Lead + "a configuration file of the project never receives class documentation";
    }
  }
  if (current.ok()) {
    if (auto parsed = classes::ParseJSONDoc(*current); !parsed.ok()) {
      return "it exists and doesn't hold class documentation (" + parsed.error().message() +
             "): only such a file is replaced";
    }
  } else if (!current.error().Is(platform::ErrNotExist())) {
    return "it can't be read to check that it holds class documentation (" +
           current.error().message() + ")";
  }
  return "";
}

// Writes (or previews) a folder's documentation file, its type issues counted into `r`, the
// first kMaxIssues kept. A folder without a file gets a new one in `new_dir`. A target that
// RefusedTarget refuses is not written: the folder gets a Skipped entry instead of a File.
base::Result<std::optional<File>> WriteFolderDoc(
    const std::string& root, const config::Model& model, classes::Catalog& catalog,
    const classes::BuiltInPredicate& builtin, const std::string& new_dir, bool dry_run,
    const std::vector<Folder>& folders, Folder& f, Result& r) {
  if (f.File.empty()) {
    // The default folder too may be a link that leads elsewhere.
    if (!Inside(model, root, Abs(root, new_dir))) {
      return platform::NotInside(Abs(root, new_dir),
                                 platform::DisplayPath(root, Abs(root, new_dir)), "the project");
    }
    f.File = NewDocFile(root, new_dir, f, model.Name(), folders);
    // A new file that leads out of an untrusted project through a link is refused whatever lies
    // there: where it leads is not looked at.
    if (!model.Trust.Trusted && !Inside(model, root, f.File)) {
      r.Skipped.push_back({platform::DisplayPath(root, f.File), platform::DisplayPath(root, f.Path),
                           "not written: it leads out of the project, which isn't trusted"});
      return std::optional<File>();
    }
  }
  // Configured files were checked (ApplyConfiguredFiles); new ones lie in the project.
  std::vector<std::string> roots = {root};
  if (f.Configured) roots.push_back(f.File);
  auto current = platform::ReadInside(f.File, roots, platform::FileKind::kDocs);
  if (std::string why = RefusedTarget(root, f.File, current); !why.empty()) {
    r.Skipped.push_back({platform::DisplayPath(root, f.File), platform::DisplayPath(root, f.Path),
                         "not written: " + why});
    return std::optional<File>();
  }
  std::sort(f.Classes.begin(), f.Classes.end(), [](const auto& a, const auto& b) {
    return base::Lower(a->Name) < base::Lower(b->Name);
  });
  std::string doc;
  auto [issues, err] = catalog.WriteJSONDoc(
      [&doc](std::string_view text) {
        doc = text;
        return base::Error();
      },
      f.Classes, builtin);
  if (err) return err;
  r.TypeIssueCount += static_cast<int>(issues.size());
  for (auto& issue : issues) {
    if (r.TypeIssues.size() < kMaxIssues) r.TypeIssues.push_back(std::move(issue));
  }
  File entry{platform::DisplayPath(root, f.File),
             platform::DisplayPath(root, f.Path),
             static_cast<int>(f.Classes.size()),
             "",
             f.Configured,
             static_cast<int64_t>(doc.size())};
  if (current.ok() && *current == doc) {
    entry.Status = "unchanged";
  } else if (dry_run) {
    entry.Status = "would write";
  } else {
    if (base::Error e = platform::RefuseGitWrite(f.File, root, entry.Path)) return e;
    if (base::Error e = platform::MakeDirs(platform::Join(f.File, ".."), 0755)) return e;
    if (base::Error e = base::WriteFileAtomic(f.File, doc, 0644)) return e;
    entry.Status = "written";
  }
  return std::optional<File>(std::move(entry));
}

// The buildPath entry of the folder without documentation: its first "propath" entry, else its
// first of another type; none when no entry has the folder as its path.
const config::BuildPathEntry* BuildPathEntryOf(const std::vector<config::BuildPathEntry>& entries,
                                               const std::string& folder) {
  const config::BuildPathEntry* match = nullptr;
  for (const auto& bp : entries) {
    if (!bp.Documentation.empty() || bp.LocalPath.empty() ||
        !platform::SamePath(bp.LocalPath, folder)) {
      continue;
    }
    if (base::EqualFold(bp.Type, "propath")) return &bp;
    if (!match) match = &bp;
  }
  return match;
}

// The documentation key a new file needs, added to openedge-project.json when asked and
// possible, else with the reason it wasn't.
Key KeyFor(const File& entry, const Folder& f, const BuildPathFacts& facts,
           const config::Model& model, bool add_keys, bool dry_run, const base::Words& words) {
  Key key;
  key.Path = entry.Folder;
  key.Add = base::Format("%q: %q", "documentation", entry.Path);
  if (!facts.HasOEProject) {
    key.Reason = base::Format(
        "the project has no openedge-project.json: add { file: %s, path: %s } to the "
        "classDocumentation setting",
        entry.Path, entry.Folder);
    return key;
  }
  if (facts.Err) {
    key.Reason = facts.Err.message();
    return key;
  }
  const config::BuildPathEntry* match = BuildPathEntryOf(facts.Entries, f.Path);
  if (!match) {
    key.Reason =
        "no buildPath entry of openedge-project.json has this folder as its path (it "
        "comes from the VE-XO configuration): add { file: " +
        entry.Path + ", path: " + entry.Folder + " } to the classDocumentation setting";
    return key;
  }
  key.BuildPathIndex = match->Index;
  key.Path = match->Path;
  if (!add_keys) {
    key.Reason = base::Format("not added: pass %s to add it", words.AddKeys);
  } else if (!facts.Profile.empty()) {
    key.Reason = base::Format(
        "not added: the environment uses the profile %q, which has a buildPath of its own; "
        "add it there by hand",
        facts.Profile);
  } else if (dry_run) {
    key.Reason = "not added: dry run";
  } else if (auto added = model.AddDocumentation(entry.Path, *match); !added.ok()) {
    key.Reason = "not added: " + added.error().message();
  } else {
    key.Added = true;
  }
  return key;
}

// The note: folders refused or nothing to document, keys not yet added, types that couldn't be
// qualified.
std::string NoteOf(const Result& r, const classes::BuiltInPredicate& builtin, int refused) {
  std::vector<std::string> note;
  if (refused > 0) {
    note.push_back(base::Format(
        "%d folder(s) got no documentation: their file may not receive it (see 'skipped').",
        static_cast<int64_t>(refused)));
  } else if (r.Files.empty()) {
    note.push_back("No PROPATH folder of the project has classes: there is nothing to document.");
  }
  const auto unadded =
      std::count_if(r.Keys.begin(), r.Keys.end(), [](const Key& k) { return !k.Added; });
  if (unadded > 0) {
    note.push_back(base::Format(
        "%d new file(s) aren't referenced by openedge-project.json yet: see 'keys'; the VS Code "
        "ABL extension reads them only once they are.",
        static_cast<int64_t>(unadded)));
  }
  if (r.TypeIssueCount > 0) {
    std::string s =
        base::Format("%d type(s) couldn't be qualified (see 'typeIssues').", r.TypeIssueCount);
    if (!builtin) {
      s += " The ABL reference isn't available, so built-in classes named through USING (e.g. "
           "Progress.Json.ObjectModel.*) can't be told apart.";
    }
    note.push_back(s);
  }
  std::string out;
  for (size_t i = 0; i < note.size(); ++i) out += (i ? " " : "") + note[i];
  return out;
}

}  // namespace

base::Result<Result> Refresh(const std::string& root, const config::Model& model,
                             const config::Environment& env, classes::Catalog& catalog,
                             const classes::BuiltInPredicate& builtin, const std::string& dir,
                             bool add_keys, bool dry_run) {
  auto start = std::chrono::steady_clock::now();
  // New files go into the folder: it must lie in the project, with its links followed.
  if (!dir.empty() && !Inside(model, root, Abs(root, dir))) {
    return platform::NotInside(Abs(root, dir), dir, "the project");
  }
  Result r;
  r.DryRun = dry_run;
  r.Problems = catalog.Problems();

  std::vector<Folder> folders = PropathFolders(root, env, catalog);
  ApplyConfiguredFiles(root, env, folders, r.Skipped);
  r.Classes = AssignClasses(root, catalog, folders);

  const std::string new_dir = dir.empty() ? DocDir(root, folders) : dir;
  const BuildPathFacts build_path = ReadBuildPath(model, env);
  int refused = 0;  // folders whose file may not receive their documentation
  for (auto& f : folders) {
    if (f.Classes.empty() && !f.Configured) continue;
    auto entry = WriteFolderDoc(root, model, catalog, builtin, new_dir, dry_run, folders, f, r);
    if (!entry.ok()) return entry.error();
    if (!*entry) {
      ++refused;
      continue;
    }
    r.Files.push_back(**entry);
    if (!f.Configured) {
      r.Keys.push_back(
          KeyFor(**entry, f, build_path, model, add_keys, dry_run, catalog.options().Words));
    }
  }

  std::erase_if(r.Problems, [&](const std::string& p) {
    return std::any_of(r.Files.begin(), r.Files.end(),
                       [&](const File& f) { return p.starts_with(f.Path + ": "); });
  });

  r.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  r.Note = NoteOf(r, builtin, refused);
  return r;
}

}  // namespace vexo::classdoc
