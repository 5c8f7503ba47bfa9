/*
 * Defines the version constants; the revision is seven zeros unless the build defines
 * VEXLO_REVISION.
 */
#include "base/version/version.h"

#ifndef VEXLO_REVISION
#define VEXLO_REVISION "0000000"
#endif

namespace vexlo::base::version {

const std::string_view kVersion = "0.0.11";
const std::string_view kRevision = VEXLO_REVISION;
const std::string_view kPublicWebAddress = "https://dravenlok.com";

}  // namespace vexlo::base::version
