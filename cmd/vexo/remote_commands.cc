// The commands ssh-trust.
#include "cmd/vexo/cli.h"
#include "internal/base/format.h"
#include "internal/config/load_environment.h"
#include "internal/config/origin.h"
#include "internal/remote/errors.h"
#include "internal/remote/host.h"
#include "internal/worker/remote_session.h"

namespace vexo::cli {
namespace {

base::Error PrintText(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0) {
    return base::Errorf("writing the result: %s", "short write");
  }
  return {};
}

// Empty when the user's own sources chose the host, its port, the login and the files that the
// command reads and writes; else the refusal of the first setting a file of an untrusted project
// gave. Only the key is read and recorded, which needs no OpenEdge session, so the rest of the
// environment may well be the project's.
std::string HostSettingsRefusal(const config::Environment& env) {
  const config::SSH written = env.Written().SSH;
  const std::pair<const char*, std::string> settings[] = {
      {"ssh.host", written.Host},
      {"ssh.port", written.Port == 0 ? "" : std::to_string(written.Port)},
      {"ssh.user", written.User},
      {"ssh.keyFile", written.KeyFile},
      {"ssh.knownHosts", written.KnownHosts},
  };
  const config::Origins& origins = env.Settings.Origins;
  for (const auto& [setting, value] : settings) {
    if (value.empty() || origins.FromUser(setting)) continue;
    return config::ProjectSettingRefusal(
               setting, value, origins.SourceOf(setting),
               "isn't used: the project isn't trusted, and its files don't choose the host whose "
               "key you trust or the file that records it") +
           "; " + origins.Remedy();
  }
  return "";
}

// `ssh-trust`: shows the key an SSH environment's host offers and, given the fingerprint the
// user checked, adds it to known_hosts. Nothing is trusted without that fingerprint.
Outcome RunSshTrust(const base::Context& ctx, const std::vector<std::string>& args,
                    std::FILE* out) {
  base::FlagSet set("ssh-trust");
  std::string* project = ProjectOption(set);
  std::string* env = EnvOption(set);
  DlcOption(set);  // accepted like on every project command; the host's key needs no OpenEdge
  std::string* fingerprint = set.String(
      "fingerprint", "",
      "the fingerprint shown by a first run, after checking it with the host's administrator");
  ParseOptions(set, args);

  auto loaded = LoadEnvironment(*project, *env);
  if (!loaded.ok()) return loaded.error();
  const config::Environment* e = &loaded->Env;
  if (e->Settings.Runtime != "ssh") {
    return base::Errorf("environment %q doesn't use runtime ssh", e->Name);
  }
  if (std::string refusal = HostSettingsRefusal(*e); !refusal.empty()) {
    return base::Errorf("environment %q: %s", e->Name, refusal);
  }
  const config::SSH& ssh = e->Settings.SSH;
  remote::Config cfg{ssh.Host, ssh.Port, ssh.User, ssh.KeyFile, ssh.KnownHosts};
  auto info = remote::HostKey(ctx, cfg);
  if (!info.ok()) return info.error();
  std::string host = cfg.WithDefaults().String();

  if (info->Known) {
    return PrintText(
        out, base::Format("%s: the host key %s is already trusted\n", host, info->Fingerprint));
  }
  if (info->Mismatch) {
    return remote::UnknownHostError{cfg, info->Fingerprint, info->KeyLine, true}.ToError();
  }
  if (fingerprint->empty()) {
    return PrintText(out, base::Format("%s presents the host key %s\nCheck it with the host's "
                                       "administrator, then run:\n  vexo ssh-trust --env %s "
                                       "--fingerprint %s\n",
                                       host, info->Fingerprint, e->Name, info->Fingerprint));
  }
  if (*fingerprint != info->Fingerprint) {
    return base::Errorf("%s presents %s, not %s: not trusted", host, info->Fingerprint,
                        *fingerprint);
  }
  if (base::Error err = remote::Trust(cfg, info->KeyLine)) return err;
  return PrintText(out,
                   base::Format("%s: host key %s added to known_hosts\n", host, info->Fingerprint));
}

}  // namespace

void AddRemoteCommands(CommandTable& table) { table.push_back({"ssh-trust", {true, RunSshTrust}}); }

}  // namespace vexo::cli
