// The usage query over an index that the set keeps up to date.
#include <algorithm>
#include <array>
#include <shared_mutex>
#include <unordered_map>

#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/platform/contain.h"
#include "internal/platform/path.h"
#include "internal/suggest/suggest.h"
#include "internal/usages/indexes.h"
#include "internal/usages/state.h"

namespace vexo::usages {
namespace {

// The note of every answer; `words` name the operation that lists the dynamic references.
std::string Note(const base::Words& words) {
  return base::Format(
      "From the compiler's XREF of each source file: static references only. RUN VALUE(...), "
      "DYNAMIC-NEW, dynamic queries and buffers (CREATE BUFFER, :BUFFER-FIELD) aren't seen; %s "
      "lists the dynamic references. Files that don't compile aren't indexed "
      "(index.notCompiled).",
      words.Dependents);
}

std::string_view Cut(std::string_view x) {
  for (std::string_view ext : {".p", ".w", ".r"}) {
    if (x.ends_with(ext)) return x.substr(0, x.size() - 2);
  }
  return x;
}

}  // namespace

bool Hit(std::string_view n, std::string_view q) {
  for (std::string_view nn : {n, Cut(n)}) {
    for (std::string_view qq : {q, Cut(q)}) {
      if (nn == qq) return true;
      if (nn.size() > qq.size() && nn.ends_with(qq)) {
        char sep = nn[nn.size() - qq.size() - 1];
        if (sep == '.' || sep == '/' || sep == ':') return true;
      }
    }
  }
  return false;
}

namespace {

// The use codes of the names a caller gave; none means every use.
base::Result<std::vector<uint8_t>> UseCodes(const std::vector<std::string>& uses) {
  std::vector<uint8_t> codes;
  for (const auto& u : uses) {
    int code = UseCode(u);
    if (code < 0) return base::Errorf("unknown use %q: expected one of %s", u, UseNameList());
    codes.push_back(static_cast<uint8_t>(code));
  }
  return codes;
}

// One usage found, kept as positions until the page is known: only the page's are written out.
struct Found {
  uint32_t Target, Where, Detail;
  int32_t Line;
  uint8_t Use;
  const std::string* Via;  // the compiled file, when the use stands in another
  int Files;
};

// What the walk over the index gives.
struct Walked {
  std::vector<Found> Hits;
  std::vector<int> Counts;  // usages per target position
  bool AnyMatched = false;  // some use names the target, filters aside
};

// Every use whose target matches the query `q` (trimmed, lower case, "/" separated) and passes
// the filters, each place once: a use seen from several compiled files counts them.
Walked Walk(const Index& ix, const std::string& q, const std::vector<uint8_t>& codes,
            const std::string& in) {
  std::vector<int8_t> matches(ix.Strings.size(), -1);  // per target string: unknown, no, yes
  auto matches_target = [&](const Ref& ref) {
    int8_t& m = matches[ref.Target];
    if (m < 0) {
      std::string n = base::Lower(ix.Strings[ref.Target]);
      bool yes = Hit(n, q);
      if (!yes && ref.Field) {
        size_t dot = n.rfind('.');
        if (dot != std::string::npos) yes = Hit(std::string_view(n).substr(0, dot), q);
      }
      m = yes ? 1 : 0;
    }
    return m == 1;
  };
  struct Key {
    uint32_t Target, Where;
    int32_t Line;
    uint8_t Use;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return (size_t(k.Target) * 1000003u) ^ (size_t(k.Where) * 10007u) ^
             (size_t(uint32_t(k.Line)) << 8) ^ k.Use;
    }
  };
  Walked w;
  w.Counts.assign(ix.Strings.size(), 0);
  std::unordered_map<Key, size_t, KeyHash> taken;
  std::vector<int8_t> inside;  // per file position: unknown, no, yes (the in-file filter)
  if (!in.empty()) inside.assign(ix.Strings.size(), -1);
  for (const auto& [key, e] : ix.Files) {
    for (const Ref& ref : e.Refs) {
      if (!matches_target(ref)) continue;
      w.AnyMatched = true;
      if (!codes.empty() && std::find(codes.begin(), codes.end(), ref.Use) == codes.end()) continue;
      const std::string& where = ix.Strings[ref.Where];
      if (!in.empty()) {
        int8_t& yes = inside[ref.Where];
        if (yes < 0) yes = base::Lower(where).find(in) != std::string::npos ? 1 : 0;
        if (yes == 0) continue;
      }
      Key k{ref.Target, ref.Where, ref.Line, ref.Use};
      auto [it, added] = taken.try_emplace(k, w.Hits.size());
      if (!added) {
        ++w.Hits[it->second].Files;
        continue;
      }
      const bool via = where != key;
      w.Hits.push_back({ref.Target, ref.Where, ref.Detail, ref.Line, ref.Use, via ? &key : nullptr,
                        via ? 1 : 0});
      ++w.Counts[ref.Target];
    }
  }
  return w;
}

// By file, line and use name.
void SortFound(const Index& ix, std::vector<Found>& found) {
  std::stable_sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    if (a.Where != b.Where) {
      const std::string& fa = ix.Strings[a.Where];
      const std::string& fb = ix.Strings[b.Where];
      if (fa != fb) return fa < fb;
    }
    if (a.Line != b.Line) return a.Line < b.Line;
    return kUseNames[a.Use] < kUseNames[b.Use];
  });
}

// Matched names: the written forms of one name grouped without regard to case, the most used
// first, at most 50.
std::vector<Match> MatchedNames(const Index& ix, const std::vector<int>& counts) {
  std::map<std::string, int> by_name;  // per target as written
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] > 0) by_name[ix.Strings[i]] += counts[i];
  }
  std::map<std::string, std::vector<std::pair<std::string, int>>> groups;
  for (const auto& [name, n] : by_name) groups[base::Lower(name)].emplace_back(name, n);
  std::vector<Match> out;
  for (auto& [_, forms] : groups) {
    Match m;
    int best = -1;
    for (const auto& [name, n] : forms) {
      m.Usages += n;
      if (n > best) {  // forms come in byte order, so a tie keeps the smaller
        best = n;
        m.Name = name;
      }
    }
    out.push_back(std::move(m));
  }
  std::sort(out.begin(), out.end(), [](const Match& a, const Match& b) {
    return a.Usages != b.Usages ? a.Usages > b.Usages : a.Name < b.Name;
  });
  if (out.size() > 50) out.resize(50);
  return out;
}

// The totals by use and the page of usages from `offset`.
void Page(const Index& ix, const std::vector<Found>& found, int offset, int limit, Result& r) {
  r.Total = static_cast<int>(found.size());
  std::array<int, kUseNames.size()> by_use{};
  for (const auto& f : found) ++by_use[f.Use];
  for (size_t u = 0; u < by_use.size(); ++u) {
    if (by_use[u] > 0) r.ByUse[std::string(kUseNames[u])] = by_use[u];
  }
  if (limit < 1) limit = 100;
  limit = std::min(limit, 1000);
  offset = std::clamp(offset, 0, r.Total);
  int end = std::min(r.Total, offset + limit);
  for (int i = offset; i < end; ++i) {
    const Found& f = found[static_cast<size_t>(i)];
    Usage u;
    u.Target = ix.Strings[f.Target];
    u.Use = std::string(kUseNames[f.Use]);
    u.File = ix.Strings[f.Where];
    u.Line = f.Line;
    u.Detail = ix.Strings[f.Detail];
    if (f.Via) u.Via = *f.Via;
    u.Files = f.Files > 1 ? f.Files : 0;  // includedBy shows counts of 2 or more only
    r.Usages.push_back(std::move(u));
  }
  if (end < r.Total) r.NextOffset = end;
}

// Why a target that names no use found nothing: the shorter name that is used, if any, and the
// close names (into `r`); the text goes before the note.
std::string NothingMatched(const Index& ix, const std::string& target, Result& r) {
  // Every target once, by its position, then sorted: one pass over the refs.
  std::vector<bool> used_target(ix.Strings.size(), false);
  for (const auto& [_, e] : ix.Files) {
    for (const Ref& ref : e.Refs) {
      used_target[ref.Target] = true;
    }
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < used_target.size(); ++i) {
    if (used_target[i]) names.push_back(ix.Strings[i]);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::vector<std::string> lower_names;
  lower_names.reserve(names.size());
  for (const auto& n : names) lower_names.push_back(base::Lower(n));
  std::string text =
      base::Format("%q matches no name used in the %d indexed files.", target, ix.IndexedFiles());
  std::string p = target;
  std::replace(p.begin(), p.end(), '\\', '/');
  p = std::string(base::Trim(p, " \t\r\n"));
  for (size_t cut = p.find_last_of(".:/"); cut != std::string::npos; cut = p.find_last_of(".:/")) {
    p.resize(cut);
    std::string lp = base::Lower(p);
    bool used = std::any_of(lower_names.begin(), lower_names.end(),
                            [&](const std::string& n) { return Hit(n, lp); });
    if (used) {
      text += base::Format(
          " %q is used (search it alone for its usages), but not with the rest of the name.", p);
      break;
    }
  }
  r.DidYouMean = suggest::Closest(target, names, 8);
  if (!r.DidYouMean.empty()) text += " See 'didYouMean' for close names.";
  return text;
}

}  // namespace

base::Result<Result> Indexes::Find(const base::Context& ctx, const worker::Session& s,
                                   const std::string& target, const std::vector<std::string>& uses,
                                   const std::string& in_file, int offset, int limit,
                                   std::chrono::nanoseconds wait) {
  if (base::Trim(target, " \t\r\n").empty()) {
    return base::Error::New("give a target: a table, field, program, class or member");
  }
  auto codes = UseCodes(uses);
  if (!codes.ok()) return codes.error();
  auto got = UpdateState(ctx, s, wait, nullptr);
  if (!got.ok()) return got.error();
  State& st = **got;

  Result r;
  r.Target = target;
  {
    std::shared_lock<std::shared_mutex> lock(st.Mu);
    const Index& ix = *st.Ix;
    std::string q = target;
    std::replace(q.begin(), q.end(), '\\', '/');
    q = base::Lower(base::Trim(q, " \t\r\n"));
    Walked w = Walk(ix, q, *codes, base::Lower(in_file));
    SortFound(ix, w.Hits);
    r.Matched = MatchedNames(ix, w.Counts);
    Page(ix, w.Hits, offset, limit, r);
    r.Note = Note(s.Words);
    if (w.Hits.empty()) {
      std::string text;
      if (w.AnyMatched) {
        text = base::Format(
            "%q matches names in the index, but none of their usages passes the filters (%s): try "
            "without them.",
            target, s.Words.UseFilters);
      } else {
        text = NothingMatched(ix, target, r);
      }
      r.Note = text + " " + r.Note;
    }
  }
  r.Index = StatusOf(st);
  if (r.Total == 0 && r.Index.State == "building") {
    r.Note =
        "The index is still being built, so this may be partial: call again with "
        "'waitSeconds'. " +
        r.Note;
  }
  return r;
}

}  // namespace vexo::usages
