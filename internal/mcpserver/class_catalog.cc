#include "internal/mcpserver/class_catalog.h"

#include "internal/oe/installation.h"
#include "internal/platform/path.h"
#include "internal/worker/describe.h"
#include "internal/worker/session.h"

namespace vexo::mcpserver {

base::Result<classes::Catalog> ClassCatalog(const base::Context& ctx, const std::string& root,
                                            const config::Environment& env,
                                            const std::string& forced_dlc,
                                            std::shared_ptr<worker::Pool> pool) {
  classes::Options o;
  o.Root = root;
  for (const auto& doc : env.Settings.ClassDocumentation) {
    o.Docs.push_back(platform::IsAbs(doc.File) ? doc.File : platform::Join(root, doc.File));
  }
  o.Propath = worker::LocalPropath(root, env.Settings);
  std::string ade = env.Settings.ADESource;
  if (!ade.empty() && !platform::IsAbs(ade)) ade = platform::Join(root, ade);
  config::Settings settings = env.Settings;
  o.Library = [ctx, root, forced_dlc, settings, ade]() {
    return classes::ADESource(ctx, OpenEdgeVersion(root, forced_dlc, settings), ade);
  };
  o.Reflect = [ctx, root, env, forced_dlc,
               pool](const std::string& name) -> base::Result<std::string> {
    auto s = worker::NewSession(root, env, forced_dlc);
    if (!s.ok()) return s.error();
    (*s)->Workers = pool;
    auto described = worker::DescribeClasses(ctx, **s, {name});
    if (!described.ok()) return described.error();
    return std::move(described->front());
  };
  o.ReflectKey = root + "|" + env.Name;
  return classes::Load(std::move(o));
}

std::string OpenEdgeVersion(const std::string& root, const std::string& forced_dlc,
                            const config::Settings& settings) {
  (void)root;
  const std::string& configured = settings.OEVersion;
  if (configured.find('.') != std::string::npos) return configured;
  // The installation the environment uses is the one whose help the ABL reference reads.
  auto inst = oe::Resolve(forced_dlc, oe::kFromFlag, settings.DLC, configured);
  if (inst.ok() && !inst->Version.empty()) return inst->Version;
  return configured;
}

// The ABL reference (internal/ref) has no entry look-up yet: until it has, no reference is
// found, and the class tools answer as when the help file is missing.
classes::BuiltInPredicate BuiltInClasses(const std::string&, const std::string&,
                                         const config::Settings&) {
  return {};
}

std::optional<BuiltInPage> BuiltInClass(const std::string&, const std::string&,
                                        const config::Settings&, const std::string&) {
  return std::nullopt;
}

}  // namespace vexo::mcpserver
