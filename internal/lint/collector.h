// The collector of one lint run: merges the facts of every linted file (cached or fresh) with
// the run's severities, keeps findings in target files only, drops duplicates that reach it
// through several compiled files, counts suppressed findings and reads, and lists the stale
// suppression comments. Used by one task.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "internal/lint/facts.h"
#include "internal/lint/rules.h"

namespace vexo::lint {

/// The findings of one lint run, merged file by file. Not safe to share between threads: the
/// run's driver applies the files' facts one after another.
class Collector {
 public:
  Collector(std::map<std::string, Severity> severities, std::set<std::string> targets);

  /// Merges one file's facts.
  void Apply(const FileFacts& f);
  /// The suppressions in target files that suppressed nothing, or name no rule, sorted.
  std::vector<Suppression> Stale() const;

  const std::vector<Finding>& findings() const { return findings_; }
  const std::set<std::string>& listed() const { return listed_; }
  const Checked& checked() const { return checked_; }
  const std::vector<Location>& notChecked() const { return not_checked_; }
  int64_t suppressed() const { return suppressed_; }
  /// The databases of the counted database reads, lower-cased; "" for a read whose table the
  /// cross-reference named without its database.
  const std::set<std::string>& databasesRead() const { return databases_read_; }

 private:
  // Whether a listed file is a target, and its key; the last file asked is remembered, as one
  // file's items mostly name the same file one after another.
  bool Target(const std::string& file);

  struct Sup {
    std::string File;
    std::string Display;
    int64_t Line = 0;
    std::vector<std::string> Rules;
    std::set<std::string> Used;
  };
  std::map<std::string, Severity> severities_;
  std::unordered_set<std::string> targets_;
  std::vector<Finding> findings_;
  std::unordered_set<std::string> dedupe_;
  std::set<std::string> listed_;
  std::unordered_set<std::string> counted_;
  bool asked_ = false;  // whether last_file_ was asked
  std::string last_file_;
  std::string last_key_;
  bool last_target_ = false;
  Checked checked_;
  std::set<std::string> databases_read_;
  std::vector<Location> not_checked_;
  std::map<std::string, Sup> sups_;
  std::vector<std::string> sup_order_;
  int64_t suppressed_ = 0;
};

}  // namespace vexo::lint
