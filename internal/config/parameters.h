// OpenEdge client parameters as the configuration holds them (`startupParameters`, a database's
// `connect`) and as parameter files (.pf) hold them, and the parameters that name a file or
// folder: an untrusted project's texts may name only files and folders of the project there,
// and VE-XO reads its parameter files itself, so that OpenEdge never opens a name a second time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexo::config {

/// Splits startup parameters (or a database's connection parameters) into words: a double or a
/// single quote opens a quoted stretch that the same character closes (both dropped; the other
/// quote is an ordinary character inside); a space outside quotes ends a word; every other
/// character, tabs and line ends included, belongs to the word. No empty words; an unclosed
/// stretch runs to the end.
std::vector<std::string> SplitParameters(std::string_view text);

/// The word as a parameter file or a parameter text writes it: as it is when it holds none of
/// blank, tab, line end, "#" and the quotes and is not empty; else in double quotes, or in single
/// quotes when it holds a double quote (a word holding both is written as quoted stretches side
/// by side).
std::string QuoteParameter(const std::string& word);

/// The words joined by blanks, each through QuoteParameter: the text SplitParameters splits back
/// into them (an empty word aside, which it drops).
std::string JoinParameters(const std::vector<std::string>& words);

/// The words of a parameter file's text: blanks, tabs, carriage returns and line feeds separate,
/// quotes group (an empty pair gives an empty word; an open quote runs to the end of its line),
/// "#" outside quotes ends the line.
std::vector<std::string> ParameterFileWords(std::string_view text);

/// What a client parameter that names a file or folder does with it.
enum class NamedKind {
  kParameterFile,  ///< -pf: more parameters, read by VE-XO itself in an untrusted project
  kReadFile,       ///< a file the client reads: a regular file
  kWriteFile,      ///< a file the client writes: a regular file, or none yet
  kFolder,         ///< a folder the client reads or writes in
  kFolderOrFile,   ///< a folder or a procedure library (-trig)
  kDatabase,       ///< -db: a database file here, unless its connection names a server (-H, -S)
};

/// One row of the table of client parameters that name a file or folder.
struct NamedParameter {
  std::string_view Name;  ///< as OpenEdge spells it (case counts)
  NamedKind Kind;
};

/// The table: every OpenEdge client and connection parameter known to read or write a file or
/// folder it names.
const std::vector<NamedParameter>& NamedParameters();

/// A parameter left out of an untrusted project's text: the parameter with its value as given
/// ("-pf /proc/self/environ", or a word alone; empty when the whole text is refused), and why
/// ("/proc/self/environ is outside the project").
struct RefusedParameter {
  std::string Parameter;
  std::string Why;
};

/// An untrusted project's parameter text made safe to hand to OpenEdge. `Text` holds what is
/// left, as one text (JoinParameters; the text given when nothing changed).
struct ContainedParameters {
  std::string Text;
  std::vector<RefusedParameter> Refused;
  bool Changed = false;  ///< Text differs from the text given
  bool Whole = false;    ///< the whole text is refused (Text empty, one refusal)

  /// The refusals in one text: each parameter with why in parentheses, joined by "; " (why
  /// alone for a text refused whole).
  std::string Why() const;
};

/// `text` (startup or connection parameters of a project the user doesn't trust) with every
/// parameter of NamedParameters checked, a relative name taken from the sessions' working
/// folder `dir`:
/// - "-pf NAME" is replaced by the words of that file, read through platform::ReadInside from
///   the project `root` (a regular file of a parameter file's size; never a FIFO or device), its
///   own "-pf" read the same way, at most 10 levels deep;
/// - every other parameter of the table keeps its value only when the value, its links followed,
///   names a file or folder of the kind the table gives inside the project; the value passed on
///   is that real path, so that what OpenEdge opens is what was checked; "-db" of a connection
///   with "-H" or "-S" names a database of the server and is kept as written;
/// - a word that is no parameter nor the value of one of the table (OpenEdge connects such a
///   word as a database) must not name anything outside the project; when it follows a
///   parameter's name ("-lg /elsewhere/x"), it is that parameter's value, and both are refused.
/// A parameter refused is left out with its value, and a parameter of the table with no value
/// after it ("-pf" last in a parameter file) is refused, so that no name is left to take the
/// next word as its value. A text that holds a form whose reading can't be told (a quoted text
/// glued to a parameter's name, "-pf'x'"; a control character, which OpenEdge may take for a
/// separator; a parameter of the table spelled in other letter case, "-PF"), itself or in a
/// parameter file it reads, is refused whole (`Whole`).
ContainedParameters ContainParameters(std::string_view text, const std::string& root,
                                      const std::string& dir);

}  // namespace vexo::config
