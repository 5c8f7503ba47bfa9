// Settings: the one settings object of a run, built by the entry point before the command
// line is parsed. It answers what a run needs to know about its configuration — the
// configured keys (flags, VEXLO_ variables, the configuration file, the flags' defaults), the
// saved credentials of the last login, the required environment id and worker count, the
// platform's addresses — and it derives the authenticated call context and opens gRPC
// connections. Commands do not call it for these: the root wraps it once in a Platform
// (platform.h), whose set-up steps each command takes through Platform::Open.
//
//   auto settings = Settings::NewSettings(streams, {}, ConfigFileRead::kLater);
//   settings->AddFlags(root->PersistentFlags());          // the global flags
//   settings->ReadConfigFile(named);                      // --config_file, if given
//   Platform platform = PlatformOf(*settings);            // what every group gets
//   Result<std::string> env = platform.environment_id();  // settings->GetEnvironmentID()
//
// Warnings found while loading (no home directory, unreadable credentials or configuration
// file) are printed on standard error at construction and never stop the program.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/errors.h"
#include "base/io/streams.h"
#include "cli/framework/flags.h"
#include "cli/internal/configfile/store.h"

namespace grpc {
class Channel;
}

namespace vexlo::cli {

// The default addresses of the platform's servers.
inline constexpr std::string_view kDefaultCorumbelFrontendAddress = "api.dravenlok.com:443";
inline constexpr std::string_view kDefaultGRPCIntakeAddress = "intake.dravenlok.com:443";
inline constexpr std::string_view kDefaultHTTPIntakeAddress = "https://upload.dravenlok.com:443";

// What config shows instead of a non-empty auth token.
inline constexpr std::string_view kRedacted = "REDACTED";

// The saved credentials: the whole content of the credentials file.
struct DefaultCredentials {
  std::string auth_token;
  std::string user_id;
  std::string organization_id;
};

// A setting that a command needs and that is not set: "<key> required for command, but not
// set". Inspect with err.As<MissingFlagError>().
class MissingFlagError final : public errors::ErrorNode {
 public:
  explicit MissingFlagError(std::string missing_flag) : missing_flag(std::move(missing_flag)) {}
  std::string Message() const override;
  const std::string missing_flag;
};
Error NewMissingFlagErr(std::string key);

// What a gRPC connection is opened with (conn.h). A DialOption changes it; DefaultDialOptions
// gives the program's own, in order.
struct DialConfig;
using DialOption = std::function<void(DialConfig&)>;
using Connection = std::shared_ptr<grpc::Channel>;

// How PrintConfig shows the auth token: masked for the user, as it is in a stored file.
enum class ConfigView { kDisplay, kStored };
// Where PrintConfig writes.
using Writer = std::function<Status(std::string_view)>;

// When the settings read the configuration file: while they are built, or when the entry
// point calls ReadConfigFile with what the command line names.
enum class ConfigFileRead { kNow, kLater };

class Settings {
 public:
  // Finds the home directory (HOME, else the account's home in the password database) and
  // builds the settings from it; without one, warns and goes on without credentials file
  // and without configuration-file search.
  static std::unique_ptr<Settings> NewSettings(base::io::Streams& streams,
                                               std::vector<DialOption> extra_dial_options = {},
                                               ConfigFileRead read = ConfigFileRead::kNow);
  // Builds the settings for the given home directory (empty: none is known).
  static std::unique_ptr<Settings> NewSettingsFromPath(
      base::io::Streams& streams, std::string home_dir,
      std::vector<DialOption> extra_dial_options = {}, ConfigFileRead read = ConfigFileRead::kNow);

  // Chooses and reads the configuration file, once: `named` when it is not empty (the
  // `config_file` flag of the command line), else the file that VEXLO_CONFIG_FILE names, else
  // the first vexlo.<type> that the search of the configuration directory finds. A
  // `config_file` key inside a file chooses nothing. Problems are warnings.
  void ReadConfigFile(std::string_view named = {});

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Registers the global flags on `flags` (the root's persistent flags) and binds each to
  // its key. The flag set must outlive the settings.
  void AddFlags(framework::FlagSet& flags);

  // ---- values; each reads the store at the moment of the call ----

  // The key's text and whether it is set (by the program, a given flag, a non-empty
  // environment variable or the configuration file; a flag's default alone does not count).
  std::pair<std::string, bool> GetString(std::string_view key) const;
  std::string GetConfigFile() const;
  // `parallel`; 0 or less fails with "parallel needs to be a positive number, but was set
  // to <n>".
  Result<int64_t> GetParallel() const;
  // `environment_id` when set, even when empty; else a missing-setting error.
  Result<std::string> GetEnvironmentID() const;
  // The saved user id; else "Missing user id - Run \"vexlo auth login\" to fix".
  Result<std::string> GetUserID() const;
  // The configured value (even empty), else the saved one, else the missing-setting error
  // with the log-in advice. Prints the override notice when a saved, non-empty value is
  // not the one used.
  Result<std::string> GetOrganizationID() const;
  Result<std::string> GetAuthToken() const;

  // The web-application address: `corumbel_frontend_address` without a leading "api.".
  std::string CorumbelFrontendAddr() const;
  std::string CorumbelAPIAddr() const;
  std::string GRPCIntakeAddr() const;
  std::string HTTPIntakeServerBase() const;
  bool IsInsecure() const;
  bool IsPlaintext() const;
  // "http" with `plaintext`, else "https".
  std::string GetScheme() const;
  // The configuration directory, <home>/.config/vexlo; empty when no home is known.
  std::string DefaultConfigPath() const;
  const std::string& HomeDir() const { return home_dir_; }
  const DefaultCredentials& SavedCredentials() const { return default_creds_; }
  const std::string& CredentialsFilePath() const { return default_creds_file_path_; }

  // ---- changes ----

  // Gives `asset_id` a value that outranks every other source for the rest of the run.
  void SetAssetID(std::string id);
  // Replace the saved auth token (or all three values) and rewrite the credentials file.
  Status SetDefaultAuthToken(std::string token);
  Status SetDefaultCredentials(DefaultCredentials creds);
  // Creates the configuration directory and hides <home>/.config.
  Status MakeDefaultConfigDir() const;
  // Writes the effective configuration in format `type` to `w`, through a temporary file
  // that is removed on every path.
  Status PrintConfig(const Writer& w, std::string_view type, ConfigView view) const;

  // ---- calls and connections ----

  // `ctx` with "authorization", "user-id" (when saved) and "organization-id" (when known)
  // added; fails, adding nothing, when there is no auth token.
  Result<base::context::CallContext> AuthContext(
      const base::context::CallContext& ctx = base::context::CallContext()) const;
  // The receive-size lift and the transport security chosen by `plaintext` and `insecure`.
  Result<std::vector<DialOption>> DefaultDialOptions() const;
  // A connection to `address` (host and port); does not wait for the server.
  Result<Connection> Conn(std::string_view address) const;
  Result<Connection> CorumbelConn() const;
  Result<Connection> GRPCIntakeConn() const;

 private:
  Settings(base::io::Streams& streams, std::string home_dir,
           std::vector<DialOption> extra_dial_options);

  void LoadCredentials();
  Status SaveCredentials() const;
  Result<std::string> ConfiguredOrSaved(std::string_view key, const std::string& saved,
                                        std::string_view notice) const;

  base::io::Streams* streams_;
  configfile::ConfigStore store_;
  DefaultCredentials default_creds_;
  std::string default_creds_file_path_;
  std::string home_dir_;
  std::vector<DialOption> extra_dial_options_;
};

// The number of logical processors this process may run on.
int64_t NumCPU();

}  // namespace vexlo::cli
