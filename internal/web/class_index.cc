/*
 * Finds the class source behind each web route and reads from it the inherited class, the methods
 * named like HTTP verb handlers, and each string literal starting with "/" together with the
 * method it stands in. Classes are looked up on the PROPATH, then under the project root, then by
 * package path among the project's class files; each is parsed once and cached by its lower-case
 * name. Complete fills a route's handler file, dispatch entries and methods from the parsed class,
 * and Describe summarizes one handler class. Follow asks the class catalog for the call steps of
 * each dispatch. Sources are read only inside the readable folders.
 */
#include "internal/web/class_index.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::web {
namespace {

// True for an absolute path, local or foreign, or for one with a ".." segment: "a/../b" and "a/.."
// climb, "a..b" doesn't. The loop runs up to the size inclusive, so the last segment is checked
// too, even when empty.
bool Climbs(const std::string& rel) {
  if (platform::IsAbs(rel) || platform::IsForeignAbs(rel)) return true;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (rel.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Returns the verb of a handler method in upper case: "HandleGet" gives "GET" and "dohandlepost"
// gives "POST"; any other name, such as "HandleGetAll", gives "".
std::string VerbOf(const std::string& method) {
  static const RE2 re("(?i)^(?:Do)?Handle(Get|Post|Put|Delete|Patch|Head|Options|Trace)$");
  std::string verb;
  if (!RE2::FullMatch(method, re, &verb)) return "";
  return base::Upper(verb);
}

// Fills Inherits, Methods and Strings in one pass over the tokens. Strings is reset to an empty
// map first, so every parsed class has it set, and Complete uses that to tell parsed classes from
// failed ones.
void ParseClass(std::string_view text, ParsedClass& out) {
  const abl::TokenList toks = abl::Lex(text, false);
  out.Strings.emplace();
  std::string current;
  for (size_t i = 0; i < toks.size(); ++i) {
    const abl::Token& t = toks[i];
    if (t.Kind == abl::KindWord) {
      std::string up = base::Upper(t.Text);
      // Only the first INHERITS followed by a word counts.
      if (up == "INHERITS" && out.Inherits.empty() && i + 1 < toks.size() &&
          toks[i + 1].Kind == abl::KindWord) {
        out.Inherits = toks[i + 1].Text;
      } else if (up == "METHOD" && !(i > 0 && toks[i - 1].Kind == abl::KindWord &&
                                     base::Upper(toks[i - 1].Text) == "END")) {
        // For a METHOD that doesn't close an END METHOD, the name is the word just before the
        // first "(" within the next 11 tokens, as in METHOD PUBLIC VOID HandleGet (. If a "."
        // comes first, or "(" follows METHOD directly, nothing is recorded and `current` keeps the
        // previous method.
        for (size_t j = i + 1; j < toks.size() && j <= i + 11; ++j) {
          const abl::Token& u = toks[j];
          if (u.Kind != abl::KindPunct || (u.Text != "(" && u.Text != ".")) continue;
          if (u.Text == "(" && toks[j - 1].Kind == abl::KindWord && j - 1 > i) {
            current = toks[j - 1].Text;
            out.Methods.emplace_back(current, t.Line);
          }
          break;
        }
      }
    } else if (t.Kind == abl::KindString && t.Text.starts_with("/")) {
      // The key is lower case without trailing slashes, so "/Orders/" and "/orders" share one. The
      // literal is filed under the method it follows, or under "" before the first method.
      std::string key = t.Text;
      while (!key.empty() && key.back() == '/') key.pop_back();
      (*out.Strings)[base::Lower(key)].push_back({current, VerbOf(current), t.Line, {}, ""});
    }
  }
}

base::Result<std::string> ReadSource(const std::string& path, const Readable& readable) {
  // A file the walk met that links out of the readable folders is refused before it is opened,
  // whether its target is there or not.
  auto text = platform::ReadInsideOnly(path, readable.Roots, platform::FileKind::kSource);
  // Only a refusal for leading out of the readable folders gets the remedy appended; other read
  // errors pass unchanged.
  if (!text.ok() && text.error().Is(platform::ErrOutside()) && !readable.Remedy.empty()) {
    return base::Errorf("%v; %s", text.error(), readable.Remedy);
  }
  return text;
}

std::string ClassIndex::Display(const std::string& path) const {
  return platform::DisplayPath(root_, path);
}

// Returns the first candidate that exists and that MayLook allows, trying the PROPATH folders in
// order and then the project root. An empty or climbing name, or no candidate, gives "".
std::string ClassIndex::Resolve(const std::string& raw) const {
  std::string rel = platform::FromWindowsText(raw);
  // Names come from route files: one that climbs out of its folder is not looked up. Nor is a
  // file outside the readable folders (a PROPATH entry of an untrusted project's files): what
  // lies there, or whether anything does, never reaches the answer.
  if (rel.empty() || Climbs(rel)) return "";
  auto found = [&](const std::string& p) { return look_->MayLook(p) && platform::FileExists(p); };
  for (const auto& folder : propath_) {
    std::string p = platform::Join(folder, rel);
    if (found(p)) return p;
  }
  std::string p = platform::Join(root_, rel);
  return found(p) ? p : "";
}

// Returns the first place under the project root, along the same folders as Resolve, that MayLook
// refuses, whether or not a file is there. Class then reads it, so the refusal becomes the class's
// Problem.
std::string ClassIndex::LeadsOut(const std::string& rel) const {
  std::vector<std::string> folders = propath_;
  folders.push_back(root_);
  for (const auto& folder : folders) {
    std::string p = platform::Join(folder, rel);
    if (platform::HasPathPrefix(p, root_) && !look_->MayLook(p)) return p;
  }
  return "";
}

// The entry is created before the lookup, so a class that failed keeps its Problem for later calls
// and isn't looked up again.
const ParsedClass& ClassIndex::Class(const std::string& name) {
  auto [it, added] = cache_.try_emplace(base::Lower(name));
  ParsedClass& c = it->second;
  if (!added) return c;
  if (name.starts_with("OpenEdge.") || name.starts_with("Progress.")) {
    c.Problem = "an OpenEdge class";
    return c;
  }
  // "acme.web.Orders" becomes "acme/web/Orders.cls".
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '.', '/');
  rel += ".cls";
  std::string source = Resolve(rel);
  // A place of the project's that leads out of the readable folders is refused when read, below,
  // whatever lies where it leads.
  if (source.empty()) source = LeadsOut(rel);
  if (source.empty()) {
    // The leading "/" keeps "xacme/web/orders.cls" from matching. With several matches, the first
    // in class_files_ is used and the note gives the count.
    std::string suffix = "/" + base::Lower(rel);
    std::vector<std::string> matches;
    for (const auto& f : class_files_) {
      if (base::Lower(platform::ToSlash(f)).ends_with(suffix)) matches.push_back(f);
    }
    if (!matches.empty()) {
      source = matches[0];
      c.Note = matches.size() == 1
                   ? "not on the environment's PROPATH: source found by its package path"
                   : base::Format(
                         "not on the environment's PROPATH: %d files of the project match "
                         "its package path, this is the first",
                         static_cast<int>(matches.size()));
    }
  }
  if (source.empty()) {
    c.Problem = "class source not found on PROPATH nor in the project";
    return c;
  }
  c.File = Display(source);
  // Only the readable folders' class files are read: a PROPATH entry may lead elsewhere.
  auto text = ReadSource(source, readable_);
  if (!text.ok()) {
    c.Problem = text.error().message();
    return c;
  }
  ParseClass(base::StripBOM(*text), c);
  return c;
}

// A dataObject route only gets a handler file: a .p handler is resolved as a procedure and any
// other non-empty one as a class. Other routes also get dispatch entries from the handler class's
// strings.
void ClassIndex::Complete(Route& r) {
  if (r.Kind == "dataObject") {
    if (platform::Extension(r.Handler) == ".p") {
      std::string p = Resolve(r.Handler);
      if (!p.empty()) r.HandlerFile = Display(p);
    } else if (!r.Handler.empty()) {
      r.HandlerFile = Class(r.Handler).File;
    }
    return;
  }
  const ParsedClass& c = Class(r.Handler);
  r.HandlerFile = c.File;
  if (!c.Strings) return;
  // The route path is lower-cased, with a leading "/web" and trailing slashes dropped:
  // "/web/Orders/" gives "/orders". If that isn't a key and the route has a service, its
  // "/service" prefix is dropped too, so "/web/api/orders" with service "api" tries "/api/orders"
  // and then "/orders".
  std::string tmpl = r.Path.starts_with("/web") ? r.Path.substr(4) : r.Path;
  while (!tmpl.empty() && tmpl.back() == '/') tmpl.pop_back();
  tmpl = base::Lower(tmpl);
  auto it = c.Strings->find(tmpl);
  if (it == c.Strings->end() && !r.Service.empty()) {
    std::string prefix = "/" + base::Lower(r.Service);
    std::string rest = tmpl.starts_with(prefix) ? tmpl.substr(prefix.size()) : tmpl;
    it = c.Strings->find(rest);
  }
  if (it == c.Strings->end()) return;
  // Each verb of the dispatch methods is added to the route's methods once.
  r.Dispatch = it->second;
  for (const auto& d : r.Dispatch) {
    if (!d.Verb.empty() &&
        std::find(r.Methods.begin(), r.Methods.end(), d.Verb) == r.Methods.end()) {
      r.Methods.push_back(d.Verb);
    }
  }
}

// Lists only verb handler methods, as "name:line" with the line of their METHOD keyword.
Handler ClassIndex::Describe(const std::string& name) {
  const ParsedClass& c = Class(name);
  Handler h{c.File, c.Inherits, {}, c.Note, c.Problem};
  for (const auto& [method, line] : c.Methods) {
    if (!VerbOf(method).empty()) h.Methods.push_back(base::Format("%s:%d", method, line));
  }
  return h;
}

std::string Follow(classes::Catalog& catalog, std::vector<Route>& routes) {
  int followed = 0;
  for (Route& r : routes) {
    if (followed == 20) {
      return base::Format(
          "only the first %d routes were followed: narrow them with path or handler", 20);
    }
    if (r.Kind == "webHandler" && !r.Dispatch.empty()) {
      for (Dispatch& d : r.Dispatch) {
        auto steps = catalog.Follow(r.Handler, d.Method, d.Line);
        if (steps.ok()) {
          d.Calls = std::move(*steps);
        } else {
          d.FollowError = steps.error().message();
        }
      }
      ++followed;
    } else if (r.Kind == "dataObject" && !r.Function.empty() &&
               platform::Extension(r.HandlerFile) == ".cls") {
      auto steps = catalog.Follow(r.Handler, r.Function, 0);
      if (steps.ok()) {
        r.Calls = std::move(*steps);
      } else {
        r.FollowError = steps.error().message();
      }
      ++followed;
    }
  }
  return "";
}

}  // namespace vexo::web
