// The rules of the join-field guess: the `relations` setting compiled. Role patterns split a field
// name such as CUST_ID_BILL into the name it refers to (CUST_ID, the group "base") and a role
// (BILL, the group "role"); ignore patterns name fields that are never related.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace re2 {
class RE2;
}

namespace vexo::schema {

/// The compiled `relations` setting. Made anew for each call; read-only once made.
struct RelationRules {
  std::vector<std::shared_ptr<const re2::RE2>> RolePatterns;
  std::vector<std::shared_ptr<const re2::RE2>> IgnoreFields;

  /// The base name and role of a field name: from the first role pattern whose first match
  /// gives a non-empty "base" group; else the name itself and no role.
  std::pair<std::string, std::string> Split(std::string_view name) const;
  /// Whether some ignore pattern matches somewhere in the name.
  bool Ignored(std::string_view name) const;
  /// Whether a role pattern splits the name into a different base (without regard to case).
  bool RoleQualified(std::string_view name) const;
};

/// Compiles the raw `relations` setting (`rolePatterns` and `ignoreFields`, lists of regular
/// expressions matched without regard to case; keys without regard to case). Errors:
/// "relations: %w" for the wrong shape, "relations.rolePatterns: %w" for a pattern that does not
/// compile, "relations.rolePatterns: %q has no (?P<base>…) group", "relations.ignoreFields: %w".
base::Result<RelationRules> ParseRelationRules(const std::map<std::string, base::json::Value>& raw);

}  // namespace vexo::schema
