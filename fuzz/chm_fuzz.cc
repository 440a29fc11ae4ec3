// The CHM reader: a help file's headers, directory and both content sections, every entry read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/ref/chm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto chm = vexo::ref::ParseCHM(std::string(reinterpret_cast<const char*>(data), size));
  if (!chm.ok()) return 0;
  std::vector<std::string> names = chm->Names();
  std::sort(names.begin(), names.end());  // the directory's hash order is not fixed
  if (names.size() > 64) names.resize(64);
  for (const std::string& name : names) (void)chm->Read(name);
  (void)chm->Read("/missing.htm");
  return 0;
}
