/*
 * Decodes a raw settings tree into Settings and supplies the table of setting keys and the JSON
 * codecs of types that read more than one shape. DecodeSettings strips null members before the
 * generic decoder sees them. CheckOEVersion then checks the decoded version and quotes it as
 * written. The codecs for FlexString, Databases and ClassDoc accept a number, the word "auto" or a
 * bare text where a plain text, list or object would otherwise be expected.
 */
#include "internal/config/settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/base/format.h"
#include "internal/config/tree.h"
#include "internal/oe/version.h"

namespace vexo::config {
namespace {

using base::json::Value;

// An absent value and a null one mean the same to a record: drop null members so that a null
// left in a tree never fails a text or number member.
Value WithoutNullMembers(const Value& v) {
  if (v.is_object()) {
    Value out = MapWithRoom(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_null()) AppendNew(out, it.key(), WithoutNullMembers(it.value()));
    }
    return out;
  }
  if (v.is_array()) {
    Value out = Value::array();
    // A null list item is kept as it is; only object members that are null are dropped.
    for (const auto& item : v) out.push_back(WithoutNullMembers(item));
    return out;
  }
  return v;
}

}  // namespace

// 13.0 passes every test and becomes "13". 12.8 fails the whole-number test and 1e19 fails the
// range test, so both go through dump, as do NaN and the infinities.
std::string FlexNumberText(const Value& number) {
  if (number.is_number_integer()) return number.dump();
  if (number.is_number_float()) {
    double d = number.get<double>();
    // 2^63 is the first double past the signed 64-bit range.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return std::to_string(static_cast<int64_t>(d));
    }
  }
  return number.dump();
}

base::Result<Settings> DecodeSettings(const Value& raw) {
  Settings out;
  // Nulls go first, so that "oeVersion": null decodes like an absent key. The decoder's error is
  // passed on unchanged.
  if (base::Error err = base::json::DecodeInto(WithoutNullMembers(raw), out)) return err;
  return out;
}

base::Error CheckOEVersion(const Settings& decoded, const Value& written) {
  // An unset version and a release both pass; the error is built only for other texts.
  if (decoded.OEVersion.empty() || oe::IsRelease(decoded.OEVersion)) return {};
  const Value* as_written = base::json::FindKey(written, "oeVersion");
  std::string shown = decoded.OEVersion;
  // The written value is shown as a text when it is one, else as its JSON text. When written has
  // no oeVersion, the decoded text is shown instead.
  if (as_written != nullptr) {
    shown = as_written->is_string() ? as_written->get<std::string>() : as_written->dump();
  }
  return base::Errorf(
      "oeVersion: %q is not an OpenEdge version: write its numbers joined by dots, such as 12.8",
      shown);
}

std::string InstalledVersion(const Settings& settings) {
  // Empty unless Origins reports that a user source gave oeVersion.
  return settings.Origins.FromUser("oeVersion") ? std::string(settings.OEVersion) : "";
}

// The order follows Settings::JsonFields. words fills in the operation names in runnableRoots,
// policy and classDocumentation, so those descriptions change with it while the keys do not.
std::vector<std::pair<std::string, std::string>> SettingDescriptions(const base::Words& words) {
  return {
      {"description", "text"},
      {"oeVersion", "OpenEdge version, e.g. 12.8"},
      {"dlc", "path of the OpenEdge installation"},
      {"sourceRoots",
       "list of { path, includes: [globs], excludes: [globs] }: the folders the compiler tools "
       "accept"},
      {"propath", "list of folders and .pl libraries, in order"},
      {"testRoots", "list of folders where ABLUnit tests are looked for"},
      {"runnableRoots",
       base::Format("list of folders whose .p files %s may run, e.g. [scratch]", words.Run)},
      {"charset", "code page, e.g. UTF-8"},
      {"startupParameters", "session parameters, e.g. -d dmy -h 40"},
      {"graphicalMode", "true runs the worker with prowin (Windows)"},
      {"workingDirectory", "the sessions' working directory"},
      {"startupProcedures", "list of { name, mode: init | once | persistent | super }"},
      {"runStartupProcedures", "false never runs the startup procedures"},
      {"profile", "openedge-project.json profile name"},
      {"databases", "list of { name, connect, aliases, schemaFile }, or auto"},
      {"runtime", "local | ssh"},
      {"ssh",
       "{ host, port, user, keyFile, knownHosts }: only for runtime: ssh, which runs OpenEdge "
       "itself on that host; remote databases need none (connect with -H/-S)"},
      {"workDir", "VE-XO's folder on the SSH host"},
      {"pathMap", "{ local path: path on the SSH host }"},
      {"pathAliases", "{ path written for another machine: where it is in this project }"},
      {"container", "{ engine, name, workDir } (not supported yet)"},
      {"policy", base::Format("{ run, tests, query }: what %s, %s and %s may do", words.Run,
                              words.RunTests, words.Query)},
      {"query", "{ timeoutSeconds, maxCount, maxChars, maskFields, excludeTables }"},
      {"lint", "{ rules: { rule id: off | info | warning | error }, excludes: [globs] }"},
      {"relations", "{ rolePatterns: [regexes], ignoreFields: [regexes] }"},
      {"reference", "{ source: auto | chm | online, chm: path }"},
      {"classDocumentation",
       "list of PCT JsonDocumentation files, or of { file, path }: the file documenting the "
       "classes of a PROPATH folder (" +
           std::string(words.ClassDocs) + " writes it)"},
      {"adeSource", "path of a local clone of https://github.com/progress/ADE"},
  };
}

bool IsSettingKey(std::string_view key) {
  // The table is built once on first call, with the default words. Only the key column is read, so
  // the words do not matter here. The comparison is exact, so "OEVersion" is not a key.
  static const auto table = SettingDescriptions();
  return std::any_of(table.begin(), table.end(), [&](const auto& row) { return row.first == key; });
}

}  // namespace vexo::config

namespace vexo::base::json {

// A number goes through FlexNumberText; a boolean, null, list or object is reported as a mismatch
// at path.
Error Codec<config::FlexString>::Decode(const Value& in, config::FlexString& out,
                                        std::string_view path) {
  if (in.is_string()) {
    out = in.get<std::string>();
    return {};
  }
  if (in.is_number()) {
    out = config::FlexNumberText(in);
    return {};
  }
  return detail::Mismatch(path, "string or number", in);
}

Value Codec<config::Databases>::Encode(const config::Databases& v) {
  // Auto encodes as the word alone, leaving List out.
  if (v.Auto) return "auto";
  return json::Encode(v.List);
}

Error Codec<config::Databases>::Decode(const Value& in, config::Databases& out,
                                       std::string_view path) {
  // Resetting first means a failed or null decode leaves no earlier databases behind. Null gives
  // an empty list with Auto false, and any text other than exactly "auto" is an error.
  out = {};
  if (in.is_null()) return {};
  if (in.is_string()) {
    const std::string& text = in.get_ref<const std::string&>();
    if (text != "auto") return Errorf("databases: expected a list or \"auto\", got %q", text);
    out.Auto = true;
    return {};
  }
  if (!in.is_array()) return detail::Mismatch(path, "list or \"auto\"", in);
  return DecodeInto(in, out.List, path);
}

// Either the single string "auto" or the schema of a list of databases.
Value Codec<config::Databases>::Schema(bool input) {
  return {
      {"anyOf",
       {{{"type", "string"}, {"enum", {"auto"}}}, SchemaOf<std::vector<config::Database>>(input)}}};
}

Value Codec<config::ClassDoc>::Encode(const config::ClassDoc& v) {
  Value out = Value::object();
  out["file"] = v.File;
  // Path is written only when set, so a file-only entry becomes an object with one member.
  if (!v.Path.empty()) out["path"] = v.Path;
  return out;
}

Error Codec<config::ClassDoc>::Decode(const Value& in, config::ClassDoc& out,
                                      std::string_view path) {
  // A bare text is the file, with no folder. In an object, file and path are each optional and
  // stay empty when absent; a wrong type fails with that member's path.
  out = {};
  if (in.is_string()) {
    out.File = in.get<std::string>();
    return {};
  }
  if (!in.is_object()) return detail::Mismatch(path, "text or object", in);
  if (const Value* file = FindKey(in, "file")) {
    if (Error err = DecodeInto(*file, out.File, detail::Child(path, "file"))) return err;
  }
  if (const Value* p = FindKey(in, "path")) {
    if (Error err = DecodeInto(*p, out.Path, detail::Child(path, "path"))) return err;
  }
  return {};
}

Value Codec<config::ClassDoc>::Schema(bool) {
  return {{"anyOf",
           {{{"type", "string"}},
            {{"type", "object"},
             {"properties", {{"file", {{"type", "string"}}}, {"path", {{"type", "string"}}}}}}}}};
}

}  // namespace vexo::base::json
