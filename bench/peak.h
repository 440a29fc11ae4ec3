// The peak resident memory of this process, for the helpers that measure one load in a fresh
// process (chm_peak, df_peak).
#pragma once

#include <fstream>
#include <string>

namespace vexo::bench {

/// The process's peak resident memory so far (its VmHWM), in KiB; -1 when it can't be read.
inline long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace vexo::bench
