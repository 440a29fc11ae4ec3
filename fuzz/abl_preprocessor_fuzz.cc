// The ABL preprocessor. The input is a source text and include files, split at NUL bytes: the
// first part is the compiled text, part k is the include file "k.i" (so "{1.i}" includes part 1).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/abl/preprocessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    size_t nul = all.find('\0');
    parts.push_back(all.substr(0, nul));
    if (nul == std::string_view::npos) break;
    all.remove_prefix(nul + 1);
  }
  vexo::abl::IncludeResolver resolver = [&](const std::string& name) {
    vexo::abl::ResolvedInclude r;
    for (size_t k = 1; k < parts.size(); ++k) {
      if (name == std::to_string(k) + ".i")
        return vexo::abl::ResolvedInclude::Text(name, std::string(parts[k]));
    }
    return r;
  };
  (void)vexo::abl::Preprocess(parts[0], resolver, false);
  (void)vexo::abl::Preprocess(parts[0], resolver, true);
  return 0;
}
