/*
 * Turns the project state into one error: a linked .vexo wins alone, else any state but enabled
 * yields a not-initialized error wrapping ErrNotInitialized.
 */
#include "internal/setup/enabled.h"

#include "internal/base/format.h"
#include "internal/project/marker.h"

namespace vexo::setup {

base::Error CheckEnabled(const std::string& root) {
  // vexo-init would refuse it too: the remedy comes first, alone.
  if (base::Error linked = project::LinkedStateFolder(root)) return linked;
  project::ProjectState st = project::State(root);
  if (st.State == project::kStateEnabled) return {};
  // A read failure appends "; <message>"; otherwise the text ends at the closing parenthesis.
  std::string reason = st.Err ? "; " + st.Err.message() : "";
  return base::Errorf(
      "%w: VE-XO isn't enabled in %s (%s). Call vexo-init to enable it (vexo-status shows the "
      "details)%s",
      ErrNotInitialized(), root, st.State, reason);
}

}  // namespace vexo::setup
