/*
 * Builds the class catalog of the server's class tools and the pieces they share: options, text
 * roots, the OpenEdge version and built-in class lookups. ClassCatalog fills classes::Options with
 * paths resolved against the project root. It adds two closures that classes::Load calls later:
 * one reads the library source, refused when its folder isn't allowed; the other opens an OpenEdge
 * session for each class it describes, and is left unset when sessions are refused. The built-in
 * lookups open the ABL reference on each call and return nothing when it can't be opened. The
 * paging and note helpers format what the tools return.
 */
#include "internal/mcpserver/class_catalog.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/model.h"
#include "internal/deps/dependents.h"
#include "internal/oe/installation.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"
#include "internal/ref/location.h"
#include "internal/worker/describe.h"
#include "internal/worker/session.h"

namespace vexo::mcpserver {

namespace {
// How much of a built-in class's reference entry a description carries.
constexpr int64_t kBuiltInPageChars = 12000;
}  // namespace

// The closures capture copies of their inputs, so they stay valid after this returns. A context
// finished during loading turns the result into the context's error rather than the catalog.
base::Result<classes::Catalog> ClassCatalog(const base::Context& ctx, const std::string& root,
                                            const config::Environment& env,
                                            const std::string& forced_dlc,
                                            std::shared_ptr<worker::Pool> pool, bool on_demand,
                                            const base::Words& words) {
  classes::Options o;
  o.Root = root;
  o.Ctx = ctx;
  o.OnDemand = on_demand;
  o.Words = words;
  for (const auto& doc : env.Settings.ClassDocumentation) {
    // Relative documentation paths are taken from the project root.
    o.Docs.push_back(platform::IsAbs(doc.File) ? doc.File : platform::Join(root, doc.File));
  }
  o.Propath = worker::LocalPropath(root, env.Settings);
  o.TextRoots = CatalogTextRoots(root, forced_dlc, env.Settings);
  o.Remedy = OutsideRemedy(env.Settings);
  std::string ade = env.Settings.ADESource;
  if (!ade.empty() && !platform::IsAbs(ade)) ade = platform::Join(root, ade);
  // The library's doc comments and code reach answers: a folder outside the project is read
  // only when the user's own configuration names it.
  bool ade_allowed = ade.empty() || env.Settings.UserPaths.count(env.Settings.ADESource) > 0 ||
                     platform::MayLook(ade, {root});
  // A copy of the settings is captured, so the library closure can name the remedy when it
  // refuses.
  config::Settings settings = env.Settings;
  o.Library = [ctx, root, forced_dlc, settings, ade,
               ade_allowed]() -> base::Result<classes::LibrarySource> {
    // The refusal comes only when the library is asked for, so a catalog that never needs it loads
    // without error.
    if (!ade_allowed) {
      return base::Errorf(
          "adeSource %s is outside the project, which isn't trusted: a folder outside it is read "
          "only when a source that speaks for you sets adeSource; %s",
          ade, settings.Origins.Remedy());
    }
    return classes::ADESource(ctx, OpenEdgeVersion(root, forced_dlc, settings), ade);
  };
  // No OpenEdge session starts for a project the user hasn't trusted: the catalog says so
  // instead of asking it.
  o.NoOpenEdge = worker::ClientRefusal(root, env.Settings).message();
  // Reflect stays unset when sessions are refused, and NoOpenEdge then carries the reason.
  if (o.NoOpenEdge.empty()) {
    o.Reflect = [ctx, root, env, forced_dlc, pool,
                 words](const std::string& name) -> base::Result<std::string> {
      // Each reflection opens a new session that shares the pool and words. Only one name is asked
      // for, and the first description is returned.
      auto s = worker::NewSession(root, env, forced_dlc);
      if (!s.ok()) return s.error();
      (*s)->Workers = pool;
      (*s)->Words = words;
      auto described = worker::DescribeClasses(ctx, **s, {name});
      if (!described.ok()) return described.error();
      return std::move(described->front());
    };
  }
  // The key joins the root and the environment name with '|'.
  o.ReflectKey = root + "|" + env.Name;
  classes::Catalog cat = classes::Load(std::move(o));
  if (ctx.Done()) return ctx.Err();
  return cat;
}

// Gives the same propath, text roots and remedy as ClassCatalog, plus the caller folders and
// outside note from the dependency scope. It sets no context, docs, library or reflection.
classes::Options ProcedureOptions(const std::string& root, const std::string& forced_dlc,
                                  const config::Settings& settings, const base::Words& words) {
  classes::Options o;
  o.Root = root;
  o.Words = words;
  o.Propath = worker::LocalPropath(root, settings);
  o.TextRoots = CatalogTextRoots(root, forced_dlc, settings);
  o.Remedy = OutsideRemedy(settings);
  deps::CallerScope scope = deps::ScopeFor(root, settings);
  o.CallerFolders = std::move(scope.Folders);
  o.OutsideNote = std::move(scope.OutsideNote);
  return o;
}

std::vector<std::string> CatalogTextRoots(const std::string& root, const std::string& forced_dlc,
                                          const config::Settings& settings) {
  auto inst =
      oe::Resolve(forced_dlc, oe::kFromFlag, settings.DLC, config::InstalledVersion(settings));
  // An installation that can't be resolved passes an empty DLC.
  return worker::TextRoots(root, settings, inst.ok() ? inst->DLC : "");
}

std::string OutsideRemedy(const config::Settings& settings) {
  // Empty when the settings' origins are trusted.
  return settings.Origins.Untrusted() ? settings.Origins.Remedy() : "";
}

std::string OpenEdgeVersion(const std::string& root, const std::string& forced_dlc,
                            const config::Settings& settings) {
  (void)root;
  // The release picks what is downloaded: an untrusted project's oeVersion doesn't, the user's
  // installation does.
  const std::string configured = config::InstalledVersion(settings);
  // A configured version containing a '.' is used as it is. One without a '.' is only the fallback
  // when the resolved installation reports no version.
  if (configured.find('.') != std::string::npos) return configured;
  // The installation the environment uses is the one whose help the ABL reference reads.
  auto inst = oe::Resolve(forced_dlc, oe::kFromFlag, settings.DLC, configured);
  if (inst.ok() && !inst->Version.empty()) return inst->Version;
  return configured;
}

namespace {

// The reference kinds that name classes.
constexpr const char* kClassKinds[] = {"class", "interface", "enumeration"};

// The ABL reference of the environment; null when it can't be found or opened, which the class
// tools treat as a reference without built-in classes.
std::shared_ptr<const ref::Reference> OpenReference(const std::string& root,
                                                    const std::string& forced_dlc,
                                                    const config::Settings& settings) {
  auto opened = ref::Locate(root, forced_dlc, settings).Reference();
  if (!opened.ok()) return nullptr;
  return opened->Reference;
}

}  // namespace

// Collects the lower-cased names, containing a '.', of the reference's class, interface and
// enumeration entries. The set is shared with the returned predicate, so it lives as long as the
// predicate and matches names regardless of case. An empty function is returned when the reference
// can't be opened.
classes::BuiltInPredicate BuiltInClasses(const std::string& root, const std::string& forced_dlc,
                                         const config::Settings& settings) {
  auto reference = OpenReference(root, forced_dlc, settings);
  if (!reference) return {};
  auto names = std::make_shared<std::unordered_set<std::string>>();
  for (const ref::Entry& e : reference->Entries) {
    if (std::find(std::begin(kClassKinds), std::end(kClassKinds), e.Kind) ==
        std::end(kClassKinds)) {
      continue;
    }
    if (e.Name.find('.') != std::string::npos) names->insert(base::Lower(e.Name));
  }
  return [names](const std::string& name) { return names->count(base::Lower(name)) > 0; };
}

std::optional<BuiltInPage> BuiltInClass(const std::string& root, const std::string& forced_dlc,
                                        const config::Settings& settings, const std::string& name) {
  auto reference = OpenReference(root, forced_dlc, settings);
  if (!reference) return std::nullopt;
  // The kinds are tried in order, and the first entry found whose kind is exactly the one asked
  // for is taken. Its entry is shown from the start, capped at kBuiltInPageChars, and
  // JSON-encoded.
  for (const char* kind : kClassKinds) {
    auto entry = reference->Find(name + " " + kind);
    if (!entry.ok() || (*entry)->Kind != kind) continue;
    BuiltInPage page;
    page.Id = (*entry)->ID;
    page.Page = base::json::Encode((*entry)->Show(0, kBuiltInPageChars));
    return page;
  }
  return std::nullopt;
}

std::optional<BuiltInAnswer> DescribeBuiltIn(
    const std::string& root, const std::string& forced_dlc, const config::Settings& settings,
    const std::string& name, const std::function<std::string(const std::string& id)>& rest) {
  // Only a name that BuiltInClass finds is answered. The caller's `rest` adds its note for the
  // entry's id, and a session refusal adds a second note.
  auto page = BuiltInClass(root, forced_dlc, settings, name);
  if (!page) return std::nullopt;
  BuiltInAnswer out;
  out.Notes.push_back("a built-in class: its ABL reference entry; " + rest(page->Id));
  if (base::Error refused = worker::ClientRefusal(root, settings)) {
    out.Notes.push_back("describing its members and signatures needs an OpenEdge session, and " +
                        refused.message());
  }
  out.Page = std::move(*page);
  return out;
}

classes::MemberPage MembersPage(int64_t offset, int64_t limit) {
  classes::MemberPage page;
  // A negative offset becomes 0. A limit below 1 becomes kMembersPage, and a larger one is capped
  // at kMaxMembersPage.
  page.Offset = static_cast<size_t>(std::max<int64_t>(offset, 0));
  page.Limit = static_cast<size_t>(limit < 1 ? kMembersPage : std::min(limit, kMaxMembersPage));
  return page;
}

int64_t NextMembersOffset(const classes::MemberPage& page) {
  size_t end = page.Offset + page.Limit;
  // 0 means no further page. For example, offset 40 and limit 20 give 60 when the total is 100,
  // and 0 when it is 60.
  return end < page.Total ? static_cast<int64_t>(end) : 0;
}

std::string LibraryNote(const classes::Catalog& cat) {
  if (cat.LibraryProblem().empty()) return "";
  return "OpenEdge's library classes aren't available: " + cat.LibraryProblem();
}

std::vector<std::string> SearchProblems(const classes::Catalog& cat) {
  // The catalog's problems come first, then its withheld notes.
  std::vector<std::string> out = cat.Problems();
  for (auto& note : cat.Withheld()) out.push_back(std::move(note));
  return out;
}

base::Error ClassNotFound(const classes::Catalog& cat, const std::string& name,
                          const base::Error& err) {
  base::Error not_found = cat.NotFound(name, err);
  std::string note = LibraryNote(cat);
  if (note.empty()) return not_found;
  // The library note goes on its own line after the not-found error, and only when the library had
  // a problem.
  return base::Errorf("%v\n%s", not_found, note);
}

}  // namespace vexo::mcpserver
