// Opens a CHM file and reads every entry ("all") or one named entry, then prints two numbers in
// KiB: the process's peak resident memory before the file was opened, and at the end. Run by
// chm_bench in a fresh process so that only the reader's memory is counted.
//   chm_peak FILE all|NAME
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/peak.h"
#include "internal/ref/chm.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: chm_peak FILE all|NAME\n");
    return 2;
  }
  const long base = vexo::bench::PeakKiB();
  auto file = vexo::ref::OpenCHM(argv[1]);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().message().c_str());
    return 1;
  }
  size_t total = 0;
  if (std::strcmp(argv[2], "all") == 0) {
    for (const std::string& name : file->Names()) {
      auto bytes = file->Read(name);
      if (!bytes.ok()) {
        std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
        return 1;
      }
      total += bytes->size();
    }
  } else {
    auto bytes = file->Read(argv[2]);
    if (!bytes.ok()) {
      std::fprintf(stderr, "%s\n", bytes.error().message().c_str());
      return 1;
    }
    total = bytes->size();
  }
  std::printf("%ld %ld %zu\n", base, vexo::bench::PeakKiB(), total);
  return 0;
}
