// The CHM reader: a help file's headers, directory and both content sections, every entry read,
// then read again backwards, which must give the same bytes or the same failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/ref/chm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto chm = vexo::ref::ParseCHM(std::string(reinterpret_cast<const char*>(data), size));
  if (!chm.ok()) return 0;
  std::vector<std::string> names = chm->Names();
  std::sort(names.begin(), names.end());  // the same order whatever the directory's layout
  if (names.size() > 64) names.resize(64);
  // What each read gave: bytes (when short enough to keep) or a failure's message.
  std::vector<std::optional<std::string>> first;
  for (const std::string& name : names) {
    auto got = chm->Read(name);
    if (!got.ok()) {
      first.emplace_back("error: " + got.error().message());
    } else if (got->size() <= 65536) {
      first.emplace_back(std::string(*got));
    } else {
      first.emplace_back();
    }
  }
  for (size_t i = names.size(); i-- > 0;) {
    auto got = chm->Read(names[i]);
    if (!first[i]) continue;
    const std::string again = got.ok() ? std::string(*got) : "error: " + got.error().message();
    if (again != *first[i]) __builtin_trap();
  }
  (void)chm->Read("/missing.htm");
  return 0;
}
