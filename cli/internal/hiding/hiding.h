// HideFile marks a path as hidden. On Windows the file's attributes become "hidden" alone;
// elsewhere a name beginning with a dot is already hidden and nothing is changed.
#pragma once

#include <string_view>

#include "base/errors/errors.h"

namespace vexlo::cli::hiding {

// Fails when the path holds a NUL character (it cannot name a file) or the system refuses.
Status HideFile(std::string_view path);

}  // namespace vexlo::cli::hiding
