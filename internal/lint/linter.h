// The per-file rule run: a compiled file's listing cut into statements and record phrases, each
// phrase matched to the compiler's XREF SEARCH entries, the reads counted, and the rules of the
// rule table applied, giving the file's FileFacts. Also the block structure the rules share, the
// transaction starters, suppression comments and the placing of findings on source lines.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/lint/code.h"
#include "internal/lint/facts.h"
#include "internal/schema/catalog.h"
#include "internal/worker/batch.h"

namespace vexo::lint {

/// One block of a file: a header statement ended by ":" up to the END that closes it.
struct Span {
  const Token* From = nullptr;
  const Token* To = nullptr;
  Toks Head;
  const worker::ListingBlock* Block = nullptr;
  bool Contains(const Token& t) const { return !Before(t, *From) && !Before(*To, t); }
  /// The listing makes it a transaction scope (a transaction, a trigger or a routine block).
  bool Scope() const;
};

/// The routine block types of the listing ("Procedure", "Function", "Method", "Constructor",
/// "Destructor").
bool RoutineType(std::string_view type);

/// The blocks of one compiled file, paired with the listing's block table. Not changed after
/// it is made: threads may share it for reading.
class Structure {
 public:
  using Test = std::function<bool(const Span&)>;
  /// The blocks of `st`, paired with `blocks` by their header's file and line.
  Structure(const Code& code, const Statements& st,
            const std::vector<worker::ListingBlock>& blocks);
  const std::vector<std::unique_ptr<Span>>& spans() const { return spans_; }
  const Token* last() const { return last_; }
  /// The span paired with a listing block, or null.
  const Span* Of(const worker::ListingBlock* b) const;
  /// The span passing `test` that contains `t` and starts latest, or null.
  const Span* Innermost(const Test& test, const Token& t) const;
  const Span* ScopeOf(const Token& t) const;
  /// The end of the routine or trigger holding `t`, else the file's last token.
  const Token* RoutineEnd(const Token& t) const;
  /// A test: a procedure, function, method, constructor, destructor, ON, GET, SET, CATCH or
  /// FINALLY block nested in `s` (s null: anywhere).
  static Test NestedIn(const Span* s);

 private:
  std::vector<std::unique_ptr<Span>> spans_;
  std::map<const worker::ListingBlock*, const Span*> of_;
  const Token* last_ = nullptr;
  bool ordered_ = true;  ///< the spans start strictly one after another, as statements do
};

/// The spans of the statements, unpaired.
std::vector<std::unique_ptr<Span>> Spans(const Statements& st);

/// How messages name a listing block's routine.
std::string RoutineName(const worker::ListingBlock& b);

/// A statement that starts or joins a transaction.
struct Starter {
  const Token* At = nullptr;
  const Token* First = nullptr;
  std::string What;
  std::vector<std::string> Fields;
  std::string Buf;
  std::vector<std::string> Targets;
  std::string Describe() const;
};

/// A record phrase with the index of its statement.
struct Find {
  Phrase P;
  int St = 0;
};

/// A suppression comment at work in one file.
struct Sup {
  std::string File;  ///< file key
  std::string Display;
  int64_t Line = 0;
  bool FileLevel = false;
  std::vector<std::string> Rules;
  int Idx = 0;
};

/// The 1-based byte column of `word` in `line` given its listing column (tabs to multiples of
/// 8), else the first whole-word occurrence; 0 when none.
int64_t SourceColumn(std::string_view line, int64_t listing_col, std::string_view word);

/// The text before and after the last `sep`, and whether there is one.
std::tuple<std::string, std::string, bool> CutLast(std::string_view text, std::string_view sep);

/// The names the code tests with AMBIGUOUS, lower-cased.
std::set<std::string> AmbiguityTests(const std::vector<Token>& toks);

/// The update starters of a file, unsorted.
std::vector<Starter> Updates(const Code& code, const Statements& st,
                             const std::map<std::string, std::string>& buffers,
                             const std::vector<worker::XrefReference>& refs);
/// The distinct qualifiers under which a statement assigns `field` of `table`.
std::vector<std::string> Assigned(Toks t, std::string_view field, std::string_view table,
                                  const std::map<std::string, std::string>& buffers);
/// The starters of a file, EXCLUSIVE-LOCK reads and updates, sorted, one per token.
std::vector<Starter> Starters(const Code& code, const Statements& st,
                              const std::map<std::string, std::string>& buffers,
                              std::vector<Starter> exclusive,
                              const std::vector<worker::XrefReference>& refs);

/// The rule checker of one lint run: used by one task, for one file after another; threads
/// don't share it.
class Linter {
  friend class FileRun;  // the rules of the table report through it

 public:
  /// `root` resolves relative listed files; `databases` are the configured names, lower-cased.
  /// A source file's text is read only from `text_roots` (the session's TextRoots; none: the
  /// root), so that a finding never shows a line of a file outside them.
  Linter(std::string root, schema::Catalog catalog, std::set<std::string> databases,
         std::vector<std::string> text_roots = {});

  /// The facts of a file that compiled.
  FileFacts File(const worker::AnalyzedFile& f);
  /// Drops the source texts read so far; a run calls it between batches, so that what it holds
  /// stays bounded by one batch. Later files read their sources again.
  void ForgetSources() { source_lines_.clear(); }

 private:
  void Rules(const worker::AnalyzedFile& f);
  std::vector<Sup> Suppressions(const Code& code);
  Placed Place(const Code& code, const std::vector<Sup>& sups,
               std::initializer_list<const Token*> extra, const Token& t, const std::string& rule,
               std::string message);
  void Report(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
              const std::string& rule, std::string message);
  void Add(Placed p, const std::string& rule);
  std::pair<int64_t, std::string> Column(const std::string& file, int64_t line, const Token& t);
  const std::vector<std::string_view>& SourceLines(const std::string& file);
  void Count(const Code& code, const Phrase& p, int kind, std::string_view database = {});
  void CheckPhrase(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
                   const std::vector<const worker::XrefReference*>& claimed, size_t n, size_t o);
  std::string IndexList(const std::string& object);
  const schema::Table* Table(const std::string& name);

  void Ambiguous(const Code& code, const std::vector<Sup>& sups, Toks st, const Phrase& p,
                 const std::string& table);
  const schema::Field* FieldOf(std::string_view buf, const schema::Table& table, bool abbrev,
                               const Token& t) const;
  bool Equalities(Toks t, std::string_view buf, const schema::Table& table,
                  std::map<std::string, std::string>& eq) const;
  bool Conjunction(Toks c, std::string_view buf, const schema::Table& table,
                   std::map<std::string, std::string>& eq) const;

  std::string root_;
  std::vector<std::string> text_roots_;
  schema::Catalog catalog_;
  std::set<std::string> databases_;
  /// A source file's text and its lines, which point into it.
  struct SourceText {
    std::string Text;
    std::vector<std::string_view> Lines;
  };
  std::map<std::string, SourceText> source_lines_;
  std::map<std::string, std::string> index_lists_;
  std::map<std::string, std::optional<schema::Table>> tables_;
  std::set<std::string> tested_;
  FileFacts facts_;
};

/// What a whole-file rule (RuleInfo::Check) reads of one compiled file, and how it reports its
/// findings: made by the linter once the file's record phrases are matched to its
/// cross-reference, for the rules of the table one after another.
class FileRun {
 public:
  FileRun(Linter& linter, const worker::AnalyzedFile& file, const Code& code,
          const std::vector<Sup>& sups, const Structure& structure, const Statements& statements,
          const std::map<std::string, std::string>& buffers, const std::vector<Starter>& starters,
          const std::vector<Find>& no_lock, const std::vector<Find>& no_error)
      : linter_(linter),
        file_(file),
        code_(code),
        sups_(sups),
        structure_(structure),
        statements_(statements),
        buffers_(buffers),
        starters_(starters),
        no_lock_(no_lock),
        no_error_(no_error) {}

  const worker::AnalyzedFile& file() const { return file_; }
  const Code& code() const { return code_; }
  const std::vector<Sup>& sups() const { return sups_; }
  const Structure& structure() const { return structure_; }
  const Statements& statements() const { return statements_; }
  /// The buffers the file defines, lower-cased name to table.
  const std::map<std::string, std::string>& buffers() const { return buffers_; }
  /// The statements that start or join a transaction (Starters).
  const std::vector<Starter>& starters() const { return starters_; }
  /// The NO-LOCK reads of database tables that the cross-reference confirmed (AppendNoLock).
  const std::vector<Find>& noLock() const { return no_lock_; }
  /// The FIND ... NO-ERROR phrases that the cross-reference confirmed, temp-tables included;
  /// FIND CURRENT and CAN-FIND left out.
  const std::vector<Find>& noError() const { return no_error_; }
  /// The configured database names, lower-cased.
  const std::set<std::string>& databases() const;

  /// A finding's place at `t`, with its source line, suppressed when a comment covers the line
  /// of `t` or of one of `extra` (null entries are passed over).
  Placed Place(std::initializer_list<const Token*> extra, const Token& t, const std::string& rule,
               std::string message);
  /// Adds a finding of one place.
  void Add(Placed p, const std::string& rule);
  /// Adds a finding of several places.
  void Add(RawFinding f);
  /// Adds an item to the counts of what was checked.
  void Count(CountedItem c);
  /// The 1-based source column of `t` on a line of a file, and the line trimmed; 0 and "" when
  /// the line can't be read.
  std::pair<int64_t, std::string> Column(const std::string& file, int64_t line, const Token& t);

 private:
  Linter& linter_;
  const worker::AnalyzedFile& file_;
  const Code& code_;
  const std::vector<Sup>& sups_;
  const Structure& structure_;
  const Statements& statements_;
  const std::map<std::string, std::string>& buffers_;
  const std::vector<Starter>& starters_;
  const std::vector<Find>& no_lock_;
  const std::vector<Find>& no_error_;
};

/// Appends a NO-LOCK FIND or FOR read that no other phrase of its statement reads again.
void AppendNoLock(std::vector<Find>& reads, const std::vector<Phrase>& phrases, int st,
                  const Phrase& p);

}  // namespace vexo::lint
