/*
 * Writes log records as key=value lines with a local timestamp to a sink, standard error unless
 * replaced. One mutex guards both the sink and the flag for an open progress line, so each call
 * writes whole. A record or EndProgress first ends a progress line that Progress left open.
 */
#include "internal/base/log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>

namespace vexo::base::log {
namespace {

// Guards the sink and g_progress_open together.
std::mutex g_mu;
// With kInfo as the minimum, kDebug (-4) records are dropped.
constexpr Level kMinLevel = Level::kInfo;
bool g_progress_open = false;  // a progress line has been written without its line end

void StderrSink(std::string_view line) {
  // write may take only part of the line, so it loops; on an error or a zero-byte write the rest
  // of the line is dropped.
  for (size_t done = 0; done < line.size();) {
    ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

Sink& CurrentSink() {
  // Made on first use and kept for the life of the process.
  static Sink* sink = new Sink(StderrSink);
  return *sink;
}

const char* LevelName(Level l) {
  switch (l) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only for a Level cast from a number that is not one of the four names.
  return "INFO";
}

void AppendValue(std::string& out, std::string_view v) {
  // An empty value is quoted so that it shows as key="".
  bool quote = v.empty();
  for (unsigned char c : v) {
    // c <= ' ' covers blanks and every control byte, and 0x7f is DEL.
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) {
      quote = true;
      break;
    }
  }
  out += quote ? Quote(v) : std::string(v);
}

std::string Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &tm);
  // "+0100" becomes "+01:00".
  std::string_view z = zone;
  // A zone of any other length is written as strftime gave it.
  std::string offset =
      z.size() == 5 ? Format("%s:%s", z.substr(0, 3), z.substr(3)) : std::string(z);
  // The milliseconds are padded to three digits: 7 ms becomes ".007".
  return Format("%s.%03d%s", buf, static_cast<int>(ms % 1000), offset);
}

}  // namespace

std::string FormatRecord(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  std::string out = "level=";
  out += LevelName(level);
  out += " msg=";
  AppendValue(out, message);
  for (const Attr& a : attrs) {
    out.push_back(' ');
    out += a.Key;
    out.push_back('=');
    AppendValue(out, a.Value);
  }
  return out;
}

void Write(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
  std::lock_guard lock(g_mu);
  if (static_cast<int>(level) < static_cast<int>(kMinLevel)) return;
  std::string line = "time=" + Now() + " " + FormatRecord(level, message, attrs) + "\n";
  // An open progress line is ended first, so the record starts on a line of its own.
  if (g_progress_open) {
    line.insert(0, "\n");
    g_progress_open = false;
  }
  CurrentSink()(line);
}

void Progress(std::string_view text) {
  std::lock_guard lock(g_mu);
  CurrentSink()("\r" + std::string(text));
  g_progress_open = true;
}

void EndProgress() {
  std::lock_guard lock(g_mu);
  if (!g_progress_open) return;
  CurrentSink()("\n");
  g_progress_open = false;
}

Sink SetSink(Sink sink) {
  std::lock_guard lock(g_mu);
  Sink old = std::move(CurrentSink());
  // A null sink puts standard error back.
  CurrentSink() = sink ? std::move(sink) : Sink(StderrSink);
  return old;
}

}  // namespace vexo::base::log
