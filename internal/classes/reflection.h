// Classes described by OpenEdge: the JSON object the worker's describe-class request gives for
// one class (read through OpenEdge's reflection classes) turned into a Class of the model.
#pragma once

#include <string_view>

#include "internal/base/error.h"
#include "internal/classes/model.h"

namespace vexo::classes {

/// The class of one describe-class answer, with the source "reflection". Errors: the JSON
/// reading failure; "%s: %s" (name, error) when OpenEdge could not describe the class.
base::Result<Class> FromReflection(std::string_view raw);

}  // namespace vexo::classes
