// The records of class description and search, and the helpers they share with the procedure
// description (member filters, the error for an unknown member, routine source extraction).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// A class described by Describe: a copy of the class (parents qualified, members its own,
/// inherited members carrying DeclaredIn) written inline, then the ancestors visited and those
/// not found.
struct Description : Class {
  std::vector<std::string> Inheritance;
  std::vector<std::string> Unresolved;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple_cat(Class::JsonFields(),
                          std::tuple{Field("inheritance", &Description::Inheritance).OmitEmpty(),
                                     Field("unresolved", &Description::Unresolved).OmitEmpty()});
  }
};

/// One matching member of a search hit.
struct MemberHit {
  std::string Kind;
  std::string Signature;
  std::string Summary;
  int Line = 0;

  static auto JsonFields() {
    using base::json::Field;
    return std::tuple{Field("kind", &MemberHit::Kind), Field("signature", &MemberHit::Signature),
                      Field("summary", &MemberHit::Summary).OmitEmpty(),
                      Field("line", &MemberHit::Line).OmitEmpty()};
  }
};

/// One class found by Search.
struct ClassHit {
  std::string Name;
  std::string Kind;
  std::string File;
  std::string Source;
  std::string Library;
  std::vector<std::string> Inherits;
  std::string Summary;
  std::string Match;  ///< name, prefix or contains; empty for a search by member alone
  std::vector<MemberHit> Members;

  static auto JsonFields() {
    using base::json::Field;
    using H = ClassHit;
    return std::tuple{Field("name", &H::Name),
                      Field("kind", &H::Kind),
                      Field("file", &H::File).OmitEmpty(),
                      Field("source", &H::Source),
                      Field("library", &H::Library).OmitEmpty(),
                      Field("inherits", &H::Inherits).OmitEmpty(),
                      Field("summary", &H::Summary).OmitEmpty(),
                      Field("match", &H::Match).OmitEmpty(),
                      Field("members", &H::Members).OmitEmpty()};
  }
};

/// A page of a description's members: from `Offset` in the filtered list, at most `Limit` of them
/// (0: all); Describe sets `Total`, the members before the page was cut.
struct MemberPage {
  size_t Offset = 0;
  size_t Limit = 0;
  size_t Total = 0;
};

/// The members of `kinds` (all when empty) named `name` without regard to case, or, when none
/// is, those whose names contain it; all of those kinds when `name` is empty.
std::vector<Member> FilterMembers(const std::vector<Member>& members, std::string_view name,
                                  const std::vector<std::string>& kinds);

/// FilterMembers over members held elsewhere: the positions in `members` of those it keeps.
std::vector<size_t> FilterMemberPositions(const std::vector<const Member*>& members,
                                          std::string_view name,
                                          const std::vector<std::string>& kinds);

/// The error for a member name that matches nothing: `base`, then the close names ("; did you
/// mean %s?"), else the member names ("; there are: %s"), else "; it has none".
base::Error NoMember(const std::string& base, std::string_view member,
                     const std::vector<Member>& members);
base::Error NoMember(const std::string& base, std::string_view member,
                     const std::vector<const Member*>& members);

/// Fills in the code of the routine members that have a line, reading `class_file` (relative
/// to `root`, or absolute) or the member's own include file, each only when it lies in one of
/// `roots` (platform::ReadInside). Returns the notes on members without code (inherited,
/// unreadable or withheld source), in the order met.
std::vector<std::string> AttachCode(const std::string& root, const std::vector<std::string>& roots,
                                    const std::string& class_file, std::vector<Member>& members);

/// The line that ends the block begun at `start` in `text` (its END statement), or the line of
/// the statement itself when that ends with "."; `start` when nothing follows.
int BlockEnd(std::string_view text, int start);

}  // namespace vexo::classes
