// How detection tells that a source root holds ABLUnit tests.
#include <re2/re2.h>

#include "internal/platform/fs.h"
#include "internal/setup/detect.h"

namespace vexo::setup {
namespace {

// An ABLUnit annotation that makes a file a test file or a test suite.
const RE2& TestAnnotation() {
  static const RE2 re(R"((?i)@Test(?:Suite)?\s*[.(])");
  return re;
}
[[maybe_unused]] const bool kCompiled = (TestAnnotation(), true);

bool IsSource(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".p" || ext == ".cls";
}

}  // namespace

TestCounter DefaultTestCounter() {
  return [](const std::string& folder) -> base::Result<size_t> {
    size_t n = 0;
    base::Error err = platform::WalkDir(folder, [&](const platform::DirEntry& e) -> base::Error {
      if (e.error) return e.error;
      if (e.is_dir) {
        return e.path != folder && e.name.rfind('.', 0) == 0 ? platform::ErrSkipDir()
                                                               : base::Error();
      }
      if (!IsSource(e.name)) return {};
      auto text = platform::ReadFile(e.path);
      if (!text.ok()) return text.error();
      if (RE2::PartialMatch(*text, TestAnnotation())) ++n;
      return {};
    });
    if (err) return err;
    return n;
  };
}

}  // namespace vexo::setup
