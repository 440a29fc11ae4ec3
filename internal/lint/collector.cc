/*
 * Gathers lint results across files, keeping only what falls in target files. Apply folds each
 * FileFacts into shared state: suppression comments keyed by file and line, read counts
 * deduplicated by key, and findings deduplicated by place and rule. Each finding is either
 * reported or charged to the suppression it names. Stale then uses what every Apply so far has
 * marked used to list suppressions that nothing used or that name no known rule.
 */
#include "internal/lint/collector.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/lint/code.h"

namespace vexo::lint {

Collector::Collector(std::map<std::string, Severity> severities, std::set<std::string> targets)
    : severities_(std::move(severities)), targets_(targets.begin(), targets.end()) {}

bool Collector::Target(const std::string& file) {
  // Caches the key and answer for the last file asked; asked_ forces the first computation.
  if (!asked_ || file != last_file_) {
    asked_ = true;
    last_file_ = file;
    last_key_ = Key(file);
    last_target_ = targets_.contains(last_key_);
  }
  return last_target_;
}

void Collector::Apply(const FileFacts& f) {
  for (const auto& k : f.Files) listed_.insert(k);
  std::vector<Sup*> sups;
  for (const auto& s : f.Sups) {
    std::string lk = LineKey(s.File, s.Line);
    // The first suppression seen at a file and line is kept. `sups` follows this FileFacts' order,
    // so a place's Sup index refers into it.
    auto [it, added] = sups_.try_emplace(lk);
    if (added) {
      it->second = Sup{Key(s.File), s.File, s.Line, s.Rules, {}};
      sup_order_.push_back(lk);
    }
    sups.push_back(&it->second);
  }
  for (const auto& c : f.Counts) {
    if (!Target(c.File) || !counted_.insert(c.Key).second) continue;
    switch (c.Kind) {
      case kDatabaseRead:
        ++checked_.DatabaseReads;
        databases_read_.insert(base::Lower(c.Database));
        break;
      case kTempTableRead:
        ++checked_.TempTableReads;
        break;
      case kNotChecked:
        ++checked_.NotChecked;
        // Only the first 20 unchecked reads are kept as examples, while the count keeps growing.
        if (not_checked_.size() < 20) not_checked_.push_back({c.File, c.Line, c.Column, c.What});
        break;
      case kCatchBlock:
        if (severities_["empty-catch"] != "off") ++checked_.CatchBlocks;
        break;
      default:
        break;
    }
  }
  for (const auto& r : f.Findings) {
    auto sev = severities_.find(r.Rule);
    if (sev == severities_.end() || sev->second == "off") continue;
    const Placed* place = nullptr;
    for (const auto& p : r.Places) {
      if (Target(p.File)) {
        place = &p;
        break;
      }
    }
    if (place == nullptr) continue;
    Target(place->File);  // last_key_ is its key
    std::string dk = last_key_;
    dk += ':';
    dk += std::to_string(place->Line);
    dk += ':';
    dk += std::to_string(place->Col);
    dk += ':';
    dk += r.Rule;
    // The key is file key, line, column and rule, such as key:12:5:rule, so the same finding
    // arriving from several files counts once, whether suppressed or not.
    if (!dedupe_.insert(dk).second) continue;
    // A Sup index outside this file's suppressions means the finding is reported; otherwise it
    // marks the rule used at that suppression.
    if (place->Sup < 0 || place->Sup >= static_cast<int64_t>(sups.size())) {
      const RuleInfo* info = RuleByName(r.Rule);
      findings_.push_back({place->File, place->Line, place->Column, r.Rule, sev->second,
                           place->Message, info ? info->Fix : "", place->Source});
    } else {
      sups[static_cast<size_t>(place->Sup)]->Used.insert(r.Rule);
      ++suppressed_;
    }
  }
}

std::vector<Suppression> Collector::Stale() const {
  std::vector<Suppression> out;
  for (const auto& lk : sup_order_) {
    const Sup& s = sups_.at(lk);
    // s.File holds the key, while Display is the path as written.
    if (!targets_.contains(s.File)) continue;
    for (const auto& r : s.Rules) {
      if (RuleByName(r) != nullptr) {
        auto sev = severities_.find(r);
        // A known rule is stale unless it is switched off or some finding used it; an unknown rule
        // is always listed.
        if ((sev != severities_.end() && sev->second == "off") || s.Used.contains(r)) continue;
        out.push_back({s.Display, s.Line, r, "no " + r + " finding here any more: remove it"});
      } else {
        out.push_back({s.Display, s.Line, r, "no such rule; the rules are " + RuleNames()});
      }
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Suppression& a, const Suppression& b) {
    if (a.File != b.File) return a.File < b.File;
    if (a.Line != b.Line) return a.Line < b.Line;
    return a.Rule < b.Rule;
  });
  return out;
}

}  // namespace vexo::lint
