/*
 * Scans a project tree for ABL procedures, class files, .df schema files and .pf parameter files,
 * and turns what it finds into a Detected set-up. Scan walks the tree once. It uses ClassRoot to
 * derive, from each class's declared package, the folder where that package begins. It then folds
 * the procedures' top folders and the class roots into sorted source roots, keeping nested class
 * roots for the PROPATH. Detect runs Scan, lets a usable .propath replace those roots, asks the
 * given TestCounter about each source root, then reads the chosen parameter file and puts its
 * databases ahead of the scanned schemas.
 */
#include "internal/setup/detect.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/path_aliases.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/setup/parameter_file.h"
#include "internal/setup/paths.h"
#include "internal/setup/propath_file.h"

namespace vexo::setup {
namespace {

// How much of the start of each .cls file is read; a type declaration lying beyond it is not seen,
// and the file gives no class root.
constexpr size_t kClassHead = 16384;

// Compiled once, on first use (see agent_rules.cc).
const RE2& ClassNamePattern() {
  // (?im) makes the match case-insensitive and lets ^ match at any line start, so the declaration
  // may follow other lines; the capture takes the dotted type name, which may include '-'.
  static const RE2 re(R"((?im)^\s*(?:CLASS|INTERFACE|ENUM)\s+([\w.-]+))");
  return re;
}

bool SkippedFolder(const std::string& name) {
  static const std::set<std::string> skipped = {"node_modules", "build", "dist", "target",
                                                "out",          "bin",   "obj"};
  // rfind('.', 0) == 0 tests for a leading dot, so folders such as .git are skipped; the fixed
  // names are compared with the lowercased name, so "Build" is skipped too.
  return name.rfind('.', 0) == 0 || skipped.count(base::Lower(name)) > 0;
}

// Stops the walk once the file limit is passed.
const base::Error& ErrLimit() {
  // Scan compares the walk's result with this one instance to tell the limit stop apart from a
  // real walk failure.
  static const base::Error err = base::Error::New("file limit");
  return err;
}

}  // namespace

// Example: rel "a/b/COM/Acme/Item.cls" declaring com.acme.Item gives 3 names and 5 parts, so d =
// 2; "com" and "acme" are compared with "COM" and "Acme" ignoring case, and the result is "a/b".
std::pair<std::string, bool> ClassRoot(const std::string& root, const std::string& rel,
                                       bool trusted) {
  // An untrusted project may be read only inside the root, while a trusted one allows "/". Any
  // read failure, including a missing file, gives no root.
  auto head = platform::ReadHeadInside(root + "/" + rel, {trusted ? "/" : root}, kClassHead);
  if (!head.ok()) return {"", false};
  // Comments are blanked first, so a CLASS written inside a comment doesn't match.
  std::string text = abl::BlankComments(*head);
  std::string type;
  if (!RE2::PartialMatch(text, ClassNamePattern(), &type)) return {"", false};
  std::vector<std::string> names = base::Split(type, '.');
  std::vector<std::string> parts = base::Split(rel, '/');
  // A package longer than the path can't fit; for example, "src/Order.cls" declaring
  // com.acme.Order fails here.
  if (parts.size() < names.size()) return {"", false};
  size_t d = parts.size() - names.size();
  // The last name is the type itself and is compared with nothing; only the package segments must
  // equal the folders just before the file.
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (!base::EqualFold(names[i], parts[d + i])) return {"", false};
  }
  // d == 0 means the package begins at the project root.
  if (d == 0) return {".", true};
  std::string package_root = parts[0];
  for (size_t i = 1; i < d; ++i) package_root += "/" + parts[i];
  return {package_root, true};
}

base::Result<Detected> Scan(const std::string& root, size_t limit, bool trusted) {
  Detected out;
  std::set<std::string> class_roots;
  std::vector<std::string> procedures;
  std::vector<std::pair<std::string, std::string>> schemas;  // name, file
  size_t files = 0;
  base::Error err = platform::WalkDir(root, [&](const platform::DirEntry& e) -> base::Error {
    // The root entry itself is neither classified nor counted toward the limit.
    if (e.Error) return {};  // unreadable entries are passed over
    if (e.Path == root) return {};
    // Folders never count toward the limit; ErrSkipDir prunes the whole subtree.
    if (e.IsDir) return SkippedFolder(e.Name) ? platform::ErrSkipDir() : base::Error();
    // A linked file of an untrusted project tells about it only when it leads to one of its
    // files, told without looking past the project; in a trusted one it counts as any file.
    if (!trusted && e.IsSymlink && !platform::MayLook(e.Path, {root})) return {};
    // Only entries that get this far are counted, and the entry that passes the limit is left
    // unexamined.
    if (++files > limit) {
      out.Notes.push_back(
          "the project has too many files to scan them all: set sourceRoots in the configuration");
      return ErrLimit();
    }
    auto rel = platform::Rel(root, e.Path);
    if (!rel.ok()) return {};
    std::string r = platform::ToSlash(*rel);
    std::string ext = platform::Extension(e.Name);
    if (ext == ".p" || ext == ".w") {
      procedures.push_back(r);
    } else if (ext == ".cls") {
      auto [class_root, ok] = ClassRoot(root, r, trusted);
      if (ok) class_roots.insert(class_root);
    } else if (ext == ".df") {
      std::string name = platform::WithoutExtension(e.Name);
      // Names are compared ignoring case, so sports.df and SPORTS.df give one database, the first
      // one walked.
      bool seen = std::any_of(schemas.begin(), schemas.end(),
                              [&](const auto& s) { return base::EqualFold(s.first, name); });
      if (!seen) schemas.emplace_back(name, r);
    } else if (ext == ".pf") {
      out.PfFiles.push_back(r);
    }
    return {};
  });
  // The limit stop is not an error: what was gathered before it is returned along with the note.
  if (err && !(err == ErrLimit())) return err;

  std::vector<std::string> roots(class_roots.begin(), class_roots.end());
  // A procedure not already inside a class root contributes its top folder, or "." when it sits in
  // the root itself.
  for (const auto& p : procedures) {
    bool covered = std::any_of(roots.begin(), roots.end(),
                               [&](const std::string& r) { return WithinRoot(p, r); });
    if (covered) continue;
    size_t slash = p.find('/');
    std::string top = slash == std::string::npos ? "." : p.substr(0, slash);
    if (std::find(roots.begin(), roots.end(), top) == roots.end()) roots.push_back(top);
  }
  std::sort(roots.begin(), roots.end());
  // A class root under another root is walked as part of it, but its classes are named from it:
  // it stays on the PROPATH, after the source roots, so those names still resolve.
  std::vector<std::string> absorbed;
  // Example: with roots ".", "lib", "modules/billing", "src" and "tools", only "." is a source
  // root; the two class roots among the others go to absorbed, and the procedure roots are
  // dropped.
  for (const auto& r : roots) {
    bool nested = std::any_of(roots.begin(), roots.end(), [&](const std::string& other) {
      return other != r && WithinRoot(r, other);
    });
    if (!nested) {
      out.SourceRoots.push_back(r);
    } else if (class_roots.count(r) > 0) {
      absorbed.push_back(r);
    }
  }
  // Propath stays empty unless something was absorbed, meaning the source roots alone are the
  // PROPATH.
  if (!absorbed.empty()) {
    out.Propath = out.SourceRoots;
    out.Propath.insert(out.Propath.end(), absorbed.begin(), absorbed.end());
  }
  // Connect is left empty, since only a parameter file supplies connection options.
  for (const auto& [name, file] : schemas) out.Databases.push_back({name, "", file});
  return out;
}

base::Result<Detected> Detect(const std::string& root, const std::string& parameter_file,
                              bool trusted, const TestCounter& count_tests, size_t limit,
                              const std::vector<std::string>& readable,
                              std::string_view parameter_file_as) {
  auto scanned = Scan(root, limit, trusted);
  if (!scanned.ok()) return scanned.error();
  Detected d = std::move(*scanned);

  // A .propath that fails to read becomes only a note. A readable one replaces the scanned roots
  // only when it yields source roots or PROPATH entries.
  auto studio = ReadPropath(root, readable, trusted);
  if (!studio.ok()) {
    d.Notes.push_back(studio.error().message());
  } else if (*studio && (!(*studio)->SourceRoots.empty() || !(*studio)->Propath.empty())) {
    d.SourceRoots = (*studio)->SourceRoots;
    d.Propath = (*studio)->Propath;
    d.From.push_back(".propath");
    for (const auto& n : (*studio)->Notes) d.Notes.push_back(n);
  }

  for (const auto& sr : d.SourceRoots) {
    // Absolute roots and roots leading out of the project are not searched for tests.
    if (config::IsAbsolutePath(sr) || sr.rfind("../", 0) == 0) continue;
    auto n = count_tests(platform::Join(root, sr), trusted);
    // Counter errors are ignored; only a positive count marks a test root.
    if (n.ok() && *n > 0) d.TestRoots.push_back(sr);
  }

  auto choice = ChooseParameterFile(root, d.PfFiles, parameter_file, trusted, parameter_file_as);
  if (!choice.ok()) return choice.error();
  d.ParameterFiles = choice->Candidates;
  // With no chosen file, the candidates are still reported and the scanned schemas stand as the
  // databases.
  if (choice->Chosen.empty()) return d;

  auto pf = ReadParameterFile(root, choice->Chosen, trusted);
  if (!pf.ok()) return base::Errorf("%s: %w", choice->Chosen, pf.error());
  d.From.push_back(choice->Chosen);
  d.Charset = pf->Charset;
  d.StartupParameters = pf->StartupParameters;
  d.PasswordVariables = pf->PasswordVariables;
  for (const auto& n : pf->Notes) d.Notes.push_back(n);
  // The parameter file's databases come first, in its order. Each takes the schema file of a
  // scanned database of the same name, compared ignoring case, and that scanned entry is removed
  // so it isn't listed twice; unmatched scanned ones follow.
  std::vector<DetectedDB> scanned_dbs = std::move(d.Databases);
  d.Databases.clear();
  for (const auto& db : pf->Databases) {
    DetectedDB out{db.Name, db.Connect, ""};
    auto match = std::find_if(scanned_dbs.begin(), scanned_dbs.end(), [&](const DetectedDB& s) {
      return base::EqualFold(s.Name, db.Name);
    });
    if (match != scanned_dbs.end()) {
      out.SchemaFile = match->SchemaFile;
      scanned_dbs.erase(match);
    }
    d.Databases.push_back(std::move(out));
  }
  for (auto& s : scanned_dbs) d.Databases.push_back(std::move(s));
  return d;
}

}  // namespace vexo::setup
