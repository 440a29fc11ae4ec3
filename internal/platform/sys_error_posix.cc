/*
 * Words errno values for messages: ErrnoText gives the system's description, and PathError puts it
 * after the operation and the quoted path.
 */
#include <cerrno>
#include <cstring>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/platform/sys_error.h"

namespace vexo::platform {

std::string ErrnoText(int err) {
  if (const char* text = strerrordesc_np(err)) return text;
  return base::Format("errno %d", err);
}

namespace detail {

base::Error PathError(std::string_view op, std::string_view path, int err) {
  std::string message = base::Format("%s %q: %s", op, path, ErrnoText(err));
  // Wrapping keeps the message while letting callers tell a missing file apart with
  // Is(ErrNotExist()).
  if (err == ENOENT) return base::Error::Wrap(std::move(message), ErrNotExist());
  return base::Error::New(std::move(message));
}

}  // namespace detail

}  // namespace vexo::platform
