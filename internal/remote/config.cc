/*
 * Fills in an SSH configuration's defaults from the running user's identity and formats the host
 * for messages. String applies all the defaults before it joins the user to Address, while Address
 * applies only the port default itself.
 */
#include "internal/remote/config.h"

#include "internal/base/files.h"
#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/system.h"

namespace vexo::remote {

Identity CurrentIdentity(const platform::Environ& env) {
  Identity who;
  // A lookup that fails leaves its field empty instead of failing.
  if (auto user = platform::CurrentUserName(); user.ok()) who.User = *user;
  if (auto home = platform::HomeDir(env); home.ok()) who.Home = *home;
  who.AgentSocket = env.Value("SSH_AUTH_SOCK");
  return who;
}

Config Config::WithDefaults(const Identity& who) const {
  Config c = *this;
  if (c.Port == 0) c.Port = 22;
  if (c.User.empty()) {
    // An account name "DOMAIN\name" logs in as the name alone.
    std::string user = who.User;
    // "CORP\alice" becomes "alice"; a name without a backslash stays whole.
    if (size_t slash = user.rfind('\\'); slash != std::string::npos) user.erase(0, slash + 1);
    c.User = user;
  }
  // With no home folder known, KnownHosts stays empty.
  if (c.KnownHosts.empty() && !who.Home.empty()) {
    c.KnownHosts = platform::Join({who.Home, ".ssh", "known_hosts"});
  }
  return c;
}

Config Config::WithDefaults() const { return WithDefaults(CurrentIdentity()); }

std::string Config::Address() const {
  int port = Port == 0 ? 22 : Port;
  // Any ':' in the host is taken as IPv6: "::1" gives "[::1]:22".
  if (Host.find(':') != std::string::npos) return "[" + Host + "]:" + std::to_string(port);
  return Host + ":" + std::to_string(port);
}

std::string Config::String() const {
  Config c = WithDefaults();
  return c.User + "@" + c.Address();
}

std::string Quote(std::string_view text) { return base::ShellQuote(text); }

}  // namespace vexo::remote
