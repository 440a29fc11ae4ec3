#include "internal/setup/neighbours.h"

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/config/path_aliases.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/project/marker.h"
#include "internal/remote/config.h"

namespace vexo::setup {
namespace {

std::string Shown(const std::string& root, const std::string& path) {
  auto rel = platform::Rel(root, path);
  return platform::ToSlash(rel.ok() ? *rel : path);
}

// The schema source of each database: its cached dump, else its existing schemaFile. The schema
// catalog's listing takes this place once it is part of the build.
std::vector<DatabaseInfo> ListSources(const std::string& root, const std::string& env,
                                      const std::vector<config::Database>& dbs) {
  std::vector<DatabaseInfo> out;
  for (const auto& db : dbs) {
    DatabaseInfo info;
    info.Name = db.Name;
    info.Aliases = db.Aliases;
    info.Refreshable = !db.Connect.empty();
    std::string cache = platform::Join({root, ".vexo", "cache", "schema", base::SafeName(env),
                                        base::SafeName(db.Name) + ".df"});
    std::string file;
    if (auto st = platform::Stat(cache); st.ok() && st->exists && !st->is_dir) {
      info.Kind = "cache";
      file = cache;
    } else if (!db.SchemaFile.empty()) {
      std::string p = platform::FromWindowsText(db.SchemaFile);
      if (!config::IsAbsolutePath(p)) p = platform::Join(root, p);
      if (auto sf = platform::Stat(p); sf.ok() && sf->exists && !sf->is_dir) {
        info.Kind = "schemaFile";
        file = p;
      }
    }
    if (file.empty()) {
      info.Kind = "none";
      info.Problem = info.Refreshable
                         ? "no schema yet: run vexo-db-refresh-schema"
                         : "no schema: set schemaFile (a .df file) or connect for this database";
    } else {
      info.File = Shown(root, file);
      info.UpdatedAt = project::FormatRFC3339(platform::Stat(file)->mtime);
    }
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

Neighbours Neighbours::WithDefaults() const {
  Neighbours n = *this;
  if (!n.ListDatabases) n.ListDatabases = ListSources;
  if (!n.Check) {
    // No health check is part of this build yet.
    n.Check = [](const base::Context&, worker::Session&) {
      return std::optional<base::json::Value>();
    };
  }
  if (!n.CountTests) n.CountTests = DefaultTestCounter();
  return n;
}

std::string SSHAddress(const config::SSH& ssh) {
  return remote::Config{ssh.Host, ssh.Port, ssh.User, ssh.KeyFile, ssh.KnownHosts}.String();
}

}  // namespace vexo::setup
