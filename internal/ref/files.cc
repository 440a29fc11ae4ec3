#include "internal/ref/files.h"

#include "internal/platform/contain.h"
#include "internal/platform/fs.h"

namespace vexo::ref {

base::Result<std::string> ReadFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  // The help file may come from the configuration: a regular file only, never a FIFO or device
  // (where it may lie was checked when it was chosen).
  auto data = platform::ReadRegularFile(path, platform::FileKind::kArchive);
  if (!data.ok() && missing) *missing = data.error().Is(platform::ErrNotExist());
  return data;
}

}  // namespace vexo::ref
