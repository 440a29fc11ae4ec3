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
#include "internal/base/words.h"
#include "internal/classes/catalog.h"
#include "internal/classes/follow.h"

namespace vexo::web {

/// A handler method that tests a route's URI template.
struct Dispatch {
  std::string Method;  ///< the method the template string stands in; empty before any method
  std::string Verb;    ///< the HTTP verb its name gives
  int Line = 0;        ///< the template string's line
  std::vector<classes::Step> Calls;
  std::string FollowError;

  static auto JsonFields() {
    using base::json::Field;
    using D = Dispatch;
    return std::tuple{Field("method", &D::Method), Field("verb", &D::Verb).OmitEmpty(),
                      Field("line", &D::Line), Field("calls", &D::Calls).OmitEmpty(),
                      Field("followError", &D::FollowError).OmitEmpty()};
  }
};

/// A web handler class as the routes' class index found it.
struct Handler {
  std::string File;
  std::string Inherits;
  std::vector<std::string> Methods;  ///< its Handle methods as "name:line"
  std::string Note;
  std::string Problem;

  static auto JsonFields() {
    using base::json::Field;
    using H = Handler;
    return std::tuple{
        Field("file", &H::File).OmitEmpty(), Field("inherits", &H::Inherits).OmitEmpty(),
        Field("methods", &H::Methods).OmitEmpty(), Field("note", &H::Note).OmitEmpty(),
        Field("problem", &H::Problem).OmitEmpty()};
  }
};

/// One declared route.
struct Route {
  std::string Path;
  std::vector<std::string> Methods;
  std::string Kind;  ///< "webHandler" or "dataObject"
  std::string Handler;
  std::string Function;
  std::string HandlerFile;
  std::vector<web::Dispatch> Dispatch;
  std::string Service;
  std::string WebApp;
  std::string Source;  ///< "%s:%d": the declaring file and line
  bool Inactive = false;
  std::vector<classes::Step> Calls;
  std::string FollowError;
  int Line = 0;  ///< the declaring line (part of `source`)

  static auto JsonFields() {
    using base::json::Field;
    using R = Route;
    return std::tuple{Field("path", &R::Path),
                      Field("methods", &R::Methods).OmitEmpty(),
                      Field("kind", &R::Kind),
                      Field("handler", &R::Handler),
                      Field("function", &R::Function).OmitEmpty(),
                      Field("handlerFile", &R::HandlerFile).OmitEmpty(),
                      Field("dispatch", &R::Dispatch).OmitEmpty(),
                      Field("service", &R::Service).OmitEmpty(),
                      Field("webApp", &R::WebApp).OmitEmpty(),
                      Field("source", &R::Source),
                      Field("inactive", &R::Inactive).OmitEmpty(),
                      Field("calls", &R::Calls).OmitEmpty(),
                      Field("followError", &R::FollowError).OmitEmpty()};
  }
};

/// One route file read.
struct SourceFile {
  std::string File;
  std::string Format;  ///< "handlers", "openedgeProperties", "serviceProperties", "dataObjectMap"
  int Routes = 0;
  bool Inactive = false;
  std::string Problem;  ///< why the file, or some entries of it, gave no routes

  static auto JsonFields() {
    using base::json::Field;
    using S = SourceFile;
    return std::tuple{Field("file", &S::File), Field("format", &S::Format),
                      Field("routes", &S::Routes), Field("inactive", &S::Inactive).OmitEmpty(),
                      Field("problem", &S::Problem).OmitEmpty()};
  }
};

/// The answer of Find.
struct Result {
  std::vector<Route> Routes;
  int Total = 0;
  int NextOffset = 0;
  std::map<std::string, Handler> Handlers;
  std::vector<SourceFile> Sources;
  std::vector<std::string> Ignored;
  std::string Note;

  static auto JsonFields() {
    using base::json::Field;
    using R = Result;
    return std::tuple{Field("routes", &R::Routes),
                      Field("total", &R::Total),
                      Field("nextOffset", &R::NextOffset).OmitEmpty(),
                      Field("handlers", &R::Handlers).OmitEmpty(),
                      Field("sources", &R::Sources),
                      Field("ignored", &R::Ignored).OmitEmpty(),
                      Field("note", &R::Note)};
  }
};

/// What web-routes does instead of asking git, in a project where git may not run.
inline constexpr std::string_view kNoGitInstead =
    "the folders git ignores aren't known, so their route files are read too";

/// Where the routes' readers take text from.
struct Readable {
  /// The folders and files, absolute, whose text is read (worker::TextRoots).
  std::vector<std::string> Roots;
  /// What makes a file outside them readable (config::Origins::Remedy); empty when nothing
  /// would.
  std::string Remedy;
};

/// What to list.
struct Query {
  std::string Path{};     ///< only routes whose path contains it (any case)
  std::string Handler{};  ///< only routes whose handler contains it (any case)
  int Offset = 0;
  int Limit = 0;  ///< 100 when 0 or less, at most 1000
  bool IncludeIgnored = false;
  /// Why git may not run in the project (config::Origins::NoGit); empty when it may. Then no
  /// folder is known to be ignored, and the note says this text.
  std::string NoGit{};
  /// Where route and class files are read; Roots empty: the project alone.
  Readable Text{};
  /// How the note names the query's arguments: in the words of the interface that prints it.
  base::Words Words = base::kToolWords;
};

/// Lists the routes the project declares, filtered and paged, each route of the page tied to
/// its handler's source. Route files in folders git ignores are left out (and listed) unless
/// asked for (or git may not run); git runs for at most 30 seconds. Errors: the walk's at the
/// project root.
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
