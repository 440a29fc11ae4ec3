/*
 * Compiles source files through a worker session and turns the answers into diagnostics. Compile
 * gives each file its compile name (CompileName, PropathEntry) and sends one "compile" request. A
 * local worker's left outputs are read from its scratch folder while the folder still exists
 * (TakeLeftOutputs), then the per-file results are decoded. RecoverOutputs turns raw outputs into
 * text and notes where bytes that are not UTF-8 sit in the sources. MakeFileResult maps messages,
 * failures and notes to a FileResult, quoting lines through SourceLines and placing names through
 * ReportedFile. CheckSyntax drops repeated files and compiles them through CompileIsolating.
 */
#include "internal/worker/compile.h"

#include <algorithm>
#include <set>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/worker/command_line.h"
#include "internal/worker/isolate.h"
#include "internal/worker/xref.h"

namespace vexo::worker {
namespace {

// The bytes of a quoted source line CutLine keeps before appending its marker.
constexpr size_t kSourceLineMax = 300;

// Whether a path name has a ".." element.
bool ClimbsUp(std::string_view name) {
  // The loop runs to i == size so the element after the last "/" is checked too. Elements are
  // compared whole: "x/../y" climbs, "a..b" does not.
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('/', i);
    if (j == std::string_view::npos) j = name.size();
    if (name.substr(i, j - i) == "..") return true;
    i = j + 1;
  }
  return false;
}

// A name under a folder where the system finds it: a name with ".." is resolved (links followed
// before the ".."), since a lexical join could name another, harmless file; others are joined.
// A name the system can't place stays as written, for the system to refuse.
std::string SystemJoin(const std::string& folder, const std::string& name) {
  if (!ClimbsUp(name)) return platform::Join({folder, name});
  // The joined name is left uncleaned so RealPath follows links before applying "..", and an
  // unresolvable name stays raw.
  std::string raw = folder + "/" + name;
  auto real = platform::RealPath(raw);
  return real.ok() ? *real : raw;
}

std::string CutLine(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (line.size() > kSourceLineMax) line = line.substr(0, kSourceLineMax) + "\xe2\x80\xa6";
  return line;
}

// Text ending in "\n" gives a final empty line and empty text gives one empty line, so index n is
// line n + 1.
std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// "byte 0xE9" or "bytes 0xC3 0x28".
std::string HexBytes(std::string_view bytes) {
  // Each byte becomes the high nibble then the low one: 0xC3 gives "C" then "3".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = bytes.size() == 1 ? "byte" : "bytes";
  for (unsigned char b : bytes) {
    out += " 0x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

struct InvalidSequence {
  int64_t Line = 0;
  int64_t Column = 0;
  std::string Bytes;
  std::string Text;
};

// Every run of bytes that do not start a valid UTF-8 sequence, with its place.
std::vector<InvalidSequence> InvalidUTF8(std::string_view content) {
  std::vector<InvalidSequence> out;
  // A whole-content check first, so valid files skip the per-line scan.
  if (base::IsValidUTF8(content)) return out;
  auto lines = SplitLines(content);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    if (base::IsValidUTF8(line)) continue;
    // The shown text drops a trailing "\r" and has its bad bytes replaced, for the note's source
    // line.
    std::string shown =
        line.ends_with('\r') ? std::string(line.substr(0, line.size() - 1)) : std::string(line);
    shown = base::ToValidUTF8(shown);
    // chars counts decoded characters, so Column is a character column from 1, not a byte offset:
    // one "é" then a bad byte gives column 2.
    int64_t chars = 0;
    size_t i = 0;
    while (i < line.size()) {
      auto [rune, size] = base::DecodeRune(line.substr(i));
      if (rune >= 0) {
        ++chars;
        i += size;
        continue;
      }
      InvalidSequence seq{static_cast<int64_t>(n + 1), chars + 1, "", shown};
      // Consecutive undecodable bytes join one sequence, each advancing the column by one.
      while (i < line.size() && base::DecodeRune(line.substr(i)).first < 0) {
        seq.Bytes.push_back(line[i]);
        ++chars;
        ++i;
      }
      out.push_back(std::move(seq));
    }
  }
  return out;
}

// Turns outputs the worker could not read as text into text (UTF-8 with replacements) and notes
// where the bytes that are not UTF-8 come from.
void RecoverOutputs(const Session& s, CompiledFile& f) {
  struct Out {
    const char* Label;
    std::optional<RawOutput>* Raw;
    std::string* Text;
  } outs[] = {{"XREF-XML", &f.XrefRaw, &f.Xref},
              {"listing", &f.ListingRaw, &f.Listing},
              {"preprocessed", &f.PreprocessRaw, &f.Preprocess}};
  std::string shown = s.Display(f.Path);
  std::vector<std::string> decoded;
  std::string first_error;
  for (auto& o : outs) {
    if (!*o.Raw) continue;
    const RawOutput& raw = **o.Raw;
    // The first raw output's worker error is kept for the note when no source file is found at
    // fault.
    if (first_error.empty()) first_error = raw.Error;
    // Only a raw output in UTF-8 (case ignored) is decoded from Base64 with replacements; a failed
    // decode gives empty text. Any other code page becomes an error note.
    if (base::Lower(raw.CodePage) == "utf-8") {
      auto bytes = base::Base64Decode(raw.Bytes);
      *o.Text = base::ToValidUTF8(bytes.ok() ? *bytes : "");
      decoded.push_back(o.Label);
    } else {
      f.Notes.push_back({"error", 0, shown, 0, 0,
                         base::Format("the compiler's %s output can't be read in the session's "
                                      "code page %s: %s",
                                      o.Label, raw.CodePage, raw.Error),
                         ""});
    }
  }
  // Sources are scanned only when some output was decoded with replacements.
  if (decoded.empty()) return;
  std::string labels;
  // The labels join as "XREF-XML and listing" for the message.
  for (size_t i = 0; i < decoded.size(); ++i) labels += (i ? " and " : "") + decoded[i];
  std::vector<std::string> examined;
  // The files the cross-reference names are scanned; without it, or when XrefFiles fails, only the
  // compiled file.
  if (!f.Xref.empty()) {
    if (auto sources = XrefFiles(s, f.Xref); sources.ok()) examined = std::move(*sources);
  }
  if (examined.empty()) examined.push_back(f.Path);
  bool any = false;
  for (const auto& file : examined) {
    auto content = platform::ReadRegularFile(file, platform::FileKind::kSource);
    if (!content.ok()) continue;
    auto seqs = InvalidUTF8(*content);
    if (seqs.empty()) continue;
    any = true;
    // At most five notes per file; with eight sequences the fifth note adds "3 more invalid
    // sequences".
    for (size_t i = 0; i < seqs.size() && i < 5; ++i) {
      std::string message = base::Format(
          "%s here is not valid UTF-8, the session's code page: text in another code page (CP850 "
          "or Windows-1252, for example). The compiler accepts it in comments; the %s output "
          "shows it as %q. Convert the file to UTF-8.",
          HexBytes(seqs[i].Bytes), labels, "\xef\xbf\xbd");
      if (i == 4 && seqs.size() > 5) {
        message += base::Format(" %d more invalid sequences in this file.", seqs.size() - 5);
      }
      f.Notes.push_back({"warning", 12008, s.Display(file), seqs[i].Line, seqs[i].Column, message,
                         CutLine(seqs[i].Text)});
    }
  }
  // When no examined file holds bad bytes, one note on the compiled file carries the worker's
  // first error.
  if (!any) {
    f.Notes.push_back(
        {"warning", 12008, shown, 0, 0,
         base::Format("the compiler's %s output holds bytes that are not valid UTF-8, the "
                      "session's code page (shown as %q), but none of the compile's files does: "
                      "the text in another code page comes from a file VE-XO doesn't know of. "
                      "Worker message: %s",
                      labels, "\xef\xbf\xbd", first_error),
         ""});
  }
}

// Adds a problem of building the file's result to its failure.
void AddFailure(CompiledFile& f, const std::string& why) {
  // Problems are joined with "; " into one failure text.
  f.Failure += (f.Failure.empty() ? "" : "; ") + why;
}

// Reads the outputs that the worker left in its scratch folder into the file's texts. Only a
// plain name of that folder is opened; text that isn't UTF-8 is kept as a raw output, as the
// worker would have sent it.
void TakeLeftOutputs(const std::string& scratch, CompiledFile& f) {
  struct Left {
    const char* Label;
    std::string* Name;
    std::string* Text;
    std::optional<RawOutput>* Raw;
  } left[] = {{"XREF-XML", &f.XrefFile, &f.Xref, &f.XrefRaw},
              {"listing", &f.ListingFile, &f.Listing, &f.ListingRaw},
              {"preprocessed", &f.PreprocessFile, &f.Preprocess, &f.PreprocessRaw}};
  for (auto& l : left) {
    if (l.Name->empty()) continue;
    // Clearing the name means an output is read once and no scratch name is left in the result.
    const std::string name = std::exchange(*l.Name, std::string());
    // Only a plain name is opened: ".", ".." and any name with "/" or "\" are refused as failures.
    if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
      AddFailure(f, base::Format("the worker left its %s output as %q, which is no file of its "
                                 "scratch folder",
                                 l.Label, name));
      continue;
    }
    auto text = platform::ReadFile(platform::Join({scratch, name}));
    if (!text.ok()) {
      AddFailure(f, base::Format("the %s output the worker left can't be read: %s", l.Label,
                                 text.error().message()));
      continue;
    }
    // Non-UTF-8 text becomes a raw output marked "UTF-8", so RecoverOutputs decodes it with
    // replacements and finds the source bytes behind it.
    if (!base::IsValidUTF8(*text)) {
      *l.Raw = RawOutput{base::Base64Encode(*text), "UTF-8",
                         "the output the worker left is not valid UTF-8"};
      continue;
    }
    *l.Text = std::move(*text);
  }
}

// The per-file results of a compile answer.
base::Error DecodeResults(const base::json::Value& answer, std::vector<CompiledFile>& files) {
  const auto* results = base::json::FindKey(answer, "results");
  // A missing "results" key gives no error and leaves files empty, so Compile's count check
  // reports it.
  return results ? base::json::DecodeInto(*results, files, "results") : base::Error();
}

bool IsSourceRoot(const Session& s, const std::string& folder) {
  for (const auto& r : s.Settings.SourceRoots) {
    if (platform::SamePath(s.Abs(r.Path), folder)) return true;
  }
  return false;
}

}  // namespace

std::string SourceLines::Line(const std::string& path, int64_t line) {
  // A file is read at its first request and cached; an unreadable one is cached as no lines, so it
  // isn't read again and gives "".
  auto it = files_.find(path);
  if (it == files_.end()) {
    std::vector<std::string> read;
    auto text = platform::ReadRegularFile(path, platform::FileKind::kSource);
    if (text.ok()) read = SplitLines(base::ToValidUTF8(*text));
    it = files_.emplace(path, std::move(read)).first;
  }
  const auto& lines = it->second;
  if (line < 1 || static_cast<size_t>(line) > lines.size()) return "";
  std::string l = lines[static_cast<size_t>(line - 1)];
  if (l.ends_with('\r')) l.pop_back();
  return CutLine(std::move(l));
}

void SourceLines::Put(const std::string& path, std::string_view text) {
  // Put replaces any lines cached for the path, read or put.
  files_[path] = SplitLines(base::ToValidUTF8(text));
}

int PropathEntry(const std::vector<std::string>& entries, const std::string& path,
                 const std::function<bool(const std::string&)>& is_source_root) {
  int best = -1;
  bool best_root = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!platform::HasPathPrefix(path, entries[i])) continue;
    bool root = is_source_root(entries[i]);
    // A source root beats a non-root; among equals the longer entry wins, and an equal length
    // keeps the earlier since the test is strict. With "/p" and "/p/src" holding "/p/src/a.cls",
    // "/p/src" wins unless "/p" is a source root.
    if (best < 0 || (root && !best_root) ||
        (root == best_root && entries[i].size() > entries[static_cast<size_t>(best)].size())) {
      best = static_cast<int>(i);
      best_root = root;
    }
  }
  return best;
}

base::Result<std::string> CompileName(const Session& s, const std::string& abs_path) {
  // Only ".cls" files are named by PROPATH; the others by their worker path.
  if (platform::Extension(abs_path) != ".cls") return s.WorkerPath(abs_path);
  auto entries = s.PropathEntries();
  int i = PropathEntry(entries, abs_path,
                       [&](const std::string& folder) { return IsSourceRoot(s, folder); });
  if (i < 0) {
    return base::Errorf("%s is not under any PROPATH entry, so its class can't be compiled",
                        s.Display(abs_path));
  }
  auto rel = platform::Rel(entries[static_cast<size_t>(i)], abs_path);
  if (!rel.ok()) return rel.error();
  // Only entries ahead of the chosen one are checked: if one holds the same relative name, the
  // compiler would load that file first.
  for (int j = 0; j < i; ++j) {
    std::string earlier = platform::Join({entries[static_cast<size_t>(j)], *rel});
    if (platform::FileExists(earlier)) {
      return base::Errorf("%s: %s comes first on PROPATH, so the compiler would use it instead",
                          s.Display(abs_path), s.Display(earlier));
    }
  }
  return platform::ToSlash(*rel);
}

std::string ReportedFile(const Session& s, const std::string& name) {
  // On a host, a name absolute after turning "\" into "/" is mapped by LocalPath; if that leaves
  // it unchanged, the name returns as given.
  if (s.Host) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    if (slashed.starts_with("/")) {
      std::string local = s.LocalPath(slashed);
      return local != slashed ? local : name;
    }
  }
  std::string n = platform::FromWindowsText(name);
  // A relative name is tried under each PROPATH entry in order, and the first existing file wins.
  if (!n.empty() && !platform::IsAbs(n) && !platform::IsForeignAbs(n)) {
    for (const auto& e : s.PropathEntries()) {
      std::string candidate = SystemJoin(e, n);
      if (platform::FileExists(candidate)) return candidate;
    }
  }
  // An absolute name that climbs is resolved with links followed; any other falls through to Abs.
  if (platform::IsAbs(n) && ClimbsUp(n)) {
    auto real = platform::RealPath(n);
    return real.ok() ? *real : n;
  }
  return s.Abs(n);
}

FileResult MakeFileResult(const Session& s, SourceLines& lines, const CompiledFile& f) {
  FileResult r;
  r.File = s.Display(f.Path);
  // Success starts from the worker's error flag; a failure or an error note can clear it later.
  r.Success = !f.Error;
  for (const auto& m : f.Messages) {
    Diagnostic d;
    // A message that names no file is about the compiled file.
    std::string local = m.File.empty() ? f.Path : ReportedFile(s, m.File);
    d.File = s.Display(local);
    d.Message = s.LocalizeText(CleanMessage(m.Text));
    d.Severity = m.Type == 2 ? "warning" : "error";
    (m.Type == 2 ? r.Warnings : r.Errors) += 1;
    d.Number = m.Number;
    d.Line = m.Line;
    d.Column = m.Column;
    // Source is quoted only when the message names a file, through the shared cache, which reads
    // each file once per call.
    if (!m.File.empty()) d.Source = lines.Line(local, m.Line);
    r.Diagnostics.push_back(std::move(d));
  }
  if (!f.Failure.empty()) {
    r.Success = false;
    ++r.Errors;
    r.Diagnostics.push_back({"error", 0, r.File, 0, 0,
                             "the OpenEdge worker couldn't finish this file's result: " + f.Failure,
                             ""});
  }
  for (const auto& note : f.Notes) {
    // Any note severity other than "warning" counts as an error and fails the file.
    if (note.Severity == "warning") {
      ++r.Warnings;
    } else {
      ++r.Errors;
      r.Success = false;
    }
    r.Diagnostics.push_back(note);
  }
  return r;
}

void FillCompileHeader(CompileHeader& h, const Session& s, const CompiledFile& f,
                       std::vector<DatabaseStatus> databases) {
  SourceLines lines;
  FileResult fr = MakeFileResult(s, lines, f);
  h.Environment = s.Environment;
  h.OpenEdge = s.Installation;
  h.File = std::move(fr.File);
  h.Success = fr.Success;
  h.Errors = fr.Errors;
  h.Warnings = fr.Warnings;
  h.Diagnostics = std::move(fr.Diagnostics);
  h.Databases = std::move(databases);
}

base::Result<Compiled> Compile(const base::Context& ctx, const Session& s,
                               const std::vector<std::string>& files,
                               const std::vector<std::string>& outputs) {
  // Every file is resolved and named before anything is sent, so one bad path fails the call
  // without contacting the worker.
  if (files.empty()) return base::Error::New("no files given");
  std::vector<std::string> paths, names;
  for (const auto& f : files) {
    auto abs = s.SourcePath(f);
    if (!abs.ok()) return abs.error();
    auto name = CompileName(s, *abs);
    if (!name.ok()) return name.error();
    paths.push_back(*abs);
    names.push_back(*name);
  }
  base::json::Value request = {
      {"op", "compile"}, {"files", names}, {"propath", s.Propath()}, {"outputs", outputs}};
  // Outputs inside the answer would be escaped, parsed and copied at several times their size,
  // for cross-references that run to megabytes: a local worker leaves them in its scratch
  // folder, read here before the folder is emptied. A host's folder isn't here to read.
  const bool leave = !s.Host && !outputs.empty();
  if (leave) request["leaveOutputs"] = true;
  Compiled out;
  base::Error decoded;
  bool read = false;
  // Runs inside Call while the scratch folder exists; a decode error stops reading left outputs
  // and is returned below.
  AnswerReader take = [&](const base::json::Value& answer, const std::string& scratch) {
    read = true;
    decoded = DecodeResults(answer, out.Files);
    if (decoded) return;
    for (auto& f : out.Files) TakeLeftOutputs(scratch, f);
  };
  auto answer = s.Call(ctx, std::move(request), s.Timeout, Session::Mirror::kSync,
                       leave ? take : AnswerReader());
  if (!answer.ok()) return answer.error();
  auto dbs = ReadDatabaseStatuses(*answer, s.Remote(), s.Words);
  if (!dbs.ok()) return dbs.error();
  out.Databases = std::move(*dbs);
  // Without the reader (host, or no outputs) the answer is decoded here instead.
  if (!read) decoded = DecodeResults(*answer, out.Files);
  if (decoded) return decoded;
  // Results are matched to files by position, so their counts must agree.
  if (out.Files.size() != files.size()) {
    return base::Errorf("the worker returned %d results for %d files", out.Files.size(),
                        files.size());
  }
  // Path is set before RecoverOutputs, which shows it and falls back to scanning it.
  for (size_t i = 0; i < out.Files.size(); ++i) {
    out.Files[i].Path = paths[i];
    RecoverOutputs(s, out.Files[i]);
  }
  return out;
}

base::Result<CheckSyntaxResult> CheckSyntax(const base::Context& ctx, const Session& s,
                                            const std::vector<std::string>& files) {
  // A file named again (as written or by another path to it) would be compiled again for
  // nothing: a caller's list of one file many times over would hold the worker for as long.
  std::vector<std::string> distinct;
  std::set<std::string> seen_names, seen_paths;
  for (const auto& f : files) {
    // A name seen as written is skipped first, then one whose resolved path is seen; an unresolved
    // path is never recorded.
    if (!seen_names.insert(f).second) continue;
    auto abs = s.SourcePath(f);
    if (abs.ok() && !seen_paths.insert(*abs).second) continue;
    distinct.push_back(f);  // a path that doesn't resolve keeps its place, for its error
  }
  // A file that kills the session is set apart, so that the others are still answered.
  auto compiled = CompileIsolating(ctx, s, distinct, {});
  if (!compiled.ok()) return compiled.error();
  CheckSyntaxResult r;
  r.Environment = s.Environment;
  r.OpenEdge = s.Installation;
  r.Databases = std::move(compiled->Databases);
  SourceLines lines;
  for (size_t i = 0; i < compiled->Files.size(); ++i) {
    // An empty entry marks a file set apart; its Stopped record and its path, resolved again,
    // build the failing result.
    if (const auto& f = compiled->Files[i]) {
      r.Results.push_back(MakeFileResult(s, lines, *f));
    } else {
      auto abs = s.SourcePath(distinct[i]);  // resolved when it was sent
      r.Results.push_back(
          StoppedResult(s, abs.ok() ? *abs : s.Abs(distinct[i]), compiled->Stopped[i]));
    }
    // The check succeeds only when every file's result does.
    r.Success = r.Success && r.Results.back().Success;
  }
  return r;
}

}  // namespace vexo::worker
