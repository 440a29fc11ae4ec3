// The PASOE web routes a project declares, read from its own files: WEB transport handlers from
// ".handlers" files, handler properties of "openedge.properties" and "service.properties", and
// Data Object Handler services from ".map" and ".gen" service maps; each route tied to the
// code that serves it (the handler's source, the methods that test its URI template, the HTTP
// verbs they serve) and, on request, followed through the class catalog's call follower.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/classes/catalog.h"
#include "internal/classes/follow.h"

namespace vexo::web {

/// A handler method that tests a route's URI template.
struct Dispatch {
  std::string method;  ///< the method the template string stands in; empty before any method
  std::string verb;    ///< the HTTP verb its name gives
  int line = 0;        ///< the template string's line
  std::vector<classes::Step> calls;
  std::string followError;

  static auto JsonFields() {
    using base::json::Field;
    using D = Dispatch;
    return std::tuple{Field("method", &D::method), Field("verb", &D::verb).OmitEmpty(),
                      Field("line", &D::line), Field("calls", &D::calls).OmitEmpty(),
                      Field("followError", &D::followError).OmitEmpty()};
  }
};

/// A web handler class as the routes' class index found it.
struct Handler {
  std::string file;
  std::string inherits;
  std::vector<std::string> methods;  ///< its Handle methods as "name:line"
  std::string note;
  std::string problem;

  static auto JsonFields() {
    using base::json::Field;
    using H = Handler;
    return std::tuple{Field("file", &H::file).OmitEmpty(), Field("inherits", &H::inherits).OmitEmpty(),
                      Field("methods", &H::methods).OmitEmpty(), Field("note", &H::note).OmitEmpty(),
                      Field("problem", &H::problem).OmitEmpty()};
  }
};

/// One declared route.
struct Route {
  std::string path;
  std::vector<std::string> methods;
  std::string kind;  ///< "webHandler" or "dataObject"
  std::string handler;
  std::string function;
  std::string handlerFile;
  std::vector<Dispatch> dispatch;
  std::string service;
  std::string webApp;
  std::string source;  ///< "%s:%d": the declaring file and line
  bool inactive = false;
  std::vector<classes::Step> calls;
  std::string followError;
  int line = 0;  ///< the declaring line (part of `source`)

  static auto JsonFields() {
    using base::json::Field;
    using R = Route;
    return std::tuple{Field("path", &R::path),
                      Field("methods", &R::methods).OmitEmpty(),
                      Field("kind", &R::kind),
                      Field("handler", &R::handler),
                      Field("function", &R::function).OmitEmpty(),
                      Field("handlerFile", &R::handlerFile).OmitEmpty(),
                      Field("dispatch", &R::dispatch).OmitEmpty(),
                      Field("service", &R::service).OmitEmpty(),
                      Field("webApp", &R::webApp).OmitEmpty(),
                      Field("source", &R::source),
                      Field("inactive", &R::inactive).OmitEmpty(),
                      Field("calls", &R::calls).OmitEmpty(),
                      Field("followError", &R::followError).OmitEmpty()};
  }
};

/// One route file read.
struct SourceFile {
  std::string file;
  std::string format;  ///< "handlers", "openedgeProperties", "serviceProperties", "dataObjectMap"
  int routes = 0;
  bool inactive = false;
  std::string problem;  ///< why the file, or some entries of it, gave no routes

  static auto JsonFields() {
    using base::json::Field;
    using S = SourceFile;
    return std::tuple{Field("file", &S::file), Field("format", &S::format),
                      Field("routes", &S::routes), Field("inactive", &S::inactive).OmitEmpty(),
                      Field("problem", &S::problem).OmitEmpty()};
  }
};

/// The answer of Find.
struct Result {
  std::vector<Route> routes;
  int total = 0;
  int nextOffset = 0;
  std::map<std::string, Handler> handlers;
  std::vector<SourceFile> sources;
  std::vector<std::string> ignored;
  std::string note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("routes", &R::routes),
                      Field("total", &R::total),
                      Field("nextOffset", &R::nextOffset).OmitEmpty(),
                      Field("handlers", &R::handlers).OmitEmpty(),
                      Field("sources", &R::sources),
                      Field("ignored", &R::ignored).OmitEmpty(),
                      Field("note", &R::note)};
  }
};

/// What to list.
struct Query {
  std::string path{};     ///< only routes whose path contains it (any case)
  std::string handler{};  ///< only routes whose handler contains it (any case)
  int offset = 0;
  int limit = 0;  ///< 100 when 0 or less, at most 1000
  bool includeIgnored = false;
};

/// Lists the routes the project declares, filtered and paged, each route of the page tied to
/// its handler's source. Route files in folders git ignores are left out (and listed) unless
/// asked for; git runs for at most 30 seconds. Errors: the walk's at the project root.
base::Result<Result> Find(const std::string& root, const std::vector<std::string>& propath,
                          const Query& q);

/// Follows the code of at most 20 routes through the catalog's call follower, filling their
/// calls (and those of their dispatch entries) in place; the note says when routes were left.
std::string Follow(classes::Catalog& catalog, std::vector<Route>& routes);

/// The format of a route file by its base name ("" when it is none) and whether the file is a
/// set-aside copy.
std::string FormatOf(std::string_view base_name, bool* inactive);

/// The readers of the route formats; each gives its routes in the order found.
base::Result<std::vector<Route>> ReadHandlers(std::string_view text);
std::vector<Route> ReadProperties(std::string_view text, std::string_view format);
/// A service may hold one entry or a list of versioned entries; a malformed entry of such a
/// list is described in `problems` (when given) and the other entries are read.
base::Result<std::vector<Route>> ReadDataObjects(std::string_view text,
                                                 std::vector<std::string>* problems = nullptr);

}  // namespace vexo::web
