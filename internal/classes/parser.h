// The class parser: the text of one .cls file to a Class with its members, signatures and
// documentation. It reads declarations only (USING, annotations, the type's header, methods,
// constructors, destructors, DEFINE and VAR statements) and skips every other statement and the
// bodies of blocks; it does not check the ABL.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/abl/preprocessor.h"
#include "internal/base/error.h"
#include "internal/classes/model.h"
#include "internal/classes/statement.h"

namespace vexo::classes {

/// The class, interface or enum of a file's text. Include files come from `resolver` (may be
/// empty). The class's File is left for the caller. Errors: "no CLASS, INTERFACE or ENUM
/// statement", with "; include files not found on PROPATH: %s" when includes went unresolved.
/// Keeps no state between calls: any number of parses may run at once.
base::Result<Class> Parse(std::string_view text, const abl::IncludeResolver& resolver);

/// The state of one parse of a class or procedure file (internal to the package; the procedure
/// parser drives it with a pseudo-class of kind "procedure"). Used by one thread, for one parse.
class Parser {
 public:
  explicit Parser(std::vector<Statement> statements) : stmts_(std::move(statements)) {}

  /// The next statement that is not an unresolved include (whose name is recorded), or null.
  const Statement* NextStmt();
  /// How many unresolved include statements NextStmt has passed over so far.
  size_t skipped_includes() const { return skipped_includes_; }
  /// The next statement as it stands (an include statement too), without consuming it.
  const Statement* PeekStmt() const;
  /// Moves the position back to `s`, so that it is read again.
  void StepBack(const Statement* s);
  /// Records an annotation statement's text (and, for the first, its comments).
  void Annotation(const Statement& s);
  /// The documentation comments of `s` (its own, else the pending doc, else its trailing
  /// comment, commented-out code left out) and the pending annotations; clears both.
  std::pair<std::vector<abl::Token>, std::vector<std::string>> TakeDoc(const Statement& s);
  /// Forgets the pending annotations and doc.
  void ClearPending();
  /// Skips the block the last statement opened, up to END `name` (or its plain END); returns
  /// the comments before the first statement inside.
  std::vector<abl::Token> SkipBlock(std::string_view name);
  /// Whether the next statement starts a member or ends the type.
  bool MemberFollows() const;
  /// Completes `m` (documentation, annotations, line, file, default access, signature) and
  /// appends it to the class.
  void Add(const Statement& s, Member m);
  /// The access of a member of `kind` declared without one.
  std::string DefaultAccess(std::string_view kind) const;

  /// Reads a DEFINE statement (variable, property, event, temp-table, dataset, buffer, enum).
  void Define(const Statement& s);
  /// Reads a METHOD, CONSTRUCTOR or DESTRUCTOR statement.
  void Routine(const Statement& s, const std::string& word);
  /// Reads a VAR statement.
  void VarStatement(const Statement& s);

  /// Runs the parse of a class file.
  base::Result<Class> ParseClass();

  Class& cls() { return cls_; }
  std::vector<abl::Token>& pending_doc() { return pending_doc_; }
  std::vector<std::string>& pending_annotations() { return pending_annotations_; }
  const std::vector<Statement>& statements() const { return stmts_; }

 private:
  void Header(const Statement& s, const std::string& kind);
  void Body();
  void Property(Member m, Cursor& c, const Statement& s);
  void Enum(const Statement& s);

  std::vector<Statement> stmts_;
  size_t pos_ = 0;
  Class cls_;
  std::vector<std::string> pending_annotations_;
  std::vector<abl::Token> pending_doc_;
  std::vector<std::string> missing_includes_;
  size_t skipped_includes_ = 0;
};

/// An annotation statement's tokens as text: "@Deprecated(since = '12.2')".
std::string AnnotationText(const std::vector<abl::Token>& toks);

/// The comments without those that are commented-out code.
std::vector<abl::Token> WithoutCode(const std::vector<abl::Token>& comments);

/// Fills a temp-table member from the tokens after its name.
void TempTable(Member& m, Cursor& c);
/// Fills a dataset member from the tokens after its name.
void Dataset(Member& m, Cursor& c);

}  // namespace vexo::classes
