/*
 * Sets the hidden attribute on Windows; on other systems it only checks the path.
 */
#include "cli/internal/hiding/hiding.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace vexlo::cli::hiding {

Status HideFile(std::string_view path) {
  // Checked on every platform: a C string ends at the first NUL, so the system call would act on a
  // shortened path.
  if (path.find('\0') != std::string_view::npos) {
    return Fail(base::errors::New("invalid argument"));
  }
#ifdef _WIN32
  // This first call only measures the length.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), wide.data(), n);
  if (!SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN)) {
    return Fail(Errorf("SetFileAttributes: error {}", GetLastError()));
  }
#endif
  return {};
}

}  // namespace vexlo::cli::hiding
