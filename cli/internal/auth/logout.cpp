#include "cli/internal/auth/logout.h"

#include <unistd.h>

#include <cerrno>

#include "base/file/file.h"
#include "cli/framework/bind.h"

namespace vexlo::cli::auth {

Status RunLogout(const LogoutOptions& opts, base::io::Streams& streams) {
  // Everything that can be cleared is cleared, but a token left on disk fails the command:
  // the user must not believe it is gone.
  Status cleared = opts.platform.set_default_credentials(DefaultCredentials{});
  // The token file of an earlier layout; its absence is fine. Then the new credentials files
  // that interrupted runs left behind, each with a token.
  if (const std::string dir = opts.platform.config_dir(); !dir.empty()) {
    const std::string path = base::file::JoinPath(dir, "auth_token");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && cleared) {
      cleared = Fail(Errorf("remove {}: {}", path, base::file::ErrnoText(errno)));
    }
    if (auto st =
            base::file::RemoveAtomicWriteLeftovers(base::file::JoinPath(dir, "credentials.yaml"));
        !st && cleared) {
      cleared = st;
    }
  }
  if (!cleared) return cleared;
  return streams.Out("Logged out successfully\n");
}

std::unique_ptr<framework::Command> NewLogoutCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>("logout", "Remove the stored auth token");
  framework::Bind<LogoutOptions>(*cmd, {.platform = platform}, RunLogout);
  return cmd;
}

}  // namespace vexlo::cli::auth
