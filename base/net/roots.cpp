#include "base/net/roots.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/file/file.h"

namespace vexlo::base::net {
namespace {

constexpr std::string_view kPemCertificate = "-----BEGIN CERTIFICATE-----";

// The content of a regular file; empty when it cannot be read (a FIFO or a device is not
// waited on).
std::string ReadFile(const std::filesystem::path& path) {
  return file::ReadRegularFile(path.string()).value_or("");
}

void AppendPem(std::string& out, const std::string& pem) {
  if (pem.find(kPemCertificate) == std::string::npos) return;
  out += pem;
  if (!out.ends_with('\n')) out += '\n';
}

// The certificate files of a directory, in name order (a hashed directory also holds links
// under hash names; a certificate read twice does no harm).
void AppendDirectory(std::string& out, const std::string& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) AppendPem(out, ReadFile(f));
}

}  // namespace

std::string SystemRoots(const Getenv& getenv) {
  auto get = [&](const char* name) -> std::string {
    if (getenv) return getenv(name).value_or("");
    const char* v = std::getenv(name);
    return v ? v : "";
  };
  std::string roots;
  if (const std::string file = get("SSL_CERT_FILE"); !file.empty())
    AppendPem(roots, ReadFile(file));
  const std::string dirs_text = get("SSL_CERT_DIR");
  std::string_view dirs = dirs_text;
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    if (const std::string_view dir = dirs.substr(0, colon); !dir.empty()) {
      AppendDirectory(roots, std::string(dir));
    }
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
  }
  if (!roots.empty()) return roots;

  static constexpr const char* kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/pki/tls/cacert.pem",                            // OpenELEC
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7
      "/etc/ssl/cert.pem",                                  // Alpine
  };
  for (const char* path : kBundles) {
    AppendPem(roots, ReadFile(path));
    if (!roots.empty()) break;
  }
  return roots;
}

}  // namespace vexlo::base::net
