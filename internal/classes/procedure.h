// Procedure files (.p, .w) described like classes: the documentation, the parameters a caller
// passes with RUN, and the internal procedures, functions and shared definitions, each with an
// ABL-style signature.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/preprocessor.h"
#include "internal/base/error.h"
#include "internal/classes/catalog.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// The description of one procedure file.
struct Procedure {
  std::string File;       ///< as results show paths
  std::string RunName;    ///< relative to the first PROPATH folder holding it; may be empty
  std::string Signature;  ///< the RUN statement that calls the file
  std::string Doc;
  std::vector<Parameter> Parameters;  ///< the file's own DEFINE PARAMETER statements
  std::vector<Member> Members;        ///< internal procedures, functions, shared variables, tables
  std::vector<std::string> Notes;
  /// An include file left unread stands where the file's parameters are defined (outside its
  /// routines, before or among its DEFINE PARAMETER statements, or anywhere there when it has
  /// none), so Parameters may lack some (not written: Notes names the include files).
  bool IncludesUnread = false;
  /// The parameters whose DEFINE statement lies, wholly or in part, in an &IF branch whose
  /// condition can't be evaluated without compiling: every branch's are in Parameters, and the
  /// compiler keeps one (not written: Notes says it, see UndecidedParametersNote).
  std::vector<std::string> UndecidedParameters;
  /// The same for each internal procedure that has such parameters, by its name (not written:
  /// Notes says it for those described).
  std::map<std::string, std::vector<std::string>> UndecidedRoutineParameters;

  static auto JsonFields() {
    using base::json::Field;
    using P = Procedure;
    return std::tuple{Field("file", &P::File),
                      Field("runName", &P::RunName).OmitEmpty(),
                      Field("signature", &P::Signature),
                      Field("doc", &P::Doc).OmitEmpty(),
                      Field("parameters", &P::Parameters),
                      Field("members", &P::Members),
                      Field("notes", &P::Notes).OmitEmpty()};
  }
};

/// Why the parameters `names` (not empty) of the file, or of its internal procedure `procedure`
/// when given, may not be those the compiler sees: they depend on &IF branches it alone decides.
std::string UndecidedParametersNote(const std::vector<std::string>& names,
                                    const std::string& procedure = "");

/// The documentation, parameters and members of a procedure file's text (File, RunName and
/// Signature are left empty), and IncludesUnread. Never fails; include files come from
/// `resolver`.
Procedure ParseProcedure(std::string_view text, const abl::IncludeResolver& resolver);

/// Describes the procedure file `file` (absolute, relative to the root, or a RUN name found
/// through the PROPATH of `opts`), its members filtered by `kinds` and `member`; Notes say which
/// include files were left unread and why. The file must lie where Catalog::MayName takes it.
/// Errors: "%s is outside the project" (Catalog::Outside);
/// "%s: no such file in the project or on PROPATH"; "%s is an include file: ..."; "%s is a class:
/// use vexo-class-describe" (in the words of `opts.Words`); the read error; "%s has no internal
/// procedure, function or definition %q" with close names.
base::Result<Procedure> DescribeProcedure(const std::string& file, std::string_view member,
                                          const std::vector<std::string>& kinds,
                                          const Options& opts);

/// The tokens of the source file at `path` (absolute) as the procedure model reads them:
/// preprocessed, without comments, its include files found on the PROPATH of `opts` as
/// DescribeProcedure finds them. Errors: "%s is outside the project" (Catalog::Outside) for a
/// file where a caller may not name one; the read error.
base::Result<abl::TokenList> PreprocessFile(const std::string& path, const Options& opts);

}  // namespace vexo::classes
