// The build stamp: the release version and the source revision the program was built from,
// and the platform's public web address that the version text names.
#pragma once

#include <string_view>

namespace vexlo::base::version {

// The release version, "0.0.11".
extern const std::string_view kVersion;
// Seven lower-case hexadecimal digits of the source revision, fixed when the build is
// configured ("0000000" when it is not known).
extern const std::string_view kRevision;
// The platform's public web address.
extern const std::string_view kPublicWebAddress;

}  // namespace vexlo::base::version
