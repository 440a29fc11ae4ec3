#include "internal/remote/errors.h"

#include "internal/base/format.h"
#include "internal/base/json.h"
#include "internal/base/strings.h"

namespace vexo::remote {
namespace {

namespace json = base::json;

// The tags under the nodes that hold the fields; tested by identity. Never destroyed: background
// commands may still fail while the program ends.
const base::Error& ExitTag() {
  static const base::Error* tag = new base::Error(base::Error::New("remote exit status"));
  return *tag;
}
const base::Error& UnknownHostTag() {
  static const base::Error* tag = new base::Error(base::Error::New("unknown host key"));
  return *tag;
}

base::Error Carry(std::string message, const json::Value& fields, const base::Error& tag) {
  return base::Error::Wrap(std::move(message), base::Error::Wrap(json::Dump(fields), tag));
}

std::optional<json::Value> Carried(const base::Error& err, const base::Error& tag) {
  for (base::Error e = err; e; e = e.cause()) {
    if (e.cause() == tag) {
      auto v = json::Parse(e.message());
      if (v.ok()) return *v;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string Excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Cut on a character's first byte, so the excerpt stays valid UTF-8 where the text was.
  size_t end = kExcerptBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return base::Format("%s… (%d more bytes)", text.substr(0, end), text.size() - end);
}

std::string ExitError::Message() const {
  std::string msg = base::Format("remote command failed (exit status %d)", Status);
  if (std::string_view err = base::TrimSpace(Stderr); !err.empty()) msg += ": " + Excerpt(err);
  return msg;
}

base::Error ExitError::ToError() const {
  return Carry(Message(), {{"command", Command}, {"status", Status}, {"stderr", Stderr}},
               ExitTag());
}

std::optional<ExitError> ExitError::From(const base::Error& err) {
  auto v = Carried(err, ExitTag());
  if (!v) return std::nullopt;
  ExitError e;
  e.Command = v->value("command", "");
  e.Status = v->value("status", 0);
  e.Stderr = v->value("stderr", "");
  return e;
}

std::string UnknownHostError::Message() const {
  remote::Config c = Config.WithDefaults();
  if (Mismatch) {
    return base::Format(
        "ssh %s: the host key (%s) doesn't match the one in %s: the host was reinstalled, or this "
        "is not the host you expect. Check with its administrator before changing known_hosts",
        c.String(), Fingerprint, c.KnownHosts);
  }
  return base::Format(
      "ssh %s: unknown host key %s. Check the fingerprint with the host's administrator, then "
      "trust it with: vexo ssh-trust --env <environment> --fingerprint %s",
      c.String(), Fingerprint, Fingerprint);
}

base::Error UnknownHostError::ToError() const {
  json::Value fields = {{"host", Config.Host},
                        {"port", Config.Port},
                        {"user", Config.User},
                        {"keyFile", Config.KeyFile},
                        {"knownHosts", Config.KnownHosts},
                        {"fingerprint", Fingerprint},
                        {"keyLine", KeyLine},
                        {"mismatch", Mismatch}};
  return Carry(Message(), fields, UnknownHostTag());
}

std::optional<UnknownHostError> UnknownHostError::From(const base::Error& err) {
  auto v = Carried(err, UnknownHostTag());
  if (!v) return std::nullopt;
  UnknownHostError e;
  e.Config.Host = v->value("host", "");
  e.Config.Port = v->value("port", 0);
  e.Config.User = v->value("user", "");
  e.Config.KeyFile = v->value("keyFile", "");
  e.Config.KnownHosts = v->value("knownHosts", "");
  e.Fingerprint = v->value("fingerprint", "");
  e.KeyLine = v->value("keyLine", "");
  e.Mismatch = v->value("mismatch", false);
  return e;
}

}  // namespace vexo::remote
