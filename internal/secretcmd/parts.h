// The steps of the secrets commands that decide from the flags alone, shared by the command files
// and their tests: the secret name check, the generic entries, and the external secrets' flag
// checks and edits.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/env.h"
#include "internal/command/resource_opts.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"

namespace vexa::printer {
class Printer;
}

namespace vexa::secretcmd {

// The argument check of get, delete and every create command: exactly one valid name.
Result<void> validateSecretNameArg(const cli::Args& args);

// The --literal and --from-file entries split at their first "=" into the two maps (a later
// entry of a key wins); every problem is gathered into one "Invalid entries in options" error.
Result<void> parseGenericEntries(const std::vector<std::string>& literals, const std::vector<std::string>& files,
                                 std::map<std::string, std::string>* stringData,
                                 std::map<std::string, std::string>* fileData);

// The whole content of a file: a failure to open it is reported with `openFormat`, a failure to
// read it with `readFormat` (each with the path and the cause).
Result<std::string> readWholeFile(const std::string& path, const char* openFormat, const char* readFormat);

// A read or delete command over the all-regions options: the pre-run resolves them and then
// runs `confirm` once, when given; the run step runs `step` in the chosen region, or in each
// region with --all-regions.
using RegionStep = std::function<Result<void>(command::allRegionsResourceOpts&, client::region::ConfiguredK8sClient&,
                                              printer::Printer&, const cli::Args&)>;
using ConfirmStep = std::function<Result<void>(command::allRegionsResourceOpts&, cli::Command&, const cli::Args&)>;
cli::Command inRegionsCommand(command::Env& env, cli::CommandSpec spec, RegionStep step, ConfirmStep confirm = {});

cli::Command createCommand(command::Env& env);
cli::Command externalSecretsCommand(command::Env& env);

// The provider flags of `secrets external create` and `update`. `check` runs the flag checks in
// their order (create mode adds the required ones); `build` makes the provider section of a new
// secret; `apply` edits a stored secret.
struct azureExternalSecretFlags {
  std::string keyVaultName, tenantID, clientID, cloudName;
  bool unsetCloudName = false;
  std::string objectName, objectType, objectAlias, objectVersion;
  uint32_t objectVersionHistory = 0;
  std::string objectEncoding, objectFormat;
  int objectFilePermission = -1;
  std::string removeObject;
  bool unsetObjectAlias = false, unsetObjectVersion = false, unsetObjectVersionHistory = false,
       unsetObjectEncoding = false, unsetObjectFormat = false, unsetObjectFilePermission = false;

  Result<void> check(bool create) const;
  kinds::v1alpha1::AzureKeyVault build() const;
  Result<void> apply(kinds::v1alpha1::ExternalSecretSpec& spec) const;
};

struct awsExternalSecretFlags {
  std::string objectName, objectType, objectAlias, objectVersion, objectVersionLabel;
  int objectFilePermission = -1;
  std::vector<std::string> objectJmesPathStr;
  std::vector<kinds::v1alpha1::JmesPathEntry> objectJmesPath;
  std::string removeObject;
  bool unsetObjectAlias = false, unsetObjectVersion = false, unsetObjectVersionLabel = false,
       unsetObjectFilePermission = false, unsetObjectJmesPath = false;

  // Also fills `objectJmesPath` from the flag's entries.
  Result<void> check(bool create);
  kinds::v1alpha1::AwsSecretsManager build() const;
  Result<void> apply(kinds::v1alpha1::ExternalSecretSpec& spec) const;
};

struct gcpExternalSecretFlags {
  std::string projectID, location, objectName, objectProjectID, objectLocation, objectPath, objectVersion;
  int objectFilePermission = -1;
  bool unsetLocation = false;
  std::string removeObject;
  bool unsetObjectProjectID = false, unsetObjectLocation = false, unsetObjectVersion = false,
       unsetObjectFilePermission = false;

  Result<void> check(bool create) const;
  kinds::v1alpha1::GcpSecretManager build() const;
  Result<void> apply(kinds::v1alpha1::ExternalSecretSpec& spec) const;
};

}  // namespace vexa::secretcmd
