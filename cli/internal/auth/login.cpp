#include "cli/internal/auth/login.h"

#include <google/protobuf/empty.pb.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/file/interrupt_cleanup.h"
#include "cli/framework/bind.h"
#include "cli/internal/auth/internal/token.h"
#include "cli/internal/conn.h"
#include "shared-frontend/webapi/user_client.h"

namespace vexlo::cli::auth {

Status RunLogin(const LoginOptions& opts, base::io::Streams& streams) {
  const Platform& p = opts.platform;
  Result<Session> s = p.Open({Step::kCorumbel});
  if (!s) return Fail(s.error());

  // A token typed at a terminal is not shown, so that it stays off the screen and out of any
  // recording of the session. Echo goes off before the prompt appears, so nothing typed in
  // answer is ever shown; piped input is read as it is.
  base::file::EchoOff echo_off;
  const bool quiet = echo_off.Start(::fileno(streams.in()));
  if (auto st = streams.Outf("\nGo to {}://{}/generate-auth-token/ in your browser and login if "
                             "needed.\nPaste the generated auth token displayed in your browser "
                             "here:\n",
                             p.scheme(), p.web_app_addr());
      !st) {
    return st;
  }
  // The prompt has to be on the screen before we wait for the answer.
  if (auto st = streams.Flush(); !st) return st;
  std::string token = internal::ReadToken(streams.in());
  if (quiet) {
    echo_off.Restore();
    // The line end typed after the token, which the terminal did not show.
    if (auto st = streams.Out("\n"); !st) return st;
  }
  if (auto st = streams.Out("\n"); !st) return st;
  // A token that call metadata cannot carry would be saved only to break every later call.
  DefaultCredentials typed;
  typed.auth_token = token;
  if (auto st = CheckCredentialsMetadata(typed); !st) return st;

  // Saved before it is tried, so that a failed call leaves the new token in place.
  if (auto st = p.set_default_auth_token(token); !st) {
    return Fail(Errorf("failed to save auth token: {}", W(st.error())));
  }
  // A configured token outranks the one just saved.
  if (auto st = p.Open(*s, {Step::kAuth}); !st) return st;
  auto data = shared_frontend::webapi::NewUserClient(s->conn).GetUserData(
      s->ctx, google::protobuf::Empty());
  if (!data) return Fail(Errorf("failed to get user data: {}", W(data.error())));

  DefaultCredentials creds{.auth_token = std::move(token),
                           .user_id = data->user().id().id(),
                           .organization_id = data->user().organization_id().id()};
  // Every later call carries the ids as its token: ids it cannot carry are never saved.
  if (auto st = CheckCredentialsMetadata(creds); !st) return st;
  if (auto st = streams.Out("vexlo auth token successfully saved!\n"); !st) return st;
  return p.set_default_credentials(std::move(creds));
}

std::unique_ptr<framework::Command> NewLoginCmd(const Platform& platform) {
  auto cmd = std::make_unique<framework::Command>(
      "login", "Authenticate the vexlo CLI, by going through the login steps");
  framework::Bind<LoginOptions>(*cmd, {.platform = platform}, RunLogin);
  return cmd;
}

}  // namespace vexlo::cli::auth
