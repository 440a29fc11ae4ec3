// The structured logger: one text line per record on standard error.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/format.h"

namespace vexo::base::log {

enum class Level { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };

/// One key and its value, already formatted as text (numbers, durations, errors through %v).
struct Attr {
  template <class T>
  Attr(std::string_view k, const T& v) : Key(k), Value(Format("%v", v)) {}
  std::string Key;
  std::string Value;
};

/// Writes one record: `time=... level=INFO msg="..." key=value ...`. Values with blanks, quotes,
/// "=" or control characters are quoted as %q does. Records below the minimum level are dropped.
/// Safe to call from any thread: a record is written whole under one lock.
void Write(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});

inline void Info(std::string_view message, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kInfo, message, attrs);
}
inline void Warn(std::string_view message, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kWarn, message, attrs);
}
inline void Error(std::string_view message, std::initializer_list<Attr> attrs = {}) {
  Write(Level::kError, message, attrs);
}

/// Shows a progress line: "\r" and the text, without a line end, so that the next progress line
/// overwrites it. The line stays open until EndProgress or the next record, which ends it first
/// so that no record is written onto it. Safe to call from any thread.
void Progress(std::string_view text);
/// Ends an open progress line with a line end; nothing when none is open.
void EndProgress();

/// Where records go (standard error unless replaced, as tests do); records below information are
/// dropped. Returns the previous sink.
using Sink = std::function<void(std::string_view line)>;
Sink SetSink(Sink sink);

/// One record as text, without the time field and without a line end (for tests and sinks).
std::string FormatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs);

}  // namespace vexo::base::log
