// The web handler classes of one route listing: each class found once (on the PROPATH, else in
// the project by its package path), lexed, and remembered with its Handle methods and the URI
// template strings of each method. Belongs to one call; not safe to share between threads.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/platform/contain.h"
#include "internal/web/routes.h"

namespace vexo::web {

/// One class as the index read it.
struct ParsedClass {
  std::string File;  ///< display path of its source; empty when none was found
  std::string Note;
  std::string Problem;
  std::string Inherits;
  std::vector<std::pair<std::string, int>> Methods;  ///< every METHOD statement: name, line
  /// Lower-cased template text to its occurrences; absent when the class was not read.
  std::optional<std::map<std::string, std::vector<Dispatch>>> Strings;
};

/// The web handler classes of one project as the routes read them, each class read once. Not
/// safe to share between threads: made for one request, and Class fills its cache without a lock.
class ClassIndex {
 public:
  /// `readable`: where class files are read (ReadSource); its Roots empty: the project alone.
  ClassIndex(std::string root, std::vector<std::string> propath,
             std::vector<std::string> class_files, Readable readable = {})
      : root_(std::move(root)),
        propath_(std::move(propath)),
        class_files_(std::move(class_files)),
        readable_(std::move(readable)) {
    if (readable_.Roots.empty()) readable_.Roots = {root_};
    look_ = std::make_unique<platform::LookCheck>(readable_.Roots);
  }

  /// Fills a route's handlerFile, dispatch and methods.
  void Complete(Route& r);
  /// The entry of a web handler class.
  Handler Describe(const std::string& name);
  /// The class of a name, read the first time.
  const ParsedClass& Class(const std::string& name);
  /// The first existing file a relative path names on the PROPATH or in the project root; ""
  /// when none, and for a path that is absolute or climbs with "..". Only the readable folders
  /// are looked in (platform::MayLook).
  std::string Resolve(const std::string& rel) const;

 private:
  // The first place a relative path names on the PROPATH or in the project root that lies in
  // the project but leads out of the readable folders through a link of the project; "" when
  // none. Where it leads is not looked at.
  std::string LeadsOut(const std::string& rel) const;
  std::string Display(const std::string& path) const;

  std::string root_;
  std::vector<std::string> propath_;
  std::vector<std::string> class_files_;
  Readable readable_;
  std::unique_ptr<platform::LookCheck> look_;  // where Resolve may look: readable_.Roots
  std::map<std::string, ParsedClass> cache_;
};

/// The text of a file the routes read, inside `readable.Roots` (platform::ReadInside); the
/// refusal of a file outside them ends with `readable.Remedy` when there is one.
base::Result<std::string> ReadSource(const std::string& path, const Readable& readable);

/// Reads a class's text: its INHERITS, METHOD statements and template strings.
void ParseClass(std::string_view text, ParsedClass& out);

/// The verb a handler method's name gives ("HandleGet", "DoHandleGet": "GET"), or "".
std::string VerbOf(const std::string& method);

}  // namespace vexo::web
