#include "cli/internal/auth/login.h"

#include <google/protobuf/empty.pb.h>

#include <cstdint>
#include <cstdio>

#include "base/file/interrupt_cleanup.h"
#include "cli/framework/bind.h"
#include "cli/internal/conn.h"
#include "shared-frontend/webapi/user_client.h"

namespace vexlo::cli::auth {
namespace {

// White space that ends a typed token, besides the line feed that ends the line: the ASCII
// controls from tab to carriage return, the blank and the Unicode spaces.
bool IsBlank(char32_t r) {
  if (r == ' ' || (r >= 0x09 && r <= 0x0d)) return true;
  switch (r) {
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200a;
  }
}

// The next character of `in` as its bytes and its code point; an invalid sequence is taken one
// byte at a time and is never white space. Empty bytes at the end of input.
struct Char {
  std::string bytes;
  char32_t rune = 0;
};
Char NextChar(std::FILE* in) {
  Char c;
  const int first = std::fgetc(in);
  if (first == EOF) return c;
  c.bytes.push_back(static_cast<char>(first));
  const auto lead = static_cast<unsigned char>(first);
  int more = 0;
  char32_t rune = lead;
  if (lead >= 0xc2 && lead <= 0xdf) {
    more = 1, rune = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    more = 2, rune = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    more = 3, rune = lead & 0x07;
  } else if (lead >= 0x80) {
    c.rune = 0xfffd;
    return c;
  }
  for (int i = 0; i < more; ++i) {
    const int next = std::fgetc(in);
    if (next == EOF || (next & 0xc0) != 0x80) {
      if (next != EOF) std::ungetc(next, in);
      c.rune = 0xfffd;
      return c;
    }
    c.bytes.push_back(static_cast<char>(next));
    rune = (rune << 6) | (static_cast<char32_t>(next) & 0x3f);
  }
  c.rune = rune;
  return c;
}

}  // namespace

std::string ReadToken(std::FILE* in) {
  std::string token;
  for (;;) {
    const Char c = NextChar(in);
    if (c.bytes.empty() || c.rune == '\n') return token;
    if (IsBlank(c.rune)) {
      if (!token.empty()) return token;
      continue;  // blanks before the token
    }
    token += c.bytes;
  }
}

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
  std::string token = ReadToken(streams.in());
  if (quiet) {
    echo_off.Restore();
    // The line end typed after the token, which the terminal did not show.
    if (auto st = streams.Out("\n"); !st) return st;
  }
  if (auto st = streams.Out("\n"); !st) return st;
  // A token that call metadata cannot carry would be saved only to break every later call.
  if (auto st = CheckMetadataValue("auth_token", token); !st) return st;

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
