/*
 * Holds the rule table and turns severity texts and run settings into one severity per rule.
 * RuleTable builds the rows once and hands out the same static vector, so RuleByName can return
 * pointers into it, and RuleNames and Severities walk it in its fixed order. Severities starts
 * from each row's default, lays the configured `lint.rules` values over it through ParseSeverity,
 * and then, when a request names rules, turns every other rule off. Rank is the one test of a
 * valid severity text.
 */
#include "internal/lint/rules.h"

#include "internal/base/format.h"
#include "internal/base/strings.h"

namespace vexo::lint {

// Exact, case-sensitive match against the four texts, so Rank("Warning") is -1 while
// Rank("warning") is 2; user text goes through ParseSeverity, which trims and lower-cases first.
// The index orders the severities, off 0 up to error 3.
int Rank(std::string_view severity) {
  static constexpr std::string_view kOrder[] = {"off", "info", "warning", "error"};
  for (int i = 0; i < 4; ++i) {
    if (kOrder[i] == severity) return i;
  }
  return -1;
}

// Normalises before the check: " Warning " becomes "warning", ranks 2 and is returned in that
// normalised form. A failure quotes the original text with its spaces and case, so " WARN "
// appears in the message as given.
base::Result<Severity> ParseSeverity(std::string_view text) {
  std::string s = base::Lower(base::TrimSpace(text));
  if (Rank(s) >= 0) return s;
  return base::Errorf("unknown severity %q: off, info, warning or error", text);
}

// The whole-file checks, each defined with its rule's code.
void NoLockUpdates(FileRun& run);
void Transactions(FileRun& run);
void BufferScopes(FileRun& run);
void Unchecked(FileRun& run);
void EmptyCatches(FileRun& run);

// Built on first call as a function-local static and returned by reference, so the rows never move
// and the pointers RuleByName hands out stay valid. The row order is the order of RuleNames and of
// the unknown-rule message. Rows that give no fifth value, the first three here, keep Check null
// and are judged per record phrase.
const std::vector<RuleInfo>& RuleTable() {
  static const std::vector<RuleInfo> kTable = {
      {"lock-missing", "warning",
       "FIND, FOR EACH/FIRST/LAST, OPEN QUERY or PRESELECT on a database table without NO-LOCK, "
       "SHARE-LOCK or EXCLUSIVE-LOCK: ABL then reads with SHARE-LOCK, which waits for and blocks "
       "other users.",
       "Add NO-LOCK to only read the record; EXCLUSIVE-LOCK to update it, inside a DO TRANSACTION "
       "block as small as the update.",
       "a FIND, FOR EACH, OPEN QUERY or PRESELECT on a database table without a lock word reads "
       "with SHARE-LOCK, which waits for and blocks other users"},
      {"whole-index", "warning",
       "A search with a WHERE (or OF, USING) that still reads a whole index (XREF WHOLE-INDEX): no "
       "index starts with the fields it compares, so every record of the table is read.",
       "Compare the leading fields of an index (equality, BEGINS or a range), or join through an "
       "indexed field; if reading every record is intended, say so with a suppression comment.",
       "a WHERE that still reads a whole index: no index starts with the fields it compares, so "
       "every record is read"},
      {"find-ambiguous", "warning",
       "A FIND or CAN-FIND without FIRST or LAST (a unique find) on a database table whose WHERE "
       "(or USING) doesn't compare with = every field of one of its unique indexes: as soon as two "
       "records match, the FIND raises error 3166 (with NO-ERROR, finds nothing) and the CAN-FIND "
       "returns FALSE, as if none did.",
       "Add FIRST (or LAST) when any matching record will do, CAN-FIND(FIRST \xE2\x80\xA6) to test "
       "that one exists; or compare every field of a unique index with = (the message lists "
       "them). If the application keeps the matching record unique, say so with a suppression "
       "comment.",
       "a FIND or CAN-FIND without FIRST or LAST whose WHERE doesn't compare every field of a "
       "unique index with =: as soon as two records match it raises error 3166, or finds nothing "
       "with NO-ERROR, and CAN-FIND returns FALSE"},
      {"update-no-lock", "warning",
       "A database buffer updated (a field, DELETE, BUFFER-COPY or RAW-TRANSFER to it) after a "
       "FIND or FOR EACH that read it with NO-LOCK, with nothing rereading it with a lock between: "
       "the update raises error 396 (record has NO-LOCK status), 335 for DELETE.",
       "Reread the record with EXCLUSIVE-LOCK where it's updated: FIND CURRENT b EXCLUSIVE-LOCK. "
       "in the transaction block, before the update (then check LOCKED/AVAILABLE with NO-WAIT "
       "NO-ERROR if another user may hold it); or read it with EXCLUSIVE-LOCK instead of NO-LOCK "
       "when every record read is updated.",
       "a buffer read NO-LOCK and then updated without a reread with a lock: error 396, or 335 for "
       "DELETE",
       &NoLockUpdates},
      {"transaction-scope", "warning",
       "A procedure, function, method, constructor, destructor, property accessor or main block "
       "that is itself a transaction (the listing's Tran on its block): a database update or "
       "EXCLUSIVE-LOCK read in it isn't inside a DO TRANSACTION, DO ON ERROR, FOR EACH or REPEAT "
       "block, so the transaction and its locks last until the routine ends.",
       "Put the update, with the EXCLUSIVE-LOCK read of its record, in a DO TRANSACTION: block as "
       "small as the update; DO FOR <buffer> TRANSACTION: also ends the record's scope, and its "
       "lock, with the block (in an internal procedure, function or method, the buffer must be "
       "defined there with DEFINE BUFFER). If the whole routine is meant to be one transaction, "
       "wrap its body in DO TRANSACTION: to say so.",
       "a procedure, function, method or main block that is itself one transaction, so its locks "
       "last until it ends",
       &Transactions},
      {"buffer-scope", "warning",
       "A database buffer the listing scopes to the whole procedure or class, updated or read with "
       "EXCLUSIVE-LOCK in a smaller transaction: when the transaction ends, the record stays in "
       "the buffer with a SHARE-LOCK until the scope ends, and other users can't update it.",
       "Define the buffer in the routine that uses it (DEFINE BUFFER b FOR table.) so its scope "
       "ends with the routine, or scope it to the transaction with DO FOR b TRANSACTION:. If it "
       "must stay wide, RELEASE it (or FIND CURRENT it NO-LOCK) after the transaction.",
       "a buffer scoped to the whole procedure or class but locked in a smaller transaction keeps "
       "its record with a SHARE-LOCK after it",
       &BufferScopes},
      {"find-unchecked", "warning",
       "A FIND \xE2\x80\xA6 NO-ERROR whose buffer is used (a field read or written, DELETE, "
       "BUFFER-COPY, a join OF it) before an AVAILABLE test: when no record matches, the buffer is "
       "empty and that use raises error 91 (No record is available).",
       "Test the buffer before using it: IF AVAILABLE b THEN \xE2\x80\xA6, or IF NOT AVAILABLE b "
       "THEN RETURN (LEAVE, UNDO, THROW \xE2\x80\xA6). If the record must exist, drop NO-ERROR so "
       "a missing one raises its error at the FIND.",
       "the buffer of a FIND ... NO-ERROR used before an AVAILABLE test: error 91", &Unchecked},
      {"empty-catch", "warning",
       "A CATCH block that does nothing with its error: no statement, or only DELETE OBJECT of the "
       "error or a bare RETURN, LEAVE or NEXT. The error disappears: nothing shows or logs it, and "
       "the caller sees success. Not in a destructor, whose errors never reach a caller.",
       "Rethrow it (UNDO, THROW e.), return it (RETURN ERROR e.), or handle it: log "
       "e:GetMessage(1) (LOG-MANAGER:WRITE-MESSAGE), tell the caller (a result, an output "
       "parameter). If ignoring the error is intended, say why with a suppression comment.",
       "a CATCH block that does nothing with its error, so the error disappears", &EmptyCatches},
  };
  return kTable;
}

// Linear search with exact, case-sensitive comparison, returning the address of the row inside the
// static table; Severities lower-cases names before asking, so "Lock-Missing" matches only there.
const RuleInfo* RuleByName(std::string_view name) {
  for (const RuleInfo& r : RuleTable()) {
    if (name == r.Name) return &r;
  }
  return nullptr;
}

std::string RuleNames() {
  std::string out;
  for (const RuleInfo& r : RuleTable()) {
    // The separator goes in before every name but the first, giving "lock-missing, whole-index,
    // ..." with no trailing comma.
    if (!out.empty()) out += ", ";
    out += r.Name;
  }
  return out;
}

base::Result<std::map<std::string, Severity>> Severities(
    const std::map<std::string, std::string>& configured,
    const std::vector<std::string>& requested) {
  std::map<std::string, Severity> out;
  // Every rule gets its default first, so the result holds one entry per row even when
  // `configured` names none; later steps only overwrite these keys and never add new ones.
  for (const RuleInfo& r : RuleTable()) out[r.Name] = r.Severity;
  for (const auto& [key, value] : configured) {
    // Keys are lower-cased but not trimmed: "Lock-Missing" reaches lock-missing, while "
    // lock-missing" matches no rule and is skipped like any unknown key.
    std::string name = base::Lower(key);
    // The key is checked before the value is parsed, so a bad severity under an unknown key is
    // never reported.
    if (RuleByName(name) == nullptr) continue;
    auto sev = ParseSeverity(value);
    if (!sev.ok()) return base::Errorf("lint.rules.%s: %w", name, sev.error());
    out[name] = *sev;
  }
  // With no requested rules every rule keeps its merged severity, including rules the setting
  // turned off.
  if (requested.empty()) return out;
  std::map<std::string, bool> wanted;
  for (const auto& r : requested) {
    // Requested names, unlike configured keys, are trimmed as well as lower-cased, so "
    // EMPTY-CATCH" selects empty-catch; a repeated name just sets the same entry again.
    std::string name = base::Lower(base::TrimSpace(r));
    if (RuleByName(name) == nullptr) {
      // An unknown requested rule fails the whole call, quoting the normalised name rather than
      // the text as given, and lists every valid name.
      return base::Errorf("unknown rule %q; the rules are %s", name, RuleNames());
    }
    wanted[name] = true;
  }
  // Rules outside the request are forced off; a requested rule the setting turned off goes back to
  // its default, and one with any other setting keeps it. With lock-missing=off and lock-missing
  // requested it becomes warning; with lock-missing=error it stays error.
  for (const RuleInfo& r : RuleTable()) {
    if (!wanted.contains(r.Name)) {
      out[r.Name] = "off";
    } else if (out[r.Name] == "off") {
      out[r.Name] = r.Severity;
    }
  }
  return out;
}

}  // namespace vexo::lint
