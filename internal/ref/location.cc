/*
 * Decides which OpenEdge installation on this machine, and which help file, serve an environment.
 * First an installation is resolved. A local runtime uses the dlc setting. Any other runtime
 * ignores that setting and, when the wanted release is missing, falls back to any release with a
 * Note. Then the help file is the configured path or the installation's prohelp/lgrfeng.chm.
 * Failures go into OEErr and Err instead of being returned, and Reference and MessageDir report
 * them later.
 */
#include "internal/ref/location.h"

#include "internal/base/format.h"
#include "internal/platform/dirs.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::ref {
Location Locate(const std::string& root, const std::string& forced,
                const config::Settings& settings, const oe::Places& places,
                const oe::Written& written) {
  Location loc;
  const std::string oe_version = config::InstalledVersion(settings);
  base::Result<oe::Installation> inst = base::Error();
  if (settings.Runtime.empty() || settings.Runtime == "local") {
    inst = oe::Resolve(forced, "", settings.DLC, oe_version, places, written);
  } else {
    // The environment's `dlc` names a folder on another machine: look only on this one.
    inst = oe::Resolve(forced, "", "", oe_version, places, {"", written.OEVersion});
    if (!inst.ok() && !oe_version.empty()) {
      // Asks for no release at all, so any installation here will do.
      base::Result<oe::Installation> any = oe::Resolve(forced, "", "", "", places);
      if (any.ok()) {
        loc.Note = base::Format(
            "the environment uses OpenEdge %s; no %s installation here, so this is from "
            "OpenEdge %s",
            oe_version, oe_version, any->Version);
        inst = std::move(any);
      }
    }
    // A Note that is already set means the fallback was used. Otherwise the wanted release was
    // found here, and the note says only where it comes from.
    if (inst.ok() && loc.Note.empty()) {
      loc.Note =
          base::Format("from OpenEdge %s installed on this machine (the environment runs on %s)",
                       inst->Version, settings.Runtime);
    }
  }
  if (inst.ok()) {
    loc.DLC = inst->DLC;
    loc.Version = inst->Version;
    // When the installation came from the dlc setting, messages show the setting as written, so a
    // ${env:NAME} stays a reference and is not expanded.
    loc.ShownDLC =
        inst->Source == oe::kFromSetting && !written.DLC.empty() ? written.DLC : inst->DLC;
  } else {
    loc.OEErr = base::Errorf("no OpenEdge installation on this machine for the documentation: %w",
                             inst.error());
  }

  const config::Reference& r = settings.Reference;
  if (r.Source == "online") {
    loc.Err = base::Error::New(
        "reference.source online isn't available yet: use the CHM (reference.source auto or chm)");
    // Returns before CHM is set, so an online source leaves CHM empty.
    return loc;
  }
  if (!r.Chm.empty()) {
    std::string chm = r.Chm;
    if (chm.starts_with("~/")) {
      if (base::Result<std::string> home = platform::HomeDir(*places.Env); home.ok()) {
        chm = platform::Join(*home, chm.substr(2));
      }
    }
    // A Windows path names nothing here and is never joined to the root; opening it fails.
    if (!platform::IsAbs(chm) && !platform::IsForeignAbs(chm)) chm = platform::Join(root, chm);
    loc.CHM = chm;
    // The version and note belong to the installation. A help file outside it keeps neither; a
    // folder such as "oe128x" beside the installation is outside it.
    if (loc.DLC.empty() || !platform::HasPathPrefix(chm, loc.DLC)) {
      loc.Version.clear();
      loc.Note.clear();
    }
    return loc;
  }
  if (!loc.DLC.empty()) {
    loc.CHM = platform::Join({loc.DLC, "prohelp", "lgrfeng.chm"});
    // Only the default help file is checked here. A configured one is left for Open to report.
    if (!platform::Exists(loc.CHM)) {
      loc.Err = base::Errorf("the ABL reference %s isn't there",
                             platform::Join({loc.ShownDLC, "prohelp", "lgrfeng.chm"}));
    }
    return loc;
  }
  // There is neither a configured help file nor an installation, so the help error is the
  // installation error.
  loc.Err = loc.OEErr;
  return loc;
}

Location Locate(const std::string& root, const std::string& forced, const config::Environment& env,
                const oe::Places& places) {
  const config::Settings written = env.Written();
  return Locate(root, forced, env.Settings, places, {written.DLC, written.OEVersion});
}

base::Result<Opened> Location::Reference() const {
  if (Err) return Err;
  return Open(CHM, Version);
}

base::Result<std::string> Location::MessageDir() const {
  if (OEErr) return OEErr;
  std::string dir = platform::Join({DLC, "prohelp", "msgdata"});
  // The folder is checked at each call, so a folder made after Locate is found later.
  if (!platform::Exists(dir)) {
    return base::Errorf("OpenEdge's messages aren't in %s",
                        platform::Join({ShownDLC.empty() ? DLC : ShownDLC, "prohelp", "msgdata"}));
  }
  return dir;
}

}  // namespace vexo::ref
