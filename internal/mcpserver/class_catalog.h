// The class catalog of one project environment as the tools and commands assemble it (its
// PROPATH sources, its class documentation files, OpenEdge's library source for its version and
// OpenEdge itself), and what the class tools take from the ABL reference.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/words.h"
#include "internal/classes/catalog.h"
#include "internal/config/environment.h"
#include "internal/worker/pool.h"

namespace vexo::mcpserver {

/// The class catalog of a project environment. The library is found (and downloaded when
/// needed) under `ctx` on first use; classes no source holds are described by OpenEdge through
/// a session on `pool` (no pool: a private one per request), installed from `forced_dlc` when
/// given. `ctx` is kept by the catalog's functions: it must stay valid while the catalog is
/// used. `on_demand`: class files are parsed as look-ups need them (classes::Options::OnDemand).
/// Its notes and errors name operations in `words` (the command line passes its own).
base::Result<classes::Catalog> ClassCatalog(const base::Context& ctx, const std::string& root,
                                            const config::Environment& env,
                                            const std::string& forced_dlc,
                                            std::shared_ptr<worker::Pool> pool,
                                            bool on_demand = false,
                                            const base::Words& words = base::kToolWords);

/// The options that describe a procedure file a caller names in a project environment: its
/// PROPATH, the caller's scope of every command (deps::ScopeFor), so that a root outside the
/// project counts only when the user's own configuration file sets it, and the folders whose
/// text is read (CatalogTextRoots); its errors name operations in `words`.
classes::Options ProcedureOptions(const std::string& root, const std::string& forced_dlc,
                                  const config::Settings& settings,
                                  const base::Words& words = base::kToolWords);

/// The folders and files whose text a catalog of the environment reads (worker::TextRoots), with
/// the installation the environment uses when one is found (`forced_dlc` first).
std::vector<std::string> CatalogTextRoots(const std::string& root, const std::string& forced_dlc,
                                          const config::Settings& settings);

/// How a user makes a file outside CatalogTextRoots readable, which ends a refusal of one: the
/// remedy of trust (config::Origins::Remedy) in a project the user hasn't trusted, else empty.
std::string OutsideRemedy(const config::Settings& settings);

/// The OpenEdge version whose library source the catalog reads: `oeVersion` when it holds a
/// ".", else the version of the installation the environment uses when one is found, else
/// `oeVersion` as it is (possibly empty). An `oeVersion` of an untrusted project's files counts
/// as not set: the user's installation gives the version.
std::string OpenEdgeVersion(const std::string& root, const std::string& forced_dlc,
                            const config::Settings& settings);

/// Whether a full class name (any case) is one of OpenEdge's built-in classes as the ABL
/// reference lists them; empty when the reference can't be opened.
classes::BuiltInPredicate BuiltInClasses(const std::string& root, const std::string& forced_dlc,
                                         const config::Settings& settings);

/// The error of a class `name` that `cat` doesn't know (`err`, from its Describe): its NotFound,
/// and on a line of its own why OpenEdge's library classes weren't looked in when loading them
/// failed (a download, say), since the class may well be one of them.
base::Error ClassNotFound(const classes::Catalog& cat, const std::string& name,
                          const base::Error& err);

/// How many members a class description returns at a time unless asked for fewer, and at most:
/// a generated class may have a hundred thousand.
inline constexpr int64_t kMembersPage = 500;
inline constexpr int64_t kMaxMembersPage = 2000;

/// The page of a class description's members that a caller's `offset` and `limit` ask for: a
/// limit below 1 is kMembersPage, one above kMaxMembersPage is cut to it; a negative offset is 0.
classes::MemberPage MembersPage(int64_t offset, int64_t limit);

/// Where the page after `page`, once Describe has cut it, begins; 0 when it was the last.
int64_t NextMembersOffset(const classes::MemberPage& page);
/// The problems a class search reports, after the search: those met while loading the catalog
/// (OpenEdge's library classes among them, when the search took them in), then why include
/// files its parses met were not read.
std::vector<std::string> SearchProblems(const classes::Catalog& cat);

/// The note that OpenEdge's library classes aren't available and why, when loading them failed;
/// empty otherwise.
std::string LibraryNote(const classes::Catalog& cat);

/// The ABL reference page of a built-in class, interface or enumeration.
struct BuiltInPage {
  std::string Id;
  base::json::Value Page;
};

/// The reference page of the built-in class `name` (its first 12000 characters), or none when
/// the reference can't be opened or has no such entry.
std::optional<BuiltInPage> BuiltInClass(const std::string& root, const std::string& forced_dlc,
                                        const config::Settings& settings, const std::string& name);

/// What describing a class that no source describes answers when the ABL reference has it as a
/// built-in class: its page (BuiltInClass) and the notes "a built-in class: its ABL reference
/// entry; " followed by `rest` of the entry's id (how the interface that prints the answer shows
/// the rest of the entry), then, where no OpenEdge session starts (the trust gate refuses:
/// worker::ClientRefusal), that describing its members needs one, with why not and the remedy.
/// None when the reference has no such class.
struct BuiltInAnswer {
  BuiltInPage Page;
  std::vector<std::string> Notes;
};
std::optional<BuiltInAnswer> DescribeBuiltIn(
    const std::string& root, const std::string& forced_dlc, const config::Settings& settings,
    const std::string& name, const std::function<std::string(const std::string& id)>& rest);

}  // namespace vexo::mcpserver
