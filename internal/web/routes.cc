/*
 * Lists the web routes a project declares: a walk collects route files and .cls files, each route
 * file is read by the reader its base name selects, and every route keeps its declaring file and
 * line, found by searching the raw text for the JSON strings the parser decoded. Find then sorts,
 * filters and pages the routes and completes only the page's routes through one ClassIndex, so
 * classes outside the page are never read.
 */
#include "internal/web/routes.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/git/git.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/web/class_index.h"

namespace vexo::web {
namespace {

// Starts every Result note; Find appends the sentence about git not running and the count of
// ignored route files.
constexpr const char* kNote =
    "Read from the project's files, not from a running PASOE instance. Paths assume the WEB "
    "transport at /web and the default /pdo/{service} mapping of the Data Object Handler; prefix "
    "them with the web application's name (none for ROOT). For a web handler, 'methods' come from "
    "the handler methods that test the route's URI template; a handler that routes otherwise "
    "shows none: see its 'handlers' entry.";

// A text as JSON writes it between its quotes.
std::string JsonText(const std::string& s) {
  // Dump gives the string quoted and escaped; cutting the outer quotes leaves the text as a JSON
  // file holds it, e.g. a"b becomes a\"b, which LineFinder can search for.
  std::string d = base::json::Dump(base::json::Value(s));
  return d.substr(1, d.size() - 2);
}

// "customers" becomes "/customers", "/x" stays, and "" becomes "/".
std::string Slashed(const std::string& uri) { return uri.starts_with("/") ? uri : "/" + uri; }

// Finds the lines of JSON strings in a file's text, each search going on from the last find.
class LineFinder {
 public:
  explicit LineFinder(std::string_view text, size_t from = 0) : text_(text), pos_(from) {}
  /// Where the last find stood (or the start).
  size_t Pos() const { return pos_; }
  // Tries the quoted string, then the form with every '/' written "\/", which JSON allows; the
  // first form found from pos_ wins. pos_ moves to the start of the match, not past it, and stays
  // put on a miss, which returns 0. The line is 1 plus the newlines before the match.
  int Find(const std::string& json_string) {
    std::string quoted = "\"" + json_string + "\"";
    std::string escaped = quoted;
    // Stepping 2 past each replacement keeps the slash just written from being replaced again:
    // "/a/b" becomes "\/a\/b".
    for (size_t p = 0; (p = escaped.find('/', p)) != std::string::npos; p += 2)
      escaped.replace(p, 1, "\\/");
    for (const std::string& c : {quoted, escaped}) {
      size_t at = text_.find(c, pos_);
      if (at == std::string_view::npos) continue;
      pos_ = at;
      return 1 + static_cast<int>(std::count(
                     text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }
    return 0;
  }

 private:
  std::string_view text_;
  size_t pos_;
};

// Entries stay raw values because each may be an object with uri and class or a "uri:class"
// string.
struct HandlersFile {
  std::string ServiceName;
  std::vector<base::json::Value> Handlers;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("serviceName", &HandlersFile::ServiceName),
                      Field("handlers", &HandlersFile::Handlers)};
  }
};
struct HandlerEntry {
  std::string URI;
  std::string Cls;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("uri", &HandlerEntry::URI), Field("class", &HandlerEntry::Cls)};
  }
};

struct Entity {
  std::string Type, Name, Function;
  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("type", &Entity::Type), Field("name", &Entity::Name),
                      Field("function", &Entity::Function)};
  }
};
struct VerbEntry {
  web::Entity Entity;
  static auto JsonFields() { return std::tuple{base::json::Field("entity", &VerbEntry::Entity)}; }
};
struct ServiceEntry {
  std::map<std::string, std::map<std::string, VerbEntry>> Operations;
  static auto JsonFields() {
    return std::tuple{base::json::Field("operations", &ServiceEntry::Operations)};
  }
};
// A service is one entry, or a list of them when the service is versioned; each is decoded
// on its own so that one bad version does not hide the others.
struct ServiceMap {
  std::map<std::string, base::json::Value> Services;
  static auto JsonFields() {
    return std::tuple{base::json::Field("services", &ServiceMap::Services)};
  }
};

// Whether a line's end escapes the line break: an odd number of trailing backslashes.
bool Continues(std::string_view line) {
  size_t n = 0;
  for (size_t i = line.size(); i > 0 && line[i - 1] == '\\'; --i) ++n;
  return n % 2 == 1;
}

// Drops each backslash and keeps the next character as it is, so "a\:b" gives "a:b"; escapes such
// as \n are not translated, and a lone backslash at the end is kept.
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

struct Walked {
  std::vector<std::string> RouteFiles;
  std::vector<std::string> ClassFiles;
  std::vector<std::string> Ignored;
};

// An error entry ends the walk only at the root itself; elsewhere it is passed over.
base::Result<Walked> RouteFiles(const std::string& root, const std::set<std::string>& ignored) {
  Walked w;
  bool unused;
  base::Error err = platform::WalkDir(root, [&](const platform::DirEntry& e) -> base::Error {
    if (e.Error) return e.Path == root ? e.Error : base::Error();
    if (e.IsDir) {
      if (e.Path == root) return {};
      // Dot folders other than .services, and node_modules, are skipped with all they hold.
      if ((e.Name.starts_with(".") && e.Name != ".services") || e.Name == "node_modules") {
        return platform::ErrSkipDir();
      }
      if (ignored.contains(e.Path)) {
        (void)platform::WalkDir(e.Path, [&](const platform::DirEntry& in) -> base::Error {
          if (!in.Error && !in.IsDir && !FormatOf(base::Lower(in.Name), &unused).empty()) {
            w.Ignored.push_back(platform::DisplayPath(root, in.Path));
          }
          return {};
        });
        return platform::ErrSkipDir();
      }
      return {};
    }
    bool route = !FormatOf(base::Lower(e.Name), &unused).empty();
    if (ignored.contains(e.Path)) {
      if (route) w.Ignored.push_back(platform::DisplayPath(root, e.Path));
      return {};
    }
    if (route) {
      w.RouteFiles.push_back(e.Path);
    } else if (platform::Extension(e.Name) == ".cls") {
      w.ClassFiles.push_back(e.Path);
    }
    return {};
  });
  if (err) return err;
  return w;
}

// An unreadable file, or a JSON file that fails to parse, gives no routes and only a problem;
// problems of single service-map entries are joined with "; " while the other routes are kept.
std::vector<Route> ReadFile(const std::string& root, const std::string& path,
                            const Readable& readable, SourceFile* sf) {
  size_t slash = path.find_last_of('/');
  std::string base = base::Lower(slash == std::string::npos ? path : path.substr(slash + 1));
  sf->File = platform::DisplayPath(root, path);
  sf->Format = FormatOf(base, &sf->Inactive);
  // A route file of the walk that links out of the readable folders, or is no regular file, is
  // not read.
  auto text = ReadSource(path, readable);
  if (!text.ok()) {
    sf->Problem = text.error().message();
    return {};
  }
  std::string_view body = base::StripBOM(*text);
  std::vector<Route> routes;
  if (sf->Format == "handlers" || sf->Format == "dataObjectMap") {
    std::vector<std::string> problems;
    auto r = sf->Format == "handlers" ? ReadHandlers(body) : ReadDataObjects(body, &problems);
    if (!r.ok()) {
      sf->Problem = r.error().message();
      return {};
    }
    routes = std::move(*r);
    for (const std::string& p : problems) sf->Problem += (sf->Problem.empty() ? "" : "; ") + p;
  } else {
    routes = ReadProperties(body, sf->Format);
  }
  for (Route& r : routes) {
    // e.g. "web/app.handlers:7"; a route whose line was not found gets ":0".
    r.Source = base::Format("%s:%d", sf->File, r.Line);
    r.Inactive = sf->Inactive;
  }
  sf->Routes = static_cast<int>(routes.size());
  return routes;
}

}  // namespace

// Callers pass lower-cased names. holds is true for a name that ends with the extension or holds
// it followed by a dot: "app.handlers" is an active handlers file, "app.handlers.bak" an inactive
// one, and likewise for ".map" and ".gen". The two property files count only by exact name.
std::string FormatOf(std::string_view name, bool* inactive) {
  auto holds = [&](std::string_view ext) {
    return name.ends_with(ext) || name.find(std::string(ext) + ".") != std::string_view::npos;
  };
  *inactive = false;
  if (holds(".handlers")) {
    *inactive = !name.ends_with(".handlers");
    return "handlers";
  }
  if (name == "openedge.properties") return "openedgeProperties";
  if (name == "service.properties") return "serviceProperties";
  if (holds(".map") || holds(".gen")) {
    *inactive = !name.ends_with(".map") && !name.ends_with(".gen");
    return "dataObjectMap";
  }
  return "";
}

// Routes sit at /web, then the service without its slashes, then the URI: serviceName "/Orders/"
// and uri "customers" give "/web/Orders/customers". An object that fails to decode, a string
// without a colon, any other JSON type and an empty URI are passed over without a problem.
base::Result<std::vector<Route>> ReadHandlers(std::string_view text) {
  auto v = base::json::Parse(text);
  if (!v.ok()) return base::Errorf("not a valid .handlers file: %v", v.error());
  if (!v->is_object()) return base::Error::New("not a valid .handlers file: not a JSON object");
  auto file = base::json::Decode<HandlersFile>(*v);
  if (!file.ok()) return base::Errorf("not a valid .handlers file: %v", file.error());
  std::string service(base::Trim(file->ServiceName, "/"));
  // One finder serves all entries, so each URI is searched from where the previous entry's was
  // found.
  LineFinder lines(text);
  std::vector<Route> out;
  for (const auto& h : file->Handlers) {
    HandlerEntry e;
    std::string written;  // the JSON string that holds the URI in the file
    if (h.is_object()) {
      auto d = base::json::Decode<HandlerEntry>(h);
      if (!d.ok()) continue;
      e = *d;
      written = e.URI;
    } else if (h.is_string()) {
      std::string s = h.get<std::string>();
      written = s;
      // "/a : acme.H" gives URI "/a" and class "acme.H"; the line is searched for by the whole
      // string.
      size_t colon = s.find(':');
      if (colon == std::string::npos) continue;
      e.URI = base::TrimSpace(s.substr(0, colon));
      e.Cls = base::TrimSpace(s.substr(colon + 1));
    } else {
      continue;
    }
    if (e.URI.empty()) continue;
    Route r;
    r.Path = "/web" + (service.empty() ? "" : "/" + service) + Slashed(e.URI);
    r.Kind = "webHandler";
    r.Handler = e.Cls;
    r.Service = service;
    r.Line = lines.Find(JsonText(written));
    out.push_back(std::move(r));
  }
  return out;
}

// A line whose end is an unescaped backslash joins the next, each physical line losing its leading
// blanks, and the logical line counts at its first physical line. Only openedge.properties obeys
// sections: keys count under a section of three dotted parts ending in WEB, any case, whose middle
// part is the web app, e.g. [x.shop.WEB] gives "shop".
std::vector<Route> ReadProperties(std::string_view text, std::string_view format) {
  static const RE2 handler_key("(?i)^handler\\d+$");
  const bool sections = format == "openedgeProperties";
  std::vector<Route> out;
  std::string section, web_app;
  bool web_section = false;
  std::string logical;
  int logical_line = 0;
  bool continuing = false;
  int number = 0;
  size_t start = 0;
  auto handle = [&](const std::string& raw, int line) {
    std::string l(base::TrimSpace(raw));
    if (l.empty() || l[0] == '!' || l[0] == '#') return;
    if (l[0] == '[') {
      section = base::Trim(l, "[] ");
      std::vector<std::string> parts;
      size_t s = 0;
      for (size_t dot; (dot = section.find('.', s)) != std::string::npos; s = dot + 1)
        parts.push_back(section.substr(s, dot - s));
      parts.push_back(section.substr(s));
      web_section = parts.size() == 3 && base::Upper(parts[2]) == "WEB";
      web_app = web_section ? parts[1] : "";
      return;
    }
    // The key ends at the first ':' or '=' not escaped by a backslash; a line with neither gives
    // nothing.
    size_t sep = std::string::npos;
    for (size_t i = 0; i < l.size(); ++i) {
      if (l[i] == '\\') {
        ++i;
        continue;
      }
      if (l[i] == ':' || l[i] == '=') {
        sep = i;
        break;
      }
    }
    if (sep == std::string::npos) return;
    std::string key = Unescape(base::TrimSpace(l.substr(0, sep)));
    std::string value = Unescape(base::TrimSpace(l.substr(sep + 1)));
    if (sections && !web_section) return;
    if (sections && base::Lower(key) == "defaulthandler" && !value.empty()) {
      Route r;
      r.Path = "/web/*";
      r.Kind = "webHandler";
      r.Handler = value;
      r.WebApp = web_app;
      r.Line = line;
      out.push_back(std::move(r));
      return;
    }
    // handlerN values read "class: uri, uri", each non-empty URI giving a route on the same line:
    // "acme.H: /a, b" gives "/web/a" and "/web/b".
    if (!RE2::FullMatch(key, handler_key)) return;
    size_t colon = value.find(':');
    if (colon == std::string::npos) return;
    std::string cls(base::TrimSpace(value.substr(0, colon)));
    std::string list = value.substr(colon + 1);
    size_t s = 0;
    // The <= bound reads the piece after the last comma; an empty one, as after a trailing comma,
    // is skipped.
    while (s <= list.size()) {
      size_t comma = list.find(',', s);
      if (comma == std::string::npos) comma = list.size();
      std::string uri(base::TrimSpace(list.substr(s, comma - s)));
      if (!uri.empty()) {
        Route r;
        r.Path = "/web" + Slashed(uri);
        r.Kind = "webHandler";
        r.Handler = cls;
        r.WebApp = sections ? web_app : "";
        r.Line = line;
        out.push_back(std::move(r));
      }
      s = comma + 1;
    }
  };
  auto ltrim = [](std::string_view v) {
    size_t b = v.find_first_not_of(" \t");
    return b == std::string_view::npos ? std::string() : std::string(v.substr(b));
  };
  // The <= bound reads a last line without a newline; a text ending in a newline adds an empty
  // line, which handle passes over.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = text.substr(start, end - start);
    start = end + 1;
    // Routes found before such a line are still returned, and a pending continuation is still
    // handled.
    if (physical.size() > (16u << 20)) break;  // longer lines stop the reading
    ++number;
    std::string_view stripped = physical;
    // Trailing blanks and a \r go before the continuation test, so a backslash before spaces or a
    // CRLF break still continues.
    while (!stripped.empty() &&
           (stripped.back() == ' ' || stripped.back() == '\t' || stripped.back() == '\r')) {
      stripped.remove_suffix(1);
    }
    if (!continuing) logical_line = number;
    if (Continues(stripped)) {
      logical += ltrim(stripped.substr(0, stripped.size() - 1));
      continuing = true;
    } else {
      logical += ltrim(physical);
      handle(logical, logical_line);
      logical.clear();
      continuing = false;
    }
  }
  if (continuing) handle(logical, logical_line);
  return out;
}

// A service holding a single entry that fails to decode fails the whole map, while a bad entry of
// a versioned list only adds a problem naming its place, e.g. services.Orders[1].
base::Result<std::vector<Route>> ReadDataObjects(std::string_view text,
                                                 std::vector<std::string>* problems) {
  auto v = base::json::Parse(text);
  if (!v.ok()) return base::Errorf("not a valid service map: %v", v.error());
  if (!v->is_object()) return base::Error::New("not a valid service map: not a JSON object");
  auto map = base::json::Decode<ServiceMap>(*v);
  if (!map.ok()) return base::Errorf("not a valid service map: %v", map.error());
  // Every service's entries, with the place in the text where each entry's paths are looked
  // for: a later version's paths lie after the earlier version's.
  struct Versioned {
    std::string Service;
    std::vector<ServiceEntry> Entries;
  };
  std::vector<Versioned> services;
  for (const auto& [service, value] : map->Services) {
    Versioned s{service, {}};
    std::string path = "services." + service;
    if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) {
        ServiceEntry e;
        std::string at = path + "[" + std::to_string(i) + "]";
        if (base::Error err = base::json::DecodeInto(value[i], e, at)) {
          if (problems) problems->push_back(base::Format("not a valid service map entry: %v", err));
          continue;
        }
        s.Entries.push_back(std::move(e));
      }
    } else {
      ServiceEntry e;
      if (base::Error err = base::json::DecodeInto(value, e, path)) {
        return base::Errorf("not a valid service map: %v", err);
      }
      s.Entries.push_back(std::move(e));
    }
    services.push_back(std::move(s));
  }
  std::vector<Route> out;
  for (const auto& [service, entries] : services) {
    // A service's entries are searched from where its name first appears, or from the start when
    // it is not found.
    LineFinder at_service(text);
    at_service.Find(JsonText(service));
    size_t from = at_service.Pos();
    for (const ServiceEntry& entry : entries) {
      size_t furthest = from;
      // Each operation is searched from the same start, so the map's sorted order does not matter;
      // furthest keeps the latest match of this entry.
      for (const auto& [op, verbs] : entry.Operations) {
        LineFinder finder(text, from);
        int line = finder.Find(JsonText(op));
        furthest = std::max(furthest, finder.Pos());
        for (const auto& [verb, ve] : verbs) {
          Route r;
          r.Handler = ve.Entity.Name;
          // Only a dot after the last separator starts an extension: a folder may hold one
          // (my.folder/custproc).
          if (base::Lower(ve.Entity.Type) == "procedure" &&
              platform::Extension(r.Handler).empty()) {
            // e.g. "be/orders" becomes "be/orders.p".
            r.Handler += ".p";
          }
          r.Path = "/web/pdo" + (service.empty() ? "" : "/" + service) + Slashed(op);
          r.Methods = {base::Upper(verb)};
          r.Kind = "dataObject";
          r.Function = ve.Entity.Function;
          r.Service = service;
          r.Line = line;
          out.push_back(std::move(r));
        }
      }
      // The next version's paths are found past this one's.
      if (furthest > from) from = furthest + 1;
    }
  }
  return out;
}

base::Result<Result> Find(const std::string& root, const std::vector<std::string>& propath,
                          const Query& q) {
  std::set<std::string> ignored;
  if (!q.IncludeIgnored && q.NoGit.empty()) ignored = git::IgnoredPaths(root);
  auto walked = RouteFiles(root, ignored);
  if (!walked.ok()) return walked.error();

  Result res;
  res.Ignored = walked->Ignored;
  res.Note = kNote;
  if (!q.IncludeIgnored && !q.NoGit.empty()) {
    res.Note += " " + base::Upper(q.NoGit.substr(0, 1)) + q.NoGit.substr(1) + ".";
  }
  if (!res.Ignored.empty()) {
    res.Note += base::Format(
        " %d route files in folders git ignores were left out (see 'ignored'): pass %s to read "
        "them.",
        static_cast<int>(res.Ignored.size()), q.Words.IncludeIgnored);
  }
  Readable readable = q.Text;
  if (readable.Roots.empty()) readable.Roots = {platform::Clean(root)};
  std::vector<Route> all;
  for (const auto& f : walked->RouteFiles) {
    SourceFile sf;
    auto routes = ReadFile(root, f, readable, &sf);
    res.Sources.push_back(std::move(sf));
    for (auto& r : routes) all.push_back(std::move(r));
  }
  // Orders by path ignoring case, then by source text; the stable sort keeps reading order for
  // routes of one source, such as the URIs of one handlerN line.
  std::stable_sort(all.begin(), all.end(), [](const Route& a, const Route& b) {
    std::string la = base::Lower(a.Path), lb = base::Lower(b.Path);
    return la != lb ? la < lb : a.Source < b.Source;
  });
  std::string path_filter = base::Lower(q.Path), handler_filter = base::Lower(q.Handler);
  std::vector<Route> kept;
  for (auto& r : all) {
    if (!path_filter.empty() && base::Lower(r.Path).find(path_filter) == std::string::npos)
      continue;
    if (!handler_filter.empty() && base::Lower(r.Handler).find(handler_filter) == std::string::npos)
      continue;
    kept.push_back(std::move(r));
  }
  res.Total = static_cast<int>(kept.size());
  // With 250 routes and a limit of 0, offset 0 gives routes 0 to 99 and NextOffset 100; offset 200
  // gives the last 50 and no NextOffset.
  int offset = std::clamp(q.Offset, 0, res.Total);
  int limit = q.Limit <= 0 ? 100 : std::min(q.Limit, 1000);
  int end = std::min(res.Total, offset + limit);
  if (end < res.Total) res.NextOffset = end;

  // One index serves the whole page, so a class named by several routes is read once.
  ClassIndex index(platform::Clean(root), propath, walked->ClassFiles, readable);
  for (int i = offset; i < end; ++i) {
    Route& r = kept[static_cast<size_t>(i)];
    index.Complete(r);
    // Handlers are keyed by the name as written, so names differing in case get separate entries.
    if (r.Kind == "webHandler" && !res.Handlers.contains(r.Handler)) {
      res.Handlers[r.Handler] = index.Describe(r.Handler);
    }
    res.Routes.push_back(std::move(r));
  }
  return res;
}

}  // namespace vexo::web
