#include "internal/deps/scan.h"

#include <cctype>
#include <list>
#include <map>
#include <mutex>

#include "internal/abl/lexer.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/fs.h"

namespace vexo::deps {
namespace {

using abl::Token;

bool IsWordToken(const Token& t) { return t.Kind == abl::KindWord; }
bool IsPunct(const Token& t, char c) {
  return t.Kind == abl::KindPunct && t.Text.size() == 1 && t.Text[0] == c;
}
bool WordIs(const Token& t, std::string_view upper) {
  return IsWordToken(t) && base::Upper(t.Text) == upper;
}

// A string token as an excerpt writes it: in double quotes.
std::string Written(const Token& t) {
  return t.Kind == abl::KindString ? "\"" + t.Text + "\"" : t.Text.str();
}

Dynamic MakeDynamic(std::span<const Token> toks, size_t i) {
  Dynamic d;
  d.Line = toks[i].Line;
  for (size_t j = i; j < toks.size() && j < i + 6; ++j) {
    if (j > i) d.Text += ' ';
    d.Text += Written(toks[j]);
  }
  for (size_t j = i; j < toks.size() && j < i + 12; ++j) {
    if (toks[j].Kind == abl::KindString || toks[j].Kind == abl::KindInclude) {
      d.Strings.push_back(toks[j].Text);
    }
  }
  return d;
}

}  // namespace

Arg ReadArg(std::span<const Token> toks) {
  Arg a;
  a.Mode = "INPUT";
  size_t kind_at = 0;
  if (!toks.empty() && IsWordToken(toks[0])) {
    std::string up = base::Upper(toks[0].Text);
    if (up == "INPUT" || up == "OUTPUT" || up == "INPUT-OUTPUT") {
      a.Mode = up;
      kind_at = 1;
    }
  }
  if (kind_at + 1 < toks.size() && IsWordToken(toks[kind_at])) {
    std::string up = base::Upper(toks[kind_at].Text);
    if (up == "TABLE" || up == "BUFFER" || up == "DATASET" || up == "TABLE-HANDLE" ||
        up == "DATASET-HANDLE") {
      a.Kind = up;
    }
  }
  for (size_t i = 0; i < toks.size(); ++i) {
    if (i > 0 && toks[i].Space) a.Text += ' ';
    a.Text += Written(toks[i]);
  }
  return a;
}

RunArguments RunArgs(std::span<const Token> toks, size_t start) {
  RunArguments out;
  int depth = 0;
  bool closed = false;
  bool known = true;
  std::vector<Token> current;
  auto flush = [&] {
    if (!current.empty()) out.Args.push_back(ReadArg(current));
    current.clear();
  };
  for (size_t i = start; i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.Dropped || t.Kind == abl::KindInclude) known = false;
    if (IsPunct(t, '(')) {
      ++depth;
      if (depth == 1 && !closed) continue;  // opens the argument list
    } else if (IsPunct(t, ')')) {
      --depth;
      if (depth == 0 && !closed) {
        flush();
        closed = true;
        continue;
      }
    } else if (IsPunct(t, ',') && depth == 1 && !closed) {
      flush();
      continue;
    } else if (IsPunct(t, '.')) {
      out.ArgsKnown = known && depth <= 0;
      return out;
    }
    if (depth <= 0) {
      if (WordIs(t, "IN")) out.InHandle = true;
    } else if (!closed) {
      current.push_back(t);
    }
  }
  out.ArgsKnown = false;  // no period before the end of the file
  return out;
}

Scanned Scan(std::string_view text) {
  Scanned out;
  const abl::TokenList toks = abl::Lex(text, false);
  const size_t n = toks.size();
  auto at = [&](size_t i) -> const Token* { return i < n ? &toks[i] : nullptr; };
  auto add = [&](std::string kind, std::string name, int line) {
    Ref r;
    r.Kind = std::move(kind);
    r.Name = std::move(name);
    r.Line = line;
    out.Refs.push_back(std::move(r));
  };

  for (size_t i = 0; i < n; ++i) {
    const Token& t = toks[i];
    if (t.Kind == abl::KindInclude) {
      if (t.Text.find_first_of("{&") != std::string::npos) {
        out.Dynamic.push_back(MakeDynamic(toks, i));
      } else {
        add("include", t.Text, t.Line);
      }
      continue;
    }
    if (!IsWordToken(t)) continue;
    const std::string kw = base::Upper(t.Text);
    const Token* next = at(i + 1);
    const Token* after = at(i + 2);

    if (kw == "AS") {
      if (next && IsWordToken(*next)) {
        const Token* taken = next;
        if (base::Upper(next->Text) == "CLASS")
          taken = (after && IsWordToken(*after)) ? after : nullptr;
        if (taken && !abl::BuiltinTypes().contains(base::Lower(taken->Text))) {
          add("type", taken->Text, t.Line);
        }
      }
    } else if (kw == "NEW") {
      if (next && IsWordToken(*next) && after && IsPunct(*after, '(')) {
        add("new", next->Text, t.Line);
      }
    } else if (kw == "RUN") {
      if (next && WordIs(*next, "VALUE") && after && IsPunct(*after, '(')) {
        out.Dynamic.push_back(MakeDynamic(toks, i));
      } else if (next && (next->Kind == abl::KindString ||
                          (IsWordToken(*next) && base::Upper(next->Text) != "SUPER"))) {
        Ref r;
        r.Kind = "run";
        r.Name = next->Text;
        r.Line = next->Line;
        RunArguments a = RunArgs(toks, i + 2);
        r.Args = std::move(a.Args);
        r.ArgsKnown = a.ArgsKnown;
        r.InHandle = a.InHandle;
        out.Refs.push_back(std::move(r));
      }
    } else if (kw == "CAST" || kw == "TYPE-OF") {
      if (next && IsPunct(*next, '(')) {
        int depth = 0;
        for (size_t j = i + 1; j < n; ++j) {
          if (IsPunct(toks[j], '(')) ++depth;
          if (IsPunct(toks[j], ')') && --depth == 0) {
            if (j >= 2 && IsWordToken(toks[j - 1]) && IsPunct(toks[j - 2], ',')) {
              add("type", toks[j - 1].Text, t.Line);
            }
            break;
          }
        }
      }
    } else if (kw == "USING") {
      if (next && IsWordToken(*next)) {
        const Token* star = at(i + 3);
        if (after && IsPunct(*after, '.') && star && IsPunct(*star, '*')) {
          out.Imports.push_back(next->Text + ".");
        } else {
          out.Imports.push_back(next->Text);
          add("using", next->Text, t.Line);
        }
      }
    } else if (kw == "INHERITS") {
      if (next && IsWordToken(*next)) add("inherits", next->Text, t.Line);
    } else if (kw == "IMPLEMENTS") {
      for (size_t j = i + 1; j < n && IsWordToken(toks[j]); j += 2) {
        add("implements", toks[j].Text, t.Line);
        if (!(j + 1 < n && IsPunct(toks[j + 1], ','))) break;
      }
    } else if (kw == "DYNAMIC-NEW" || kw == "DYNAMIC-INVOKE" || kw == "DYNAMIC-PROPERTY") {
      out.Dynamic.push_back(MakeDynamic(toks, i));
    } else if (next && IsPunct(*next, ':') && !next->Space && after && IsWordToken(*after) &&
               !after->Space && !(i > 0 && IsPunct(toks[i - 1], ':'))) {
      add("static", t.Text, t.Line);
    }
  }
  return out;
}

struct ScanCache::Impl {
  struct Entry {
    std::chrono::system_clock::time_point Mod;
    int64_t Size = 0;
    std::shared_ptr<const Scanned> S;
    std::list<std::string>::iterator Used;  // its place in `order`
  };
  size_t Limit;
  mutable std::mutex Mu;
  std::map<std::string, Entry> Entries;
  std::list<std::string> Order;  // most recently used first
};

ScanCache::ScanCache(size_t limit) : impl_(std::make_unique<Impl>()) {
  impl_->Limit = limit > 0 ? limit : 1;
}

ScanCache::~ScanCache() = default;

size_t ScanCache::size() const {
  std::lock_guard<std::mutex> lock(impl_->Mu);
  return impl_->Entries.size();
}

base::Result<std::shared_ptr<const Scanned>> ScanCache::Get(const std::string& path) {
  auto info = platform::Stat(path);
  if (!info.ok()) return info.error();
  if (!info->Exists) return base::Errorf("stat %q: %w", path, platform::ErrNotExist());
  Impl& c = *impl_;
  {
    std::lock_guard<std::mutex> lock(c.Mu);
    auto it = c.Entries.find(path);
    if (it != c.Entries.end() && it->second.Mod == info->Mtime && it->second.Size == info->Size) {
      c.Order.splice(c.Order.begin(), c.Order, it->second.Used);
      return it->second.S;
    }
  }
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto s = std::make_shared<const Scanned>(Scan(base::StripBOM(*text)));
  std::lock_guard<std::mutex> lock(c.Mu);
  auto it = c.Entries.find(path);
  if (it != c.Entries.end()) {
    c.Order.splice(c.Order.begin(), c.Order, it->second.Used);
  } else {
    c.Order.push_front(path);
    it = c.Entries.emplace(path, Impl::Entry{}).first;
  }
  it->second = Impl::Entry{info->Mtime, info->Size, s, c.Order.begin()};
  while (c.Entries.size() > c.Limit) {
    c.Entries.erase(c.Order.back());
    c.Order.pop_back();
  }
  return s;
}

base::Result<std::shared_ptr<const Scanned>> ScanFile(const std::string& path) {
  static auto* cache = new ScanCache(kScanCacheFiles);  // never destroyed: used until the exit
  return cache->Get(path);
}

}  // namespace vexo::deps
