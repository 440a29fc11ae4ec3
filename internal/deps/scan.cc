#include "internal/deps/scan.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <list>
#include <map>
#include <mutex>

#include "internal/abl/lexer.h"
#include "internal/base/strings.h"
#include "internal/base/utf8.h"
#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::deps {
namespace {

using abl::Token;

bool IsWordToken(const Token& t) { return t.Kind == abl::KindWord; }
bool IsPunct(const Token& t, char c) {
  return t.Kind == abl::KindPunct && t.Text.size() == 1 && t.Text[0] == c;
}
bool WordIs(const Token& t, std::string_view word) {
  return IsWordToken(t) && base::EqualFold(t.Text, word);
}

// The words a scan acts on. Every word of a file is looked up, so without a copy: by length
// first, which most words already fail.
enum class Keyword : uint8_t {
  kNone,
  kAs,
  kNew,
  kRun,
  kCast,  // CAST and TYPE-OF
  kUsing,
  kInherits,
  kImplements,
  kDynamic,  // DYNAMIC-NEW, DYNAMIC-INVOKE and DYNAMIC-PROPERTY
};

Keyword KeywordOf(std::string_view w) {
  using base::EqualFold;
  switch (w.size()) {
    case 2:
      return EqualFold(w, "AS") ? Keyword::kAs : Keyword::kNone;
    case 3:
      if (EqualFold(w, "NEW")) return Keyword::kNew;
      return EqualFold(w, "RUN") ? Keyword::kRun : Keyword::kNone;
    case 4:
      return EqualFold(w, "CAST") ? Keyword::kCast : Keyword::kNone;
    case 5:
      return EqualFold(w, "USING") ? Keyword::kUsing : Keyword::kNone;
    case 7:
      return EqualFold(w, "TYPE-OF") ? Keyword::kCast : Keyword::kNone;
    case 8:
      return EqualFold(w, "INHERITS") ? Keyword::kInherits : Keyword::kNone;
    case 10:
      return EqualFold(w, "IMPLEMENTS") ? Keyword::kImplements : Keyword::kNone;
    case 11:
      return EqualFold(w, "DYNAMIC-NEW") ? Keyword::kDynamic : Keyword::kNone;
    case 14:
      return EqualFold(w, "DYNAMIC-INVOKE") ? Keyword::kDynamic : Keyword::kNone;
    case 16:
      return EqualFold(w, "DYNAMIC-PROPERTY") ? Keyword::kDynamic : Keyword::kNone;
    default:
      return Keyword::kNone;
  }
}

// A conditional directive word (&IF, &ELSEIF, &ELSE, &THEN, &ENDIF).
bool IsConditional(const Token& t) {
  if (!IsWordToken(t) || t.Text.empty() || t.Text[0] != '&') return false;
  for (std::string_view w : {"&IF", "&ELSEIF", "&ELSE", "&THEN", "&ENDIF"}) {
    if (base::EqualFold(t.Text, w)) return true;
  }
  return false;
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
  if (!toks.empty()) {
    for (std::string_view mode : {"INPUT", "OUTPUT", "INPUT-OUTPUT"}) {
      if (WordIs(toks[0], mode)) {
        a.Mode = mode;
        kind_at = 1;
      }
    }
  }
  if (kind_at + 1 < toks.size()) {
    for (std::string_view kind : {"TABLE", "BUFFER", "DATASET", "TABLE-HANDLE", "DATASET-HANDLE"}) {
      if (WordIs(toks[kind_at], kind)) a.Kind = kind;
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
    if (IsConditional(t)) {
      out.Conditional = true;
      known = false;
    }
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

namespace {

// One scan's walk over the tokens: each step reads what one kind of statement names from the
// word at `i`, with the tokens after it.
// The token array of this thread's last scan, kept for the next: the tokens of a scan live only
// while it runs, and a project's scans one after another then reuse one block of memory rather
// than each taking a fresh one three times its text's size. One of a very large file is not kept.
abl::TokenVector& SpareTokens() {
  thread_local abl::TokenVector spare;
  return spare;
}
constexpr size_t kMaxSpareTokens = size_t{1} << 20;

class Scanner {
 public:
  // The tokens point into `text`, which the caller keeps for the scan.
  using Keep = std::function<bool(std::string_view kind, std::string_view name)>;
  explicit Scanner(std::string_view text, const Keep* keep = nullptr) : keep_(keep) {
    toks_.tokens().swap(SpareTokens());
    toks_.tokens().clear();
    abl::detail::LexInto(text, false, false, 0, toks_);
    n_ = toks_.size();
  }
  ~Scanner() {
    if (toks_.tokens().capacity() <= kMaxSpareTokens) SpareTokens().swap(toks_.tokens());
  }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  Scanned Run() {
    for (size_t i = 0; i < n_; ++i) {
      const Token& t = toks_[i];
      if (t.Kind == abl::KindInclude) {
        Include(i);
      } else if (IsWordToken(t)) {
        if (base::EqualFold(t.Text, "&IF")) {
          ++branch_depth_;
        } else if (base::EqualFold(t.Text, "&ENDIF")) {
          branch_depth_ = std::max(branch_depth_ - 1, 0);
        } else {
          Word(i);
        }
      }
    }
    return std::move(out_);
  }

 private:
  const Token* At(size_t i) const { return i < n_ ? &toks_[i] : nullptr; }

  bool Kept(std::string_view kind, std::string_view name) const {
    return keep_ == nullptr || (*keep_)(kind, name);
  }

  void Add(std::string_view kind, std::string_view name, int line) {
    if (kind != "include" && !Kept(kind, name)) return;
    Ref r;
    r.Kind = kind;
    r.Name = name;
    r.Line = line;
    out_.Refs.push_back(std::move(r));
  }

  // An include reference; a name built from preprocessor names is dynamic.
  void Include(size_t i) {
    const Token& t = toks_[i];
    if (t.Text.find_first_of("{&") != std::string::npos) {
      out_.Dynamic.push_back(MakeDynamic(toks_, i));
      out_.Dynamic.back().Include = true;
    } else {
      Add("include", t.Text, t.Line);
    }
  }

  void Word(size_t i) {
    switch (KeywordOf(toks_[i].Text)) {
      case Keyword::kAs:
        AsType(i);
        break;
      case Keyword::kNew:
        New(i);
        break;
      case Keyword::kRun:
        RunStatement(i);
        break;
      case Keyword::kCast:
        CastType(i);
        break;
      case Keyword::kUsing:
        Using(i);
        break;
      case Keyword::kInherits: {
        const Token* next = At(i + 1);
        if (next && IsWordToken(*next)) Add("inherits", next->Text, toks_[i].Line);
        break;
      }
      case Keyword::kImplements:
        Implements(i);
        break;
      case Keyword::kDynamic:
        out_.Dynamic.push_back(MakeDynamic(toks_, i));
        break;
      case Keyword::kNone:
        StaticMember(i);
        break;
    }
  }

  // AS type, or AS CLASS type: a type unless it is built in.
  void AsType(size_t i) {
    const Token* next = At(i + 1);
    const Token* after = At(i + 2);
    if (!next || !IsWordToken(*next)) return;
    const Token* taken = next;
    if (base::EqualFold(next->Text, "CLASS"))
      taken = (after && IsWordToken(*after)) ? after : nullptr;
    if (taken && !abl::BuiltinTypes().contains(base::Lower(taken->Text))) {
      Add("type", taken->Text, toks_[i].Line);
    }
  }

  // NEW type ( ...
  void New(size_t i) {
    const Token* next = At(i + 1);
    const Token* after = At(i + 2);
    if (next && IsWordToken(*next) && after && IsPunct(*after, '(')) {
      Add("new", next->Text, toks_[i].Line);
    }
  }

  // RUN VALUE(...) is dynamic; RUN name (not SUPER) is a reference with its arguments.
  void RunStatement(size_t i) {
    const Token* next = At(i + 1);
    const Token* after = At(i + 2);
    if (next && WordIs(*next, "VALUE") && after && IsPunct(*after, '(')) {
      out_.Dynamic.push_back(MakeDynamic(toks_, i));
      return;
    }
    if (!next || !(next->Kind == abl::KindString ||
                   (IsWordToken(*next) && !base::EqualFold(next->Text, "SUPER")))) {
      return;
    }
    if (!Kept("run", next->Text)) return;
    Ref r;
    r.Kind = "run";
    r.Name = next->Text;
    r.Line = next->Line;
    RunArguments a = RunArgs(toks_, i + 2);
    r.Args = std::move(a.Args);
    r.ArgsKnown = a.ArgsKnown;
    r.InHandle = a.InHandle;
    r.Conditional = a.Conditional;
    r.InBranch = branch_depth_ > 0;
    out_.Refs.push_back(std::move(r));
  }

  // CAST(x, type) and TYPE-OF(x, type): the word before the closing parenthesis.
  void CastType(size_t i) {
    const Token* next = At(i + 1);
    if (!next || !IsPunct(*next, '(')) return;
    int depth = 0;
    for (size_t j = i + 1; j < n_; ++j) {
      if (IsPunct(toks_[j], '(')) ++depth;
      if (IsPunct(toks_[j], ')') && --depth == 0) {
        if (j >= 2 && IsWordToken(toks_[j - 1]) && IsPunct(toks_[j - 2], ',')) {
          Add("type", toks_[j - 1].Text, toks_[i].Line);
        }
        return;
      }
    }
  }

  // USING name, or USING package.* (an import only).
  void Using(size_t i) {
    const Token* next = At(i + 1);
    const Token* after = At(i + 2);
    if (!next || !IsWordToken(*next)) return;
    const Token* star = At(i + 3);
    if (after && IsPunct(*after, '.') && star && IsPunct(*star, '*')) {
      out_.Imports.push_back(next->Text + ".");
    } else {
      out_.Imports.push_back(next->Text);
      Add("using", next->Text, toks_[i].Line);
    }
  }

  // IMPLEMENTS a, b, c
  void Implements(size_t i) {
    for (size_t j = i + 1; j < n_ && IsWordToken(toks_[j]); j += 2) {
      Add("implements", toks_[j].Text, toks_[i].Line);
      if (!(j + 1 < n_ && IsPunct(toks_[j + 1], ','))) break;
    }
  }

  // Type:Member written without blanks, not itself after a colon: a static reference.
  void StaticMember(size_t i) {
    const Token* next = At(i + 1);
    const Token* after = At(i + 2);
    if (next && IsPunct(*next, ':') && !next->Space && after && IsWordToken(*after) &&
        !after->Space && !(i > 0 && IsPunct(toks_[i - 1], ':'))) {
      Add("static", toks_[i].Text, toks_[i].Line);
    }
  }

  const Keep* keep_;
  abl::TokenList toks_;
  size_t n_ = 0;
  Scanned out_;
  int branch_depth_ = 0;  // &IF ... &ENDIF open at the token being read
};

}  // namespace

Scanned Scan(std::string_view text) { return Scanner(text).Run(); }

Scanned Scan(std::string_view text,
             const std::function<bool(std::string_view kind, std::string_view name)>& keep) {
  return Scanner(text, &keep).Run();
}

namespace {
constexpr auto kSource = platform::FileKind::kSource;
}  // namespace

struct ScanCache::Impl {
  // A scan held while its file keeps its time and size, or read afresh by `read`.
  base::Result<std::shared_ptr<const Scanned>> Get(
      const std::string& path, const std::function<base::Result<std::string>()>& read) {
    auto info = platform::Stat(path);
    if (!info.ok()) return info.error();
    if (!info->Exists) return base::Errorf("stat %q: %w", path, platform::ErrNotExist());
    {
      std::lock_guard<std::mutex> lock(Mu);
      auto it = Entries.find(path);
      if (it != Entries.end() && it->second.Mod == info->Mtime && it->second.Size == info->Size) {
        Order.splice(Order.begin(), Order, it->second.Used);
        return it->second.S;
      }
    }
    auto text = read();
    if (!text.ok()) return text.error();
    auto s = std::make_shared<const Scanned>(Scan(base::StripBOM(*text)));
    Hold(path, info->Mtime, info->Size, s);
    return s;
  }

  void Hold(const std::string& path, std::chrono::system_clock::time_point mod, int64_t size,
            std::shared_ptr<const Scanned> s) {
    std::lock_guard<std::mutex> lock(Mu);
    auto it = Entries.find(path);
    if (it != Entries.end()) {
      Order.splice(Order.begin(), Order, it->second.Used);
    } else {
      Order.push_front(path);
      it = Entries.emplace(path, Entry{}).first;
    }
    it->second = Entry{mod, size, std::move(s), Order.begin()};
    while (Entries.size() > Limit) {
      Entries.erase(Order.back());
      Order.pop_back();
    }
  }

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

base::Result<std::shared_ptr<const Scanned>> ScanCache::Get(const std::string& path,
                                                            const std::vector<std::string>& roots) {
  return impl_->Get(path, [&] { return platform::ReadInside(path, roots, kSource); });
}

base::Result<std::shared_ptr<const Scanned>> ScanCache::Get(const std::string& path,
                                                            platform::InsideReader& reader) {
  return impl_->Get(path, [&] { return reader.Read(path, kSource); });
}

std::shared_ptr<const Scanned> ScanCache::Add(const std::string& path, std::string_view text,
                                              const platform::OpenedFile& read) {
  auto s = std::make_shared<const Scanned>(Scan(base::StripBOM(text)));
  impl_->Hold(path, read.Mtime, read.Size, s);
  return s;
}

namespace {

ScanCache& Cache() {
  static auto* cache = new ScanCache(kScanCacheFiles);  // never destroyed: used until the exit
  return *cache;
}

}  // namespace

base::Result<std::shared_ptr<const Scanned>> ScanFile(const std::string& path,
                                                      const std::vector<std::string>& roots) {
  return Cache().Get(path, roots);
}

base::Result<std::shared_ptr<const Scanned>> ScanFile(const std::string& path,
                                                      platform::InsideReader& reader) {
  return Cache().Get(path, reader);
}

std::shared_ptr<const Scanned> ScanText(const std::string& path, std::string_view text,
                                        const platform::OpenedFile& read) {
  return Cache().Add(path, text, read);
}

}  // namespace vexo::deps
