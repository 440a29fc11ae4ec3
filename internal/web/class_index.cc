#include "internal/web/class_index.h"

#include <re2/re2.h>

#include <algorithm>

#include "internal/abl/lexer.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::web {
namespace {

bool IsFile(const std::string& p) {
  auto info = platform::Stat(p);
  return info.ok() && info->exists && !info->is_dir;
}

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

std::string VerbOf(const std::string& method) {
  static const RE2 re("(?i)^(?:Do)?Handle(Get|Post|Put|Delete|Patch|Head|Options|Trace)$");
  std::string verb;
  if (!RE2::FullMatch(method, re, &verb)) return "";
  return base::Upper(verb);
}

void ParseClass(std::string_view text, ParsedClass& out) {
  const abl::TokenList toks = abl::Lex(text, false);
  out.strings.emplace();
  std::string current;
  for (size_t i = 0; i < toks.size(); ++i) {
    const abl::Token& t = toks[i];
    if (t.kind == abl::KindWord) {
      std::string up = base::Upper(t.text);
      if (up == "INHERITS" && out.inherits.empty() && i + 1 < toks.size() &&
          toks[i + 1].kind == abl::KindWord) {
        out.inherits = toks[i + 1].text;
      } else if (up == "METHOD" && !(i > 0 && toks[i - 1].kind == abl::KindWord &&
                                     base::Upper(toks[i - 1].text) == "END")) {
        for (size_t j = i + 1; j < toks.size() && j <= i + 11; ++j) {
          const abl::Token& u = toks[j];
          if (u.kind != abl::KindPunct || (u.text != "(" && u.text != ".")) continue;
          if (u.text == "(" && toks[j - 1].kind == abl::KindWord && j - 1 > i) {
            current = toks[j - 1].text;
            out.methods.emplace_back(current, t.line);
          }
          break;
        }
      }
    } else if (t.kind == abl::KindString && t.text.starts_with("/")) {
      std::string key = t.text;
      while (!key.empty() && key.back() == '/') key.pop_back();
      (*out.strings)[base::Lower(key)].push_back({current, VerbOf(current), t.line, {}, ""});
    }
  }
}

std::string ClassIndex::Display(const std::string& path) const {
  if (platform::HasPathPrefix(path, root_) && !platform::SamePath(path, root_)) {
    auto rel = platform::Rel(root_, path);
    if (rel.ok()) return *rel;
  }
  return platform::ToSlash(path);
}

std::string ClassIndex::Resolve(const std::string& raw) const {
  std::string rel = platform::FromWindowsText(raw);
  // Names come from route files: one that climbs out of its folder is not looked up.
  if (rel.empty() || Climbs(rel)) return "";
  for (const auto& folder : propath_) {
    std::string p = platform::Join(folder, rel);
    if (IsFile(p)) return p;
  }
  std::string p = platform::Join(root_, rel);
  return IsFile(p) ? p : "";
}

const ParsedClass& ClassIndex::Class(const std::string& name) {
  auto [it, added] = cache_.try_emplace(base::Lower(name));
  ParsedClass& c = it->second;
  if (!added) return c;
  if (name.starts_with("OpenEdge.") || name.starts_with("Progress.")) {
    c.problem = "an OpenEdge class";
    return c;
  }
  std::string rel = name;
  std::replace(rel.begin(), rel.end(), '.', '/');
  rel += ".cls";
  std::string source = Resolve(rel);
  if (source.empty()) {
    std::string suffix = "/" + base::Lower(rel);
    std::vector<std::string> matches;
    for (const auto& f : class_files_) {
      if (base::Lower(platform::ToSlash(f)).ends_with(suffix)) matches.push_back(f);
    }
    if (!matches.empty()) {
      source = matches[0];
      c.note = matches.size() == 1
                   ? "not on the environment's PROPATH: source found by its package path"
                   : base::Format("not on the environment's PROPATH: %d files of the project match "
                                  "its package path, this is the first",
                                  static_cast<int>(matches.size()));
    }
  }
  if (source.empty()) {
    c.problem = "class source not found on PROPATH nor in the project";
    return c;
  }
  c.file = Display(source);
  auto text = platform::ReadFile(source);
  if (!text.ok()) {
    c.problem = text.error().message();
    return c;
  }
  ParseClass(base::StripBOM(*text), c);
  return c;
}

void ClassIndex::Complete(Route& r) {
  if (r.kind == "dataObject") {
    if (base::Lower(r.handler).ends_with(".p")) {
      std::string p = Resolve(r.handler);
      if (!p.empty()) r.handlerFile = Display(p);
    } else if (!r.handler.empty()) {
      r.handlerFile = Class(r.handler).file;
    }
    return;
  }
  const ParsedClass& c = Class(r.handler);
  r.handlerFile = c.file;
  if (!c.strings) return;
  std::string tmpl = r.path.starts_with("/web") ? r.path.substr(4) : r.path;
  while (!tmpl.empty() && tmpl.back() == '/') tmpl.pop_back();
  tmpl = base::Lower(tmpl);
  auto it = c.strings->find(tmpl);
  if (it == c.strings->end() && !r.service.empty()) {
    std::string prefix = "/" + base::Lower(r.service);
    std::string rest = tmpl.starts_with(prefix) ? tmpl.substr(prefix.size()) : tmpl;
    it = c.strings->find(rest);
  }
  if (it == c.strings->end()) return;
  r.dispatch = it->second;
  for (const auto& d : r.dispatch) {
    if (!d.verb.empty() && std::find(r.methods.begin(), r.methods.end(), d.verb) == r.methods.end()) {
      r.methods.push_back(d.verb);
    }
  }
}

Handler ClassIndex::Describe(const std::string& name) {
  const ParsedClass& c = Class(name);
  Handler h{c.file, c.inherits, {}, c.note, c.problem};
  for (const auto& [method, line] : c.methods) {
    if (!VerbOf(method).empty()) h.methods.push_back(base::Format("%s:%d", method, line));
  }
  return h;
}

std::string Follow(classes::Catalog& catalog, std::vector<Route>& routes) {
  int followed = 0;
  for (Route& r : routes) {
    if (followed == 20) {
      return base::Format("only the first %d routes were followed: narrow them with path or handler", 20);
    }
    if (r.kind == "webHandler" && !r.dispatch.empty()) {
      for (Dispatch& d : r.dispatch) {
        auto steps = catalog.Follow(r.handler, d.method, d.line);
        if (steps.ok()) {
          d.calls = std::move(*steps);
        } else {
          d.followError = steps.error().message();
        }
      }
      ++followed;
    } else if (r.kind == "dataObject" && !r.function.empty() &&
               base::Lower(r.handlerFile).ends_with(".cls")) {
      auto steps = catalog.Follow(r.handler, r.function, 0);
      if (steps.ok()) {
        r.calls = std::move(*steps);
      } else {
        r.followError = steps.error().message();
      }
      ++followed;
    }
  }
  return "";
}

}  // namespace vexo::web
