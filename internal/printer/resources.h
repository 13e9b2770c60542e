// The resource printers: the row records commands fill for their tables, the column tables of
// every resource list, the organisation views, and the small text helpers they share.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/template/value.h"
#include "operators/deployment/api/pelmo/v1alpha1/route.h"
#include "operators/deployment/api/pelmo/v1alpha1/secrets.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"

namespace pelmo::projects::v1 {
class Hostname;
class Region;
}  // namespace pelmo::projects::v1

namespace vexa::printer {

class TextPrinter;

// "%s=%s" pairs sorted by key, joined by ", "; empty for an empty map.
std::string formatClaimMappings(const std::map<std::string, std::string>& mappings);

// How a role binding's principal is shown: a user with name and e-mail, a group, a workload
// identity or a service under the organisation's (project's) friendly name where one is known.
std::string formatRoleBindingPrincipal(std::string_view principal, std::string_view principalFriendlyName,
                                       std::string_view userFullName, std::string_view userEmail);

// One scope of an organisation's configuration with its data protections.
struct PrintableOrganizationConfig {
  static constexpr std::string_view kTypeName = "printer.PrintableOrganizationConfig";
  std::string Region;
  std::string Project;
  std::string ProjectFriendlyName;
  std::string Service;
  std::optional<bool> WriteProtectionEnabled;
  std::optional<bool> ReadProtectionEnabled;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// A store cluster a project may be pinned to.
struct PrintableStore {
  static constexpr std::string_view kTypeName = "printer.PrintableStore";
  std::string Store;
  std::vector<std::string> Regions;
  bool PinnableInAll = false;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// One entry of an accelerator allocation.
struct AllocationEntry {
  static constexpr std::string_view kTypeName = "printer.AllocationEntry";
  std::string Allocation;
  std::string Entry;
  std::string Pool;
  int64_t Devices = 0;
  int64_t Bound = 0;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// An instance type a project may use, and whether it is the default.
struct PrintableInstanceType {
  static constexpr std::string_view kTypeName = "printer.PrintableInstanceType";
  std::string InstanceType;
  bool Default = false;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// One region available to the user, with the organisation that offers it.
struct RegionInfo {
  static constexpr std::string_view kTypeName = "printer.RegionInfo";
  std::string Provider;
  std::string DataCenter;
  std::string Name;
  std::string OrgID;
  std::string OrgName;
  std::string ContainerRegistryHost;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// One fully qualified host name of a project's hostname: one per region, or one global row.
struct PrintableHostname {
  static constexpr std::string_view kTypeName = "printer.PrintableHostname";
  std::string FQHN;
  std::shared_ptr<const pelmo::projects::v1::Hostname> Hostname;
  std::string Region;
  std::string IngressCnameAddress;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// A project region, as the workload-identity listing shows it. Its JSON and template members
// are the region's own.
struct RegionWorkloadIdentity {
  static constexpr std::string_view kTypeName = "printer.RegionWorkloadIdentity";
  std::shared_ptr<const pelmo::projects::v1::Region> Region;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// One JWT algorithm name, as the algorithm listings print it: a one-column table, a JSON text.
struct JwtAlgorithmName {
  static constexpr std::string_view kTypeName = "printer.JwtAlgorithm";
  std::string Name;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// One container-registry credential of a project: the secret it names and what its
// credentials document says. The secret is carried without its data, so nothing secret is
// printed.
struct DockerCredential {
  static constexpr std::string_view kTypeName = "printer.DockerCredential";
  std::string SecretName;
  // Absent when no secret of that name exists.
  std::optional<kinds::v1alpha1::PelmoSecret> Secret;
  std::string SecretStatus;
  std::string Server;
  std::string Username;
  std::string Email;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// The state of one container of a service instance: at most one of waiting, running and
// terminated.
struct ContainerState {
  struct Reasoned {
    std::string reason;
    std::string message;
  };
  std::optional<Reasoned> waiting;
  std::optional<UnixTime> runningStartedAt;  // set when running
  std::optional<Reasoned> terminated;
};

// One instance of a service: when it was deployed and what its container does.
struct ServiceState {
  static constexpr std::string_view kTypeName = "printer.ServiceState";
  std::optional<UnixTime> Deployed;
  std::optional<printer::ContainerState> ContainerState;
  std::string InstanceID;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// A service with its runtime, routes and instances, as `services get` shows it.
struct ServiceDetails {
  static constexpr std::string_view kTypeName = "printer.ServiceDetails";
  kinds::v1alpha1::PelmoService Service;
  std::string RuntimeName;
  std::string RuntimeVersion;
  std::string SdkVersion;
  std::string JvmVersion;
  std::vector<kinds::v1alpha1::PelmoRoute> Routes;
  std::vector<ServiceState> State;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// The API machinery's short form of a duration ("119s", "2m10s", "3h", "2d2h", "2y70d").
std::string HumanDuration(std::chrono::seconds d);

// Registers the column tables and views of the resource printers. Safe to call more than once;
// RegisterViews calls it.
void RegisterResourcePrinters();
// The text views of organisations and their lists; part of RegisterResourcePrinters.
void RegisterOrganizationViews();
// The column tables of the resource kinds' lists; part of RegisterResourcePrinters.
void RegisterKindTables();
// The text views of a project's observability and network policy; part of
// RegisterResourcePrinters.
void RegisterSettingsViews();
// The text views of a project's role bindings and invitations; part of RegisterResourcePrinters.
void RegisterProjectAccessViews();
// The text views of a service and its instances; part of RegisterResourcePrinters.
void RegisterServiceViews();
// The text views of routes, secrets, service configurations, stores, brokers, object storage and
// data tasks; part of RegisterResourcePrinters.
void RegisterResourceViews();
// The sync block of a resource kept across regions: nothing for a global resource that reports
// no sync and names no updater.
void printSyncStatus(const TextPrinter& tp, const kinds::multiregionv1::SyncableResource& r);

}  // namespace vexa::printer
