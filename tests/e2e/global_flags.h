// The global flags as every command's usage lists them, last: the tests of the usage and of
// the texts that end with it compare against this one text, so that a new global flag is
// written here once (the root's own flags are these and its help flag, in the order of their
// names). The default worker count is the machine's: a text is compared with that
// count written as 8 (WithWorkersAs8).
#pragma once

#include <regex>
#include <string>

namespace vexlo::tests::e2e {

inline const std::string kGlobalFlags =
    "Global Flags:\n"
    "      --auth_token string                   authentication token\n"
    "      --config_file string                  config file to use (default "
    "~/.config/vexlo/vexlo.yaml)\n"
    "      --corumbel_frontend_address string    address of corumbel frontend server (default "
    "\"api.dravenlok.com:443\")\n"
    "      --environment_id string               environment to interact with\n"
    "      --grpc_intake_server_address string   address of the intakeFlag GRPC server (default "
    "\"intake.dravenlok.com:443\")\n"
    "      --insecure                            skip server certificate and domain "
    "verification. (NOT SECURE!)\n"
    "      --intake_server_address string        address of the intakeFlag HTTP server (default "
    "\"https://upload.dravenlok.com:443\")\n"
    "  -e, --internal_env_id int                 internal int64 environmentID to interact with\n"
    "      --organization_id string              organization to interact with\n"
    "  -p, --parallel int                        how many parallel workers to use (default 8)\n"
    "      --plaintext                           Use plain-text HTTP/2 when connecting to server "
    "(no TLS).\n";

// `text` with the default worker count of its usage written as 8.
inline std::string WithWorkersAs8(const std::string& text) {
  static const std::regex kDefault(R"(parallel workers to use \(default [0-9]+\))");
  return std::regex_replace(text, kDefault, "parallel workers to use (default 8)");
}

}  // namespace vexlo::tests::e2e
