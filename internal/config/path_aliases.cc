/*
 * Rewrites path texts in a raw settings tree through its pathAliases, finds configured paths that
 * name nothing on this machine, and proposes an alias for them. ApplyPathAliases compiles each
 * alias into a case-blind RE2 pattern with CompileAliases, longest key first. Rewrite then walks
 * every value and runs each text through RewriteText once per alias, in that order. MissingPaths
 * builds candidate paths per setting with PathCandidates, filters them through Missing, and
 * reports each under the text of an unexpanded copy of the settings. SuggestPathAlias takes such a
 * list and counts, for each absolute path, the prefix whose remainder exists under the root.
 */
#include "internal/config/path_aliases.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::config {
namespace {

using base::json::Value;

// One compiled alias. Pattern matches the alias's path with any run of "/" or "\" between its
// elements. To is the target, joined to the root when relative and written with "/".
struct Alias {
  std::unique_ptr<RE2> Pattern;  // the path, then one delimiter (group 1) or the end
  std::string To;
};

// The characters that may stand just before an alias match. PathEnd uses the same set, outside
// quotes, to decide where a path ends.
bool IsStartDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '"' ||
         c == '\'' || c == ',' || c == ';';
}

// Keys are sorted longest first, and stable_sort keeps equal lengths in the map's order. So with
// "C:/a" and "C:/a/b", the longer alias rewrites "C:/a/b/c" before the shorter can take it. Three
// things are skipped: a key that is empty once trailing slashes are cut (such as "/"), a value
// that is not text or is empty, and a pattern RE2 refuses.
std::vector<Alias> CompileAliases(const Value& aliases, const std::string& root) {
  std::vector<std::string> keys;
  for (auto it = aliases.begin(); it != aliases.end(); ++it) keys.push_back(it.key());
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::vector<Alias> out;
  for (const std::string& key : keys) {
    std::string from = platform::BackslashesToSlashes(key);
    while (!from.empty() && from.back() == '/') from.pop_back();
    const Value& value = aliases[key];
    std::string to = value.is_string() ? value.get<std::string>() : "";
    if (from.empty() || to.empty()) continue;
    to = platform::BackslashesToSlashes(to);
    // A relative target is taken from the root: "x" with root /srv/app gives /srv/app/x in the
    // tests.
    if (!IsAbsolutePath(to)) to = platform::Join(root, to);
    to = platform::ToSlash(to);

    // Each element goes in literally through QuoteMeta, and each "/" between elements becomes a
    // run of either separator. So a text written "C:\\a//b" still matches the alias "C:/a/b".
    std::string pattern = "(?i)";
    size_t start = 0;
    for (;;) {
      size_t slash = from.find('/', start);
      pattern += RE2::QuoteMeta(
          from.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      pattern += R"([/\\]+)";
      start = slash + 1;
    }
    // Group 1 is the character after the path (a separator, white space, a quote, "," or ";"), or
    // it is empty at the end of the text. This keeps "C:/work/app" from matching inside
    // "C:/work/application".
    pattern += R"(([/\\\s"',;]|$))";
    auto re = std::make_unique<RE2>(pattern);
    if (!re->ok()) continue;
    out.push_back({std::move(re), std::move(to)});
  }
  return out;
}

// Where a path that goes on at `from` ends: at "," or ";", and at the closing quote when the path
// began after one, else at white space or a quote.
size_t PathEnd(std::string_view text, size_t from, char quote) {
  // A comma or semicolon ends a path whether or not it is quoted. Inside quotes only the same
  // quote ends it, so "my conf" keeps its space. Without a stop, the path runs to the end of the
  // text.
  for (size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',' || c == ';' || (quote ? c == quote : IsStartDelimiter(c))) return i;
  }
  return text.size();
}

// Scans left to right, copying the text between matches into out and replacing each match that
// starts at a boundary. Example: in "-pf C:\work\app\conf\db.pf -d dmy" with target /srv/app, the
// match "C:\work\app\" begins after a space and group 1 is "\". PathEnd stops at the space after
// db.pf, so out gets "-pf /srv/app/conf/db.pf" and then the untouched " -d dmy".
std::string RewriteText(const std::string& text, const Alias& alias) {
  std::string out;
  re2::StringPiece input(text);
  re2::StringPiece match[2];
  size_t copied = 0, pos = 0;
  while (pos <= text.size() &&
         alias.Pattern->Match(input, pos, text.size(), RE2::UNANCHORED, match, 2)) {
    size_t begin = match[0].data() - text.data();
    size_t end = begin + match[0].size();
    if (begin == 0 || IsStartDelimiter(text[begin - 1])) {
      out.append(text, copied, begin - copied);
      out += alias.To;
      if (match[1] == "/" || match[1] == "\\") {
        // The path goes on past the alias, written for Windows with "\" between its elements,
        // which names nothing here: the rest of it takes "/" as the alias's target does.
        size_t rest = end - match[1].size();
        // A quote just before the match decides that PathEnd stops only at the matching quote.
        char quote = begin > 0 && (text[begin - 1] == '"' || text[begin - 1] == '\'')
                         ? text[begin - 1]
                         : '\0';
        end = PathEnd(text, end, quote);
        out += platform::BackslashesToSlashes(std::string_view(text).substr(rest, end - rest));
      } else {
        // Any other delimiter, or nothing at the end of the text, is put back as it was.
        out.append(match[1].data(), match[1].size());
      }
      // copied marks how much of text is already in out. The next search starts past the rewritten
      // path, so a rewritten tail is never matched again, and pos always moves forward.
      copied = end;
      pos = end > begin ? end : begin + 1;
    } else {
      pos = begin + 1;  // inside a longer path: not a whole prefix here, look further on
    }
  }
  // Whatever follows the last match is kept.
  out.append(text, copied, std::string::npos);
  return out;
}

// Texts at any depth go through every alias in turn, each alias seeing the previous alias's
// output. Object keys are kept as written, and numbers, booleans and null come back unchanged.
Value Rewrite(const Value& v, const std::vector<Alias>& aliases) {
  if (v.is_string()) {
    std::string text = v.get<std::string>();
    for (const Alias& a : aliases) text = RewriteText(text, a);
    return text;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Rewrite(it.value(), aliases);
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(Rewrite(item, aliases));
    return out;
  }
  return v;
}

// Whether a configured path names nothing on this machine that the project's readers read: one
// that `look` refuses counts as missing without a look.
bool Missing(const std::string& path, const std::string& root, const platform::LookCheck& look) {
  // A Windows absolute path names nothing here and counts as missing at once. A relative path is
  // joined to the root before the look.
  std::string local = platform::FromWindowsText(path);
  if (platform::IsForeignAbs(local)) return true;
  if (!platform::IsAbs(local)) local = platform::Join(root, local);
  return !look.MayLook(local) || !platform::Exists(local);
}

}  // namespace

// A leading "/", or a drive letter followed by ":/", is taken as absolute here; "C:" and "C:x" are
// not. Other forms are left to IsForeignAbs.
bool IsAbsolutePath(std::string_view path) {
  if (!path.empty() && path[0] == '/') return true;
  if (path.size() > 2 && path[1] == ':' && path[2] == '/') return true;
  return platform::IsForeignAbs(path);
}

Value ApplyPathAliases(const Value& raw, const std::string& root) {
  auto it = raw.find("pathAliases");
  // Unless the tree is an object holding a non-empty pathAliases object, it is returned as is.
  if (!raw.is_object() || it == raw.end() || !it->is_object() || it->empty()) return raw;
  std::vector<Alias> aliases = CompileAliases(*it, root);
  Value out = Value::object();
  for (auto kv = raw.begin(); kv != raw.end(); ++kv) {
    // The pathAliases member is copied as written; every other member is rewritten.
    out[kv.key()] = kv.key() == "pathAliases" ? kv.value() : Rewrite(kv.value(), aliases);
  }
  return out;
}

namespace {

// The path settings MissingPaths looks at, in its order.
std::vector<MissingPath> PathCandidates(const Settings& s) {
  // Propath is listed only for the local runtime. Order and count matter, because MissingPaths
  // pairs the two lists it builds by index.
  std::vector<MissingPath> candidates;
  for (const SourceRoot& r : s.SourceRoots) candidates.push_back({"sourceRoots", r.Path});
  if (s.Runtime == "local") {
    for (const std::string& p : s.Propath) candidates.push_back({"propath", p});
  }
  for (const std::string& p : s.TestRoots) candidates.push_back({"testRoots", p});
  for (const std::string& p : s.RunnableRoots) candidates.push_back({"runnableRoots", p});
  for (const Database& db : s.Databases.List) {
    candidates.push_back({"databases." + db.Name + ".schemaFile", db.SchemaFile});
  }
  for (const ClassDoc& d : s.ClassDocumentation)
    candidates.push_back({"classDocumentation", d.File});
  return candidates;
}

}  // namespace

std::vector<MissingPath> MissingPaths(const Settings& used, const Settings& shown,
                                      const std::string& root,
                                      const std::vector<std::string>& readable) {
  std::vector<MissingPath> candidates = PathCandidates(used);
  std::vector<MissingPath> written = PathCandidates(shown);
  // When shown yields a different count than used, the indexes would not pair up, so the used
  // texts are reported instead.
  if (written.size() != candidates.size()) written = candidates;
  std::vector<MissingPath> out;
  std::set<std::string> seen;
  const platform::LookCheck look(readable);
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i].Path;
    // seen is keyed by the used text. So a path listed under two settings is reported once, under
    // the first, as "gone" in sourceRoots and testRoots shows in the tests.
    if (path.empty() || path.find("${") != std::string::npos) continue;
    if (seen.contains(path) || !Missing(path, root, look)) continue;
    seen.insert(path);
    // Each index is visited once, so moving written[i] out leaves nothing that is read again.
    out.push_back(std::move(written[i]));
  }
  return out;
}

std::vector<MissingPath> MissingPaths(const Settings& s, const std::string& root) {
  return MissingPaths(s, s, root);
}

std::optional<PathAlias> SuggestPathAlias(const std::string& root,
                                          const std::vector<MissingPath>& missing,
                                          const std::vector<std::string>& readable) {
  // Each absolute missing path has trailing slashes cut and "\" made "/". The inner loop then
  // grows a tail from the last segment backwards and stops at the first tail that exists under the
  // root. Example: with root holding app, "C:/old/proj/src/app" stops at tail "app" and counts the
  // prefix "C:/old/proj/src".
  std::map<std::string, int> counts;
  const platform::LookCheck look(readable);
  for (const MissingPath& m : missing) {
    std::string path = platform::BackslashesToSlashes(m.Path);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (!IsAbsolutePath(path)) continue;
    std::vector<std::string> segments;
    for (size_t start = 0;;) {
      size_t slash = path.find('/', start);
      segments.push_back(
          path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // n counts down from the last segment. A path of one segment has no prefix, and the loop does
    // not run for it.
    for (size_t n = segments.size() - 1; n >= 1; --n) {
      std::string tail;
      for (size_t i = n; i < segments.size(); ++i) tail = platform::Join(tail, segments[i]);
      std::string under = platform::Join(root, tail);
      if (tail.empty() || !look.MayLook(under) || !platform::Exists(under)) continue;
      std::string prefix;
      for (size_t i = 0; i < n; ++i) prefix += (i ? "/" : "") + segments[i];
      // "/" alone would make an alias that rewrites nothing; such a path counts for nothing.
      if (!prefix.empty()) ++counts[prefix];
      break;
    }
  }
  // counts is ordered by prefix text. A higher count wins and an equal count goes to the longer
  // prefix; on equal count and length, the first in map order stays.
  std::optional<PathAlias> best;
  for (const auto& [prefix, count] : counts) {
    if (!best || count > best->Resolves ||
        (count == best->Resolves && prefix.size() > best->From.size())) {
      best = PathAlias{prefix, ".", count};
    }
  }
  return best;
}

}  // namespace vexo::config
