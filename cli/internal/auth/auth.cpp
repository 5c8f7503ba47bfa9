#include "cli/internal/auth/auth.h"

#include <google/protobuf/empty.pb.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/file/file.h"
#include "cli/internal/conn.h"
#include "shared-frontend/webapi/clients.h"

namespace vexlo::cli::auth {
namespace {

namespace fe = ::dravenlok::corumbel::frontend::api;
using base::context::CancelScope;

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

errors::Status RunLogin(const AuthOptions& opts, base::io::Streams& streams) {
  const Platform& p = opts.platform;
  CancelScope scope;
  auto conn = p.corumbel_conn();
  if (!conn) return Fail(conn.error());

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
  if (auto st = streams.Out("\n"); !st) return st;
  // A token that call metadata cannot carry would be saved only to break every later call.
  if (auto st = CheckMetadataValue("auth_token", token); !st) return st;

  // Saved before it is tried, so that a failed call leaves the new token in place.
  if (auto st = opts.set_default_auth_token(token); !st) {
    return Fail(errors::Errorf("failed to save auth token: {}", W(st.error())));
  }
  // A configured token outranks the one just saved.
  auto ctx = p.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());
  auto data =
      shared_frontend::webapi::NewUserClient(*conn).GetUserData(*ctx, google::protobuf::Empty());
  if (!data) return Fail(errors::Errorf("failed to get user data: {}", W(data.error())));

  DefaultCredentials creds{.auth_token = std::move(token),
                           .user_id = data->user().id().id(),
                           .organization_id = data->user().organization_id().id()};
  if (auto st = streams.Out("vexlo auth token successfully saved!\n"); !st) return st;
  return opts.set_default_credentials(std::move(creds));
}

errors::Status RunLogout(const AuthOptions& opts, base::io::Streams& streams) {
  // Everything that can be cleared is cleared, but a token left on disk fails the command:
  // the user must not believe it is gone.
  errors::Status cleared = opts.set_default_credentials(DefaultCredentials{});
  // The token file of an earlier layout; its absence is fine.
  if (const std::string dir = opts.config_dir(); !dir.empty()) {
    const std::string path = dir + "/auth_token";
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && cleared) {
      cleared = Fail(errors::Errorf("remove {}: {}", path, base::file::ErrnoText(errno)));
    }
  }
  if (!cleared) return cleared;
  return streams.Out("Logged out successfully\n");
}

errors::Status RunMaintenance(const AuthOptions& opts, base::io::Streams& streams) {
  const Platform& p = opts.platform;
  auto env = p.environment_id();
  if (!env) return Fail(env.error());
  // This call alone goes to the web application, not to the front-end.
  auto conn = p.conn(p.web_app_addr());
  if (!conn) return Fail(conn.error());
  CancelScope scope;
  auto ctx = p.auth_context(scope.ctx());
  if (!ctx) return Fail(ctx.error());

  fe::GenerateMaintenanceTokenRequest req;
  req.mutable_environment_id()->set_id(*env);
  auto answer = shared_frontend::webapi::NewAuthClient(*conn).GenerateMaintenanceToken(*ctx, req);
  if (!answer) return Fail(answer.error());
  return streams.Outf("{}\n", answer->token());
}

namespace {

using framework::Args;
using framework::Command;
using RunFunc = errors::Status (*)(const AuthOptions&, base::io::Streams&);

struct Member {
  const char* use;
  const char* short_text;
  RunFunc run;
};

// The commands of the group, in the order they are added. None takes arguments; any given
// are ignored.
constexpr Member kMembers[] = {
    {"login", "Authenticate the vexlo CLI, by going through the login steps", RunLogin},
    {"logout", "Remove the stored auth token", RunLogout},
    {"maintenance", "Generate a mainenance token for the provided environment", RunMaintenance},
};

AuthOptions OptionsOf(Settings& settings, const Platform& platform) {
  return AuthOptions{
      .platform = platform,
      .set_default_auth_token =
          [&settings](std::string token) { return settings.SetDefaultAuthToken(std::move(token)); },
      .set_default_credentials =
          [&settings](DefaultCredentials creds) {
            return settings.SetDefaultCredentials(std::move(creds));
          },
      .config_dir = [&settings] { return settings.DefaultConfigPath(); },
  };
}

}  // namespace

std::unique_ptr<Command> NewCmd(Settings& settings, const Platform& platform) {
  auto group = std::make_unique<Command>("auth", "Tools to manage vexlo auth");
  group->run = framework::PrintUsageAction;
  for (const Member& m : kMembers) {
    auto cmd = std::make_unique<Command>(m.use, m.short_text);
    cmd->run = [opts = OptionsOf(settings, platform), run = m.run](Command& self,
                                                                   const Args&) -> errors::Status {
      return run(opts, self.streams());
    };
    group->AddCommand(std::move(cmd));
  }
  return group;
}

}  // namespace vexlo::cli::auth
