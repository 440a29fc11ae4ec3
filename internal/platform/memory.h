// Hints to the operating system about how memory will be used.
#pragma once

#include <cstddef>

namespace vexo::platform {

/// Asks for huge pages over the whole 2 MB pages inside [p, p+n), a block about to be written
/// front to back. Where every first write to a small page costs a fault (dearly under some
/// hypervisors) those faults, not the work, take most of the time of filling a large block.
/// Blocks under 4 MB are left alone; where the system has no such hint this does nothing.
void AdviseHugePages(void* p, size_t n);

}  // namespace vexo::platform
