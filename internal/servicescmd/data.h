// The data of a service on the platform: its export to object storage and its import back, which
// run as data tasks, and the commands that list, show, follow and cancel those tasks.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "internal/command/resource_opts.h"

namespace pelmo::datamanagement::v1alpha {
class DataManagementClient;
class ExportRequest;
class ExportStore;
class ImportRequest;
class TaskProgress;
}  // namespace pelmo::datamanagement::v1alpha

namespace vexa::servicescmd {

// A byte size such as "1GB", "1 GiB" or "512kb"; SI units count in thousands, IEC units (with
// "i") in 1024s. A size that does not fit 64 bits is refused.
Result<uint64_t> parseBytes(std::string_view text);

// The id of a task: the sixth "/"-separated part of its name, or the whole name when it has
// fewer parts.
std::string dataTaskID(std::string_view name);

// The status word of a task ("RUNNING"); a number the schema does not know, in decimal.
std::string dataTaskStatusWord(int status);

// Writes the progress of a task as it arrives. On a terminal each message rewrites one line in
// place, with the spinner; elsewhere (a file, a pipe) each message is a line of its own, so the
// record reads well afterwards.
class TaskProgressWriter {
 public:
  TaskProgressWriter(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void Progress(const pelmo::datamanagement::v1alpha::TaskProgress& p);
  // Ends the display once the task or its stream has ended.
  void Finish();

 private:
  std::ostream& out_;
  bool terminal_;
  int spinner_ = 0;
};

// Whether the command's progress lines go to a terminal, where they are rewritten in place
// rather than written one under the other.
bool progressOnTerminal(const cli::Command& c);

// Follows the task `name` until it ends, writing its progress to `out`. A stream error other
// than its normal end is returned; a task that ends in ERROR fails after its last line, so that
// a script does not read a failed copy as a successful one.
Result<void> serviceDataDoWatchTask(const pelmo::datamanagement::v1alpha::DataManagementClient& client,
                                    const std::string& name, std::ostream& out, bool terminal);

// The region options of the data commands.
struct serviceDataOpts : command::multiRegionResourceOpts {
  using multiRegionResourceOpts::multiRegionResourceOpts;
  Result<void> validate();
};

// The storage target and transfer settings shared by export and import.
struct serviceDataOperationOpts : serviceDataOpts {
  using serviceDataOpts::serviceDataOpts;
  std::string format;
  std::string compression;
  std::string gcsSecret;
  std::string gcsSecretKey;
  std::string gcsBucket;
  std::string gcsObjectPrefix;
  bool gcsWorkloadIdentity = false;
  std::string gcsAudience;
  std::string gcsImpersonateServiceAccount;
  std::string s3Secret;
  std::string s3AccessKey;
  std::string s3SecretKey;
  std::string s3SessionKey;
  std::string s3Bucket;
  std::string s3ObjectPrefix;
  std::string s3Region;
  bool s3WorkloadIdentity = false;
  std::string s3RoleArn;
  std::string s3Audience;
  std::string absSecret;
  std::string absContainer;
  std::string absObjectPrefix;
  std::string absEndpointURL;
  std::string absTenantIDKey;
  std::string absClientIDKey;
  std::string absClientSecretKey;
  bool absWorkloadIdentity = false;
  std::string absTenantID;
  std::string absClientID;
  std::string absAudience;
  bool platformManaged = false;
  std::string platformManagedObjectPrefix;
  bool async = false;

  void addOptions(cli::FlagSet& flags);
  // The checks of the options themselves, after the region options are resolved.
  Result<void> checkOptions() const;
  // The storage target sent to the platform.
  void exportStore(pelmo::datamanagement::v1alpha::ExportStore* store) const;
};

struct serviceDataExportOpts : serviceDataOperationOpts {
  using serviceDataOperationOpts::serviceDataOperationOpts;
  bool includeEventSourcedEntities = false;
  bool includeEventSourcedEntitySnapshots = true;
  std::vector<std::string> eventSourcedEntityTypes;
  bool includeValueEntities = false;
  std::vector<std::string> valueEntityTypes;
  std::string splitObjectsAtStr;
  uint64_t splitObjectsAtBytes = 0;

  // checkOptions, then what is exported and the split size (which it stores).
  Result<void> checkExport();
  void request(const std::string& service, pelmo::datamanagement::v1alpha::ExportRequest* req) const;
};

struct serviceDataImportOpts : serviceDataOperationOpts {
  using serviceDataOperationOpts::serviceDataOperationOpts;
  bool includeEventSourcedEntities = false;
  bool includeEventSourcedEntitySnapshots = true;
  std::vector<std::string> eventSourcedEntityObjects;
  std::vector<std::string> eventSourcedEntitySnapshotObjects;
  bool includeValueEntities = false;
  std::vector<std::string> valueEntityObjects;
  bool truncate = false;

  Result<void> checkImport() const;
  void request(const std::string& service, pelmo::datamanagement::v1alpha::ImportRequest* req) const;
};

}  // namespace vexa::servicescmd
