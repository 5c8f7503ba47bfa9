// The system the local checks run on, as the compatibility report and its catalogue name it.
#pragma once

#include <string_view>

namespace vexlo::cli::verify::internal {

// The operating system the check runs on, the key of the catalogue lists it uses, and the
// architecture, as the report's Platform line names them.
#if defined(_WIN32)
inline constexpr std::string_view kCheckedOS = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kCheckedOS = "darwin";
#else
inline constexpr std::string_view kCheckedOS = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kCheckedArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kCheckedArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr std::string_view kCheckedArch = "386";
#else
inline constexpr std::string_view kCheckedArch = "unknown";
#endif

}  // namespace vexlo::cli::verify::internal
