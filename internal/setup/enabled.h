// Whether VE-XO has been enabled in a project (its state file exists and reads correctly).
#pragma once

#include <string>

#include "internal/base/error.h"

namespace vexo::setup {

/// The value that opens the not-enabled error and stays reachable as its cause.
inline const base::Error& ErrNotInitialized() { return base::ErrNotInitialized(); }

/// Nothing when the project at `root` is enabled; else "not_initialized: VE-XO isn't enabled in
/// <root> (<state>). Call vexo-init to enable it (vexo-status shows the details)" followed by
/// "; <reason>" when the state file exists but can't be read; for a `.vexo` that is a link,
/// project::LinkedStateFolder's error alone (vexo-init would refuse it). Reads only the project
/// state.
base::Error CheckEnabled(const std::string& root);

}  // namespace vexo::setup
