// Class descriptions from OpenEdge: the worker loads classes and describes them through
// OpenEdge's reflection classes (the describe-class request).
#pragma once

#include <string>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/worker/session.h"

namespace vexo::worker {

/// One raw JSON description per class name, in the order asked, from the session's worker
/// (through its pool, or a private pool closed afterwards). A class OpenEdge can't describe
/// comes back with an `error` text, not as a failure here. Errors: the pool's; "the worker
/// didn't describe every class asked for" when the answer holds another number of classes.
base::Result<std::vector<std::string>> DescribeClasses(const base::Context& ctx, const Session& s,
                                                       const std::vector<std::string>& names);

}  // namespace vexo::worker
