/*
 * Reads openedge-project.json into settings and profiles, folds a profile's inheritance chain over
 * the top-level settings, maps settings onto setting keys, and edits one build-path item in place.
 * Reading goes through the JSON library into the structs of the header. Editing goes through a
 * small Scanner that keeps byte offsets. ScanBuildPath uses it to find each item's brace and the
 * end of its path value, and AddDocumentationTo splices text at that point. AddDocumentationTo
 * takes an entry from an earlier ScanBuildPath, re-reads and re-scans the file, and writes only if
 * that entry still matches.
 */
#include "internal/config/oeproject.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <unordered_map>

#include "internal/base/files.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/config/tree.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"

namespace vexo::config {
namespace {

using base::json::Value;

// The name and profiles of the project file, decoded from the same object as the top-level
// settings in a second pass, since OESettings has no field for either.
struct ProjectHead {
  std::string Name;
  std::vector<OEProfile> Profiles;

  static auto JsonFields() {
    namespace json = base::json;
    return std::tuple{json::Field("name", &ProjectHead::Name),
                      json::Field("profiles", &ProjectHead::Profiles)};
  }
};

std::vector<std::string> Patterns(const Value& member) {
  std::vector<std::string> raw;
  if (member.is_array()) {
    for (const Value& item : member) {
      if (item.is_string()) raw.push_back(item.get<std::string>());
    }
  } else if (member.is_string()) {
    const std::string& text = member.get_ref<const std::string&>();
    for (size_t start = 0;;) {
      size_t comma = text.find(',', start);
      // Without a further comma the rest of the text is taken, so text with no comma gives one
      // piece, and an empty text gives one empty piece that the trim below drops.
      raw.push_back(
          text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<std::string> out;
  for (const std::string& p : raw) {
    if (std::string t(base::TrimSpace(p)); !t.empty()) out.push_back(std::move(t));
  }
  return out;
}

// A JSON token reader over the file's bytes that knows where each value begins and ends.
class Scanner {
 public:
  // A UTF-8 byte order mark is stepped over but kept in text_, so every offset stays an index into
  // the whole file as read.
  explicit Scanner(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
  }

  size_t pos() const { return pos_; }

  // The next non-blank byte, or 0 at the end.
  char Peek() {
    SkipSpace();
    return pos_ < text_.size() ? text_[pos_] : '\0';
  }

  // On a mismatch the position is left on the offending byte, past any blanks, so Unexpected can
  // name it.
  base::Error Expect(char c) {
    if (Peek() != c) return Unexpected();
    ++pos_;
    return {};
  }

  // Reads one whole value; `text` gets its bytes.
  base::Error Value(std::string_view* text) {
    // The bytes are raw, escapes and all; blanks are skipped first so `text` starts at the value's
    // first byte.
    SkipSpace();
    size_t start = pos_;
    if (base::Error err = Skip(0)) return err;
    *text = text_.substr(start, pos_ - start);
    return {};
  }

  base::Error String(std::string* out) {
    std::string_view raw;
    if (Peek() != '"') return Unexpected();
    if (base::Error err = Value(&raw)) return err;
    auto v = base::json::Parse(raw);
    if (!v.ok()) return v.error();
    *out = v->get<std::string>();
    return {};
  }

  // Names the byte under pos_, or reports the end when the input ran out, which is how an unclosed
  // string, object or list surfaces.
  base::Error Unexpected() {
    if (pos_ >= text_.size()) return base::Error::New("unexpected end of JSON input");
    return base::Errorf("invalid character %q at byte %d", std::string(1, text_[pos_]), pos_);
  }

 private:
  // Only the four JSON blank bytes count; any other byte ends the run.
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Advances past one value without building it. Nesting deeper than 512 levels is refused before
  // the recursion goes further. Objects need a string key and a colon before each value, and each
  // element must be followed by a comma or the closing bracket.
  base::Error Skip(int depth) {
    if (depth > 512) return base::Error::New("JSON nested too deeply");
    char c = Peek();
    if (c == '"') {
      // A backslash skips the byte after it, so an escaped quote does not end the string; running
      // off the end gives the end-of-input error.
      for (++pos_; pos_ < text_.size(); ++pos_) {
        if (text_[pos_] == '\\') {
          ++pos_;
        } else if (text_[pos_] == '"') {
          ++pos_;
          return {};
        }
      }
      return Unexpected();
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++pos_;
      if (Peek() == close) {
        ++pos_;
        return {};
      }
      for (;;) {
        if (c == '{') {
          if (Peek() != '"') return Unexpected();
          if (base::Error err = Skip(depth + 1)) return err;
          if (base::Error err = Expect(':')) return err;
        }
        if (base::Error err = Skip(depth + 1)) return err;
        char next = Peek();
        // The byte is consumed before it is judged; on anything other than the closer or a comma
        // the step is undone so the error names that byte.
        ++pos_;
        if (next == close) return {};
        if (next != ',') {
          --pos_;
          return Unexpected();
        }
      }
    }
    // Any other start is taken as a bare scalar: the longest run of letters, digits, signs and
    // dots, which the JSON parser must then accept, so "tru" fails while true, null and numbers
    // pass.
    size_t start = pos_;
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-' ||
            text_[pos_] == '+' || text_[pos_] == '.')) {
      ++pos_;
    }
    if (pos_ == start) return Unexpected();
    auto v = base::json::Parse(text_.substr(start, pos_ - start));
    if (!v.ok()) return v.error();
    return {};
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// Walks the members of an object: fn(key) reads the value. Stops at the first error.
template <class Fn>
base::Error Members(Scanner& s, Fn fn) {
  if (base::Error err = s.Expect('{')) return err;
  // An empty object consumes its brace without calling fn.
  if (s.Peek() == '}') return s.Expect('}');
  for (;;) {
    std::string key;
    if (base::Error err = s.String(&key)) return err;
    if (base::Error err = s.Expect(':')) return err;
    // fn must consume exactly the member's value, leaving the position before the comma or closing
    // brace; a trailing comma fails because String then finds no key.
    if (base::Error err = fn(key)) return err;
    if (s.Peek() == ',') {
      if (base::Error err = s.Expect(',')) return err;
      continue;
    }
    return s.Expect('}');
  }
}

}  // namespace

// Collects the chain from the named profile up through Inherits, then reverses it so the most
// distant ancestor applies first and nearer profiles overwrite it. Names match exactly, so "Dev"
// does not find "dev".
OESettings OpenEdgeProject::WithProfile(const std::string& profile) const {
  OESettings out = Settings;
  // The first profile of each name, found once: a search of the list at every step of a long
  // inheritance chain would cost the square of its length.
  std::unordered_map<std::string_view, const OEProfile*> by_name;
  // emplace keeps the first profile of a repeated name and ignores later ones.
  for (const OEProfile& p : Profiles) by_name.emplace(p.Name, &p);
  std::vector<const OEProfile*> chain;
  std::set<std::string_view> visited;
  // The walk stops at an empty Inherits, a name already seen, or an unknown name. With dev
  // inheriting base and base inheriting dev, asking for dev collects dev then base and stops when
  // dev comes round again; applied in reverse, base's 12.7 is overwritten by dev's 12.8.
  for (std::string_view name = profile; !name.empty() && visited.insert(name).second;) {
    auto found = by_name.find(name);
    if (found == by_name.end()) break;
    chain.push_back(found->second);
    name = found->second->Inherits;
  }
  std::reverse(chain.begin(), chain.end());
  for (const OEProfile* p : chain) {
    const OESettings& v = p->Value;
    // Texts replace only when non-empty, so a profile cannot blank a text; the optionals replace
    // whenever present, so an explicit false or an empty list still takes effect.
    if (!v.OEVersion.empty()) out.OEVersion = v.OEVersion;
    if (!v.Charset.empty()) out.Charset = v.Charset;
    if (!v.ExtraParameters.empty()) out.ExtraParameters = v.ExtraParameters;
    if (!v.WorkingDirectory.empty()) out.WorkingDirectory = v.WorkingDirectory;
    if (v.GraphicalMode) out.GraphicalMode = v.GraphicalMode;
    if (v.Procedures) out.Procedures = v.Procedures;
    if (v.BuildPath) out.BuildPath = v.BuildPath;
    if (v.DBConnections) out.DBConnections = v.DBConnections;
  }
  return out;
}

// The file is parsed once and the same object decoded twice, into the top-level settings and into
// the head, so a member of the wrong type in either pass fails the whole read.
base::Result<OpenEdgeProject> ReadOpenEdgeProject(const std::string& path,
                                                  const std::vector<std::string>& roots) {
  auto text = platform::ReadInside(path, roots, platform::FileKind::kSettings);
  if (!text.ok()) return text.error();
  auto value = base::json::Parse(*text);
  if (!value.ok()) return value.error();
  // Only an object can hold the members; any other JSON value is refused with this message.
  if (!value->is_object()) return base::Error::New("not a JSON object");
  OpenEdgeProject out;
  if (base::Error err = base::json::DecodeInto(*value, out.Settings)) return err;
  ProjectHead head;
  if (base::Error err = base::json::DecodeInto(*value, head)) return err;
  out.Name = std::move(head.Name);
  out.Profiles = std::move(head.Profiles);
  return out;
}

// A trusted project is given "/" as its root, so the link is followed wherever it leads; an
// untrusted one is confined to the project root. Every failure, from a missing file to a
// non-string profile member, comes out as the empty name, which WithProfile treats as no profile.
std::string ActiveProfile(const std::string& root, bool trusted) {
  auto text = platform::ReadInsideOnly(platform::Join({root, ".vscode", "profile.json"}),
                                       {trusted ? "/" : root}, platform::FileKind::kSettings);
  if (!text.ok()) return "";
  auto value = base::json::Parse(*text);
  if (!value.ok()) return "";
  const Value* profile = base::json::FindKey(*value, "profile");
  return profile != nullptr && profile->is_string() ? profile->get<std::string>() : "";
}

Value ToSettingsMap(const OESettings& s) {
  // Each key is written only when its source has a value; absent or empty lists write nothing,
  // unlike WithProfile, where an empty list counts.
  Value out = Value::object();
  if (!s.OEVersion.empty()) out["oeVersion"] = s.OEVersion;
  if (s.GraphicalMode) out["graphicalMode"] = *s.GraphicalMode;
  if (!s.Charset.empty()) out["charset"] = s.Charset;
  if (!s.ExtraParameters.empty()) out["startupParameters"] = s.ExtraParameters;
  if (!s.WorkingDirectory.empty()) out["workingDirectory"] = s.WorkingDirectory;
  if (s.Procedures && !s.Procedures->empty()) {
    Value list = Value::array();
    for (const OEProcedure& p : *s.Procedures) list.push_back({{"name", p.Name}, {"mode", p.Mode}});
    out["startupProcedures"] = std::move(list);
  }
  if (s.BuildPath) {
    Value propath = Value::array(), docs = Value::array(), roots = Value::array();
    for (const OEBuildPathItem& item : *s.BuildPath) {
      // An item without a path is left out of propath, the documentation list and the source roots
      // alike.
      if (item.Path.empty()) continue;
      propath.push_back(item.Path);
      if (!item.Documentation.empty()) {
        docs.push_back({{"file", item.Documentation}, {"path", item.Path}});
      }
      // The type is compared without letter case, so "Source" and "source" both make a source
      // root.
      if (base::EqualFold(item.Type, "source")) {
        Value root = {{"path", item.Path}};
        if (auto inc = Patterns(item.Includes); !inc.empty()) root["includes"] = inc;
        if (auto exc = Patterns(item.Excludes); !exc.empty()) root["excludes"] = exc;
        roots.push_back(std::move(root));
      }
    }
    if (!propath.empty()) out["propath"] = std::move(propath);
    if (!docs.empty()) out["classDocumentation"] = std::move(docs);
    if (!roots.empty()) out["sourceRoots"] = std::move(roots);
  }
  if (s.DBConnections && !s.DBConnections->empty()) {
    Value list = Value::array();
    for (const OEDBConnection& c : *s.DBConnections) {
      Value db = {{"name", c.Name}, {"connect", c.Connect}};
      if (!c.SchemaFile.empty()) db["schemaFile"] = c.SchemaFile;
      if (!c.Aliases.empty()) db["aliases"] = c.Aliases;
      list.push_back(std::move(db));
    }
    out["databases"] = std::move(list);
  }
  return Sorted(out);
}

// Walks the text with Scanner instead of the JSON parser so each item's byte offsets are known.
// Only top-level members named exactly buildPath are read. Every other member is skipped whole, so
// a buildPath nested inside another value is never seen.
base::Result<std::vector<BuildPathEntry>> ScanBuildPath(std::string_view text) {
  Scanner s(text);
  if (s.Peek() != '{') return base::Error::New("not a JSON object");
  std::vector<BuildPathEntry> entries;
  base::Error err = Members(s, [&](const std::string& key) -> base::Error {
    std::string_view skipped;
    if (key != "buildPath") return s.Value(&skipped);
    if (s.Peek() != '[') return base::Error::New("buildPath isn't a list");
    if (base::Error err = s.Expect('[')) return err;
    if (s.Peek() == ']') return s.Expect(']');
    for (int index = 0;; ++index) {
      if (s.Peek() != '{') return base::Errorf("buildPath[%d] isn't an object", index);
      BuildPathEntry entry;
      entry.Index = index;
      // Peek has already skipped blanks, so Start is the offset of the item's opening brace.
      entry.Start = s.pos();
      base::Error item_err = Members(s, [&](const std::string& member) -> base::Error {
        std::string_view raw;
        if (base::Error e = s.Value(&raw)) return e;
        std::string value;
        // Only string values are decoded; a number, null or nested value leaves `value` empty, so
        // "path": 7 scans as an empty path.
        if (!raw.empty() && raw[0] == '"') {
          auto v = base::json::Parse(raw);
          if (!v.ok()) return v.error();
          value = v->get<std::string>();
        }
        // Member names are compared exactly here; other members are read and dropped.
        if (member == "type") entry.Type = value;
        if (member == "documentation") entry.Documentation = value;
        if (member == "path") {
          entry.Path = value;
          // PathEnd is the offset just past the path value, where AddDocumentationTo splices its
          // member; an item without a path keeps PathEnd at 0.
          entry.PathEnd = s.pos();
        }
        return {};
      });
      if (item_err) return item_err;
      entries.push_back(std::move(entry));
      if (s.Peek() == ',') {
        if (base::Error err = s.Expect(',')) return err;
        continue;
      }
      return s.Expect(']');
    }
  });
  if (err) return err;
  return entries;
}

// Reads the file afresh and scans it again rather than trusting the offsets in `entry`, which came
// from an earlier read. Only the index and path are taken from `entry`; the insertion point comes
// from the new scan.
base::Result<std::string> AddDocumentationTo(const std::string& path,
                                             const std::vector<std::string>& roots,
                                             const BuildPathEntry& entry, const std::string& file) {
  auto text = platform::ReadInside(path, roots, platform::FileKind::kSettings);
  if (!text.ok()) return text.error();
  auto scanned = ScanBuildPath(*text);
  if (!scanned.ok()) return base::Errorf("%s: %w", kOpenEdgeProjectFile, scanned.error());
  // The item must still be at the same index with the same path; otherwise the file was edited in
  // between and nothing is written.
  if (entry.Index < 0 || static_cast<size_t>(entry.Index) >= scanned->size() ||
      (*scanned)[entry.Index].Path != entry.Path) {
    return base::Errorf("%s changed since it was read: buildPath[%d] isn't %q any more",
                        kOpenEdgeProjectFile, entry.Index, entry.Path);
  }
  const BuildPathEntry& item = (*scanned)[entry.Index];
  if (!item.Documentation.empty()) {
    return base::Errorf("buildPath[%d] (%s) already has documentation %q", item.Index, item.Path,
                        item.Documentation);
  }
  // The JSON writer encodes the value. If the file already escapes any slash as \/, every slash in
  // the new value is escaped too, so "docs/src.json" is written as "docs\/src.json" beside
  // "src\/app".
  std::string encoded = base::json::Dump(Value(file));
  if (text->find("\\/") != std::string::npos) {
    std::string escaped;
    for (char c : encoded) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    encoded = escaped;
  }
  std::string member = "\"documentation\": " + encoded;

  const std::string& t = *text;
  // line_start is the last newline before the path value's final byte, so path_line is the offset
  // where the path's line begins.
  size_t line_start = t.rfind('\n', item.PathEnd == 0 ? 0 : item.PathEnd - 1);
  size_t path_line = line_start == std::string::npos ? 0 : line_start + 1;
  std::string insert;
  // When the item's brace sits on an earlier line, the new member goes on its own line with the
  // path line's indentation. With six spaces of indent, ",\n      \"documentation\": \"d.json\""
  // follows "src". The comma that already followed the path then separates the new member from the
  // next one.
  if (item.Start < path_line) {
    // A carriage return just before the newline marks the file as using CRLF, and the new line
    // copies it.
    std::string line_break = line_start > 0 && t[line_start - 1] == '\r' ? "\r\n" : "\n";
    size_t indent_end = path_line;
    while (indent_end < t.size() && (t[indent_end] == ' ' || t[indent_end] == '\t')) ++indent_end;
    insert = "," + line_break + t.substr(path_line, indent_end - path_line) + member;
  } else {
    // An item on one line gets the member inline after a comma and a space.
    insert = ", " + member;
  }
  std::string updated = t.substr(0, item.PathEnd) + insert + t.substr(item.PathEnd);
  // Replaced whole through a temporary file: a failed write never leaves the user's file cut.
  if (base::Error err = base::WriteFileAtomic(path, updated, 0644)) return err;
  // The returned member text has no leading comma, line break or indent.
  return member;
}

}  // namespace vexo::config
