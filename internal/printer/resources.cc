// The records the resource tables print, the helpers the organisation views share, and the
// registration of the column tables of the resource lists.
#include "internal/printer/resources.h"

#include <algorithm>
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/names/names.h"
#include "internal/printer/formatting.h"
#include "internal/printer/records.h"
#include "internal/printer/registry.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "api/json_forms.h"
#include "api/template_value.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::printer {

namespace resources_detail {

namespace orgs = pelmo::organizations::v1;

tmpl::Value OptionalBool(const std::optional<bool>& b) {
  return b ? tmpl::Value::Bool(*b) : tmpl::Value::NilOf("*bool");
}

std::string Protection(const std::optional<bool>& b) {
  if (!b) return "-";
  return *b ? "true" : "false";
}

std::string Scope(const PrintableOrganizationConfig& c) {
  std::vector<std::string> parts;
  if (!c.Region.empty()) parts.push_back(Sprintf("region:%s", c.Region));
  if (!c.Project.empty()) {
    std::string project =
        c.ProjectFriendlyName.empty() ? c.Project : Sprintf("%s (%s)", c.ProjectFriendlyName, c.Project);
    parts.push_back(Sprintf("project:%s", project));
  }
  if (!c.Service.empty()) parts.push_back(Sprintf("service:%s", c.Service));
  if (parts.empty()) return "(org-wide)";
  return text::Join(parts, ",");
}

// The cloud of a region's workload identity and its OIDC issuer; empty without one.
std::pair<std::string, std::string> WorkloadIdentityCloud(const pelmo::projects::v1::Region& r) {
  const auto& w = r.workload_identity();
  if (w.has_aws()) return {"AWS", w.aws().oidc_issuer()};
  if (w.has_gcp()) return {"GCP", w.gcp().oidc_issuer()};
  if (w.has_azure()) return {"Azure", w.azure().oidc_issuer()};
  return {};
}

// A message inside a printer record, in the general JSON form; null when absent.
void WriteMessage(json::Writer& w, const google::protobuf::Message* m) {
  if (m == nullptr) {
    w.Null();
    return;
  }
  Result<std::string> text = api::GeneralJson(*m, api::JsonLayout::kCompact);
  if (!text.ok()) {
    w.SetError(text.error());
    return;
  }
  w.Raw(text.value());
}

std::map<std::string, std::string> ClaimMappings(const orgs::WorkloadIdentityProvider& p) {
  if (!p.has_oauth()) return {};
  return {p.oauth().claim_mappings().begin(), p.oauth().claim_mappings().end()};
}

namespace projects = pelmo::projects::v1;

// The verbose view of one project.
Result<void> ProjectInfoView(const TextPrinter& tp, const Output& v) {
  const auto& p = static_cast<const projects::Project&>(v.message());
  tp.Write("Project Info\n\n");
  std::vector<std::string> realms;
  for (const auto& r : p.regions()) realms.push_back(names::ProjectRealm(r.name()).Realm());
  TabWriter tw = tp.newTabWriter();
  (void)tw.Printf("Id:\t%s\t\n", nameSegment(p.name(), 1));
  (void)tw.Printf("Name:\t%s\t\n", truncateText(p.friendly_name(), 60));
  (void)tw.Printf("Description:\t%s\t\n", truncateText(p.description(), 60));
  (void)tw.Printf("Owner:\t%s\t\n", p.owner().friendly_name());
  (void)tw.Printf("Region:\t%s\t\n", text::Join(realms, ","));
  return tw.Flush();
}

// The contact of a billing account, as older services still send it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void RegisterBillingContactTable() {
  using Contact = pelmo::billing::v1alpha::BillingContact;
  registerTableFormatter<Contact>()
      .col("NAME", [](const Contact& c) -> Result<CellValue> { return CellValue(c.name()); })
      .truncateAt(30)
      .col("EMAIL", [](const Contact& c) -> Result<CellValue> { return CellValue(c.email()); })
      .col("PHONE", [](const Contact& c) -> Result<CellValue> { return CellValue(c.phone()); })
      .col("ADDRESS", [](const Contact& c) -> Result<CellValue> { return CellValue(c.address()); })
      .truncateAt(50);
}
#pragma GCC diagnostic pop

void RegisterAll() {
  // Named by the project commands without columns: the current project marked, then the id,
  // the friendly name, the owner and the regions.
  registerTableFormatter<projects::Project>()
      .col("  ", [](const projects::Project& p) -> Result<CellValue> { return CellValue(p.name()); })
      .isFixed()
      .withFormatter([](const CellValue& v, const TextPrinter& tp) -> Result<std::string> {
        const auto* name = std::get_if<std::string>(&v.data());
        bool current = name != nullptr && !tp.currentProject().empty() && nameSegment(*name, 1) == tp.currentProject();
        return std::string(current ? "* " : "  ");
      })
      .col("ID", [](const projects::Project& p) -> Result<CellValue> { return CellValue(p.name()); })
      .resourceName(names::Extractor(names::ProjectResourceName(), "projectId"))
      .col("NAME", [](const projects::Project& p) -> Result<CellValue> { return CellValue(p.friendly_name()); })
      .truncateAt(50)
      .col("OWNER", [](const projects::Project& p) -> Result<CellValue> {
        return CellValue(p.owner().friendly_name());
      })
      .col("REGIONS", [](const projects::Project& p) -> Result<CellValue> {
        std::vector<std::string> realms;
        for (const auto& r : p.regions()) realms.push_back(names::ProjectRealm(r.name()).Realm());
        return CellValue(std::move(realms));
      })
      .commaSeparatedString();
  registerTextView(MessageKey<projects::Project>(), [](const TextPrinter& tp, const Output& v) {
    std::vector<const google::protobuf::Message*> one{&v.message()};
    return printText(tp, Output::MessageList(std::move(one), MessageName<projects::Project>()));
  });
  registerVerboseTextView(MessageKey<projects::Project>(), ProjectInfoView);

  registerTableFormatter<orgs::OrganizationAndRoles>()
      .sortBy([](const orgs::OrganizationAndRoles& a, const orgs::OrganizationAndRoles& b) {
        return a.organization().friendly_name() < b.organization().friendly_name();
      })
      .col("NAME", [](const orgs::OrganizationAndRoles& o) -> Result<CellValue> {
        return CellValue(o.organization().friendly_name());
      })
      .col("ID", [](const orgs::OrganizationAndRoles& o) -> Result<CellValue> {
        return CellValue(o.organization().name());
      })
      .resourceName(names::Extractor(names::OrganizationResourceName(), "organizationId"))
      .col("ROLES", [](const orgs::OrganizationAndRoles& o) -> Result<CellValue> {
        return CellValue(std::vector<std::string>(o.role().begin(), o.role().end()));
      })
      .commaSeparatedString()
      .col("ENFORCE MFA", [](const orgs::OrganizationAndRoles& o) -> Result<CellValue> {
        if (!o.organization().has_security_settings()) return CellValue();
        return CellValue(o.organization().security_settings().enforce_mfa());
      })
      .asBool()
      .col("BILLING ID", [](const orgs::OrganizationAndRoles& o) -> Result<CellValue> {
        return CellValue(o.organization().billing_identifier().payload());
      });

  registerTableFormatter<orgs::WorkloadIdentityProvider>()
      .col("ID", [](const orgs::WorkloadIdentityProvider& p) -> Result<CellValue> {
        return CellValue(names::OrganizationIdentityProvider(p.name()).ID());
      })
      .col("ISSUER", [](const orgs::WorkloadIdentityProvider& p) -> Result<CellValue> {
        return CellValue(p.oauth().issuer());
      })
      .col("SUBJECT CLAIM", [](const orgs::WorkloadIdentityProvider& p) -> Result<CellValue> {
        return CellValue(p.oauth().subject_claim());
      })
      .col("CLAIMS", [](const orgs::WorkloadIdentityProvider& p) -> Result<CellValue> {
        return CellValue(formatClaimMappings(ClaimMappings(p)));
      });

  registerTableFormatter<orgs::AcceleratorPool>()
      .col("REGION", [](const orgs::AcceleratorPool& p) -> Result<CellValue> { return CellValue(p.region()); })
      .col("NAME", [](const orgs::AcceleratorPool& p) -> Result<CellValue> { return CellValue(p.name()); })
      .col("PRODUCT", [](const orgs::AcceleratorPool& p) -> Result<CellValue> {
        return CellValue(p.product_name());
      })
      .col("MEMORY/DEVICE", [](const orgs::AcceleratorPool& p) -> Result<CellValue> {
        return CellValue(p.memory());
      })
      .col("MIG PROFILE", [](const orgs::AcceleratorPool& p) -> Result<CellValue> {
        return p.mig_profile().empty() ? CellValue("-") : CellValue(p.mig_profile());
      });

  registerTableFormatter<PrintableOrganizationConfig>()
      .col("SCOPE", [](const PrintableOrganizationConfig& c) -> Result<CellValue> { return CellValue(Scope(c)); })
      .col("DATA WRITE PROTECTION", [](const PrintableOrganizationConfig& c) -> Result<CellValue> {
        return CellValue(Protection(c.WriteProtectionEnabled));
      })
      .col("DATA READ PROTECTION", [](const PrintableOrganizationConfig& c) -> Result<CellValue> {
        return CellValue(Protection(c.ReadProtectionEnabled));
      });

  registerTableFormatter<PrintableStore>()
      .col("STORE", [](const PrintableStore& s) -> Result<CellValue> { return CellValue(s.Store); })
      .col("REGIONS", [](const PrintableStore& s) -> Result<CellValue> {
        return CellValue(text::Join(s.Regions, ", "));
      })
      .col("ALL REGIONS", [](const PrintableStore& s) -> Result<CellValue> { return CellValue(s.PinnableInAll); })
      .asBool();

  registerTableFormatter<AllocationEntry>()
      .col("ENTRY", [](const AllocationEntry& e) -> Result<CellValue> { return CellValue(e.Entry); })
      .col("POOL", [](const AllocationEntry& e) -> Result<CellValue> { return CellValue(e.Pool); })
      .col("DEVICES", [](const AllocationEntry& e) -> Result<CellValue> { return CellValue(e.Devices); })
      .col("BOUND", [](const AllocationEntry& e) -> Result<CellValue> { return CellValue(e.Bound); });

  registerTableFormatter<RegionInfo>()
      .col("PROVIDER", [](const RegionInfo& r) -> Result<CellValue> { return CellValue(r.Provider); })
      .col("CLOUD", [](const RegionInfo& r) -> Result<CellValue> { return CellValue(r.DataCenter); })
      .col("REGION", [](const RegionInfo& r) -> Result<CellValue> { return CellValue(r.Name); })
      .col("ORGANIZATION", [](const RegionInfo& r) -> Result<CellValue> { return CellValue(r.OrgName); })
      .col("ORGANIZATION_ID", [](const RegionInfo& r) -> Result<CellValue> { return CellValue(r.OrgID); })
      .col("VEXA CONTAINER REGISTRY", [](const RegionInfo& r) -> Result<CellValue> {
        return CellValue(r.ContainerRegistryHost);
      });

  // Named by the project commands without columns: the region's short name, then which one is
  // the primary.
  registerTableFormatter<projects::Region>()
      .col("REGION", [](const projects::Region& r) -> Result<CellValue> { return CellValue(r.name()); })
      .resourceName(names::Extractor(names::ProjectRealmResourceName(), "realm"))
      .col("PRIMARY", [](const projects::Region& r) -> Result<CellValue> { return CellValue(r.primary()); });

  // The host name as the user reaches it, where it is served and the address a custom name's
  // CNAME record must point at.
  registerTableFormatter<PrintableHostname>()
      .col("HOSTNAME", [](const PrintableHostname& h) -> Result<CellValue> { return CellValue(h.FQHN); })
      .col("REGION", [](const PrintableHostname& h) -> Result<CellValue> { return CellValue(h.Region); })
      .col("CNAME", [](const PrintableHostname& h) -> Result<CellValue> {
        return CellValue(h.IngressCnameAddress);
      });
  registerTextView(std::string(PrintableHostname::kTypeName), [](const TextPrinter& tp, const Output& v) {
    std::vector<PrintableHostname> one{*v.record<PrintableHostname>()};
    return printText(tp, Output::Records(one));
  });

  // The region, the cloud whose workload identity it offers, and the issuer to trust.
  registerTableFormatter<RegionWorkloadIdentity>()
      .col("REGION", [](const RegionWorkloadIdentity& r) -> Result<CellValue> {
        if (!r.Region) return CellValue();
        return CellValue(r.Region->name());
      })
      .resourceName(names::Extractor(names::ProjectRealmResourceName(), "realm"))
      .col("CLOUD", [](const RegionWorkloadIdentity& r) -> Result<CellValue> {
        if (!r.Region) return CellValue();
        return CellValue(WorkloadIdentityCloud(*r.Region).first);
      })
      .col("OIDC ISSUER", [](const RegionWorkloadIdentity& r) -> Result<CellValue> {
        if (!r.Region) return CellValue();
        return CellValue(WorkloadIdentityCloud(*r.Region).second);
      });

  // The users a command lists: id, e-mail and name.
  registerTableFormatter<pelmo::users::v1::User>()
      .col("ID", [](const pelmo::users::v1::User& u) -> Result<CellValue> { return CellValue(u.name()); })
      .resourceName(names::Extractor(names::UserResourceName(), "userId"))
      .col("EMAIL", [](const pelmo::users::v1::User& u) -> Result<CellValue> { return CellValue(u.email()); })
      .col("NAME", [](const pelmo::users::v1::User& u) -> Result<CellValue> { return CellValue(u.fullname()); })
      .truncateAt(30);

  // An organisation's billing identifiers: the identifier, then its kind of billing.
  namespace billing = pelmo::billing::v1alpha;
  registerTableFormatter<billing::BillingIdentifier>()
      .col("ID", [](const billing::BillingIdentifier& b) -> Result<CellValue> { return CellValue(b.payload()); })
      .col("TYPE", [](const billing::BillingIdentifier& b) -> Result<CellValue> {
        return CellValue::OtherText(billing::BillingIdentifierType_Name(b.type()));
      });
  RegisterBillingContactTable();

  // Named by the project commands without columns: the type, then whether it is the default.
  registerTableFormatter<PrintableInstanceType>()
      .col("INSTANCE TYPE", [](const PrintableInstanceType& t) -> Result<CellValue> {
        return CellValue(t.InstanceType);
      })
      .col("DEFAULT", [](const PrintableInstanceType& t) -> Result<CellValue> { return CellValue(t.Default); })
      .asBool();
}

}  // namespace resources_detail

std::string formatClaimMappings(const std::map<std::string, std::string>& mappings) {
  std::vector<std::string> pairs;
  for (const auto& [k, v] : mappings) pairs.push_back(Sprintf("%s=%s", k, v));  // the map is sorted
  return text::Join(pairs, ", ");
}

std::string formatRoleBindingPrincipal(std::string_view principal, std::string_view principalFriendlyName,
                                       std::string_view userFullName, std::string_view userEmail) {
  if (principal.starts_with("users/")) return Sprintf("%s <%s>", userFullName, userEmail);
  std::vector<std::string> p = text::Split(principal, "/");
  auto owner = [&](const std::string& id) {
    return principalFriendlyName.empty() ? id : std::string(principalFriendlyName);
  };
  if (p.size() == 4 && p[0] == "organizations" && p[2] == "groups") {
    return Sprintf("%s/%s", owner(p[1]), p[3]);
  }
  if (p.size() == 6 && p[0] == "organizations" && p[2] == "identityproviders" && p[4] == "subject") {
    return Sprintf("%s/identityproviders/%s/subject/%s", owner(p[1]), p[3], names::PathUnescapeOrSelf(p[5]));
  }
  if (p.size() == 7 && p[0] == "organizations" && p[2] == "identityproviders" && p[4] == "claims") {
    return Sprintf("%s/identityproviders/%s/claims/%s=%s", owner(p[1]), p[3], names::PathUnescapeOrSelf(p[5]),
                   names::PathUnescapeOrSelf(p[6]));
  }
  if (p.size() == 6 && p[2] == "projects" && p[4] == "services") {
    if (p[0] == "regions") return Sprintf("%s/services/%s (region %s)", owner(p[3]), p[5], p[1]);
    if (p[0] == "regiongroups") return Sprintf("%s/services/%s (region group %s)", owner(p[3]), p[5], p[1]);
  }
  return std::string(principal);
}

void PrintableOrganizationConfig::WriteJson(json::Writer& w) const {
  w.BeginObject();
  if (!Region.empty()) w.Key("region").String(Region);
  if (!Project.empty()) w.Key("project").String(Project);
  if (!ProjectFriendlyName.empty()) w.Key("projectFriendlyName").String(ProjectFriendlyName);
  if (!Service.empty()) w.Key("service").String(Service);
  if (WriteProtectionEnabled) w.Key("writeProtectionEnabled").Bool(*WriteProtectionEnabled);
  if (ReadProtectionEnabled) w.Key("readProtectionEnabled").Bool(*ReadProtectionEnabled);
  w.EndObject();
}

tmpl::Value PrintableOrganizationConfig::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"Region", tmpl::Value::String(Region)},
                                  {"Project", tmpl::Value::String(Project)},
                                  {"ProjectFriendlyName", tmpl::Value::String(ProjectFriendlyName)},
                                  {"Service", tmpl::Value::String(Service)},
                                  {"WriteProtectionEnabled", resources_detail::OptionalBool(WriteProtectionEnabled)},
                                  {"ReadProtectionEnabled", resources_detail::OptionalBool(ReadProtectionEnabled)}});
}

void PrintableStore::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("store").String(Store).Key("regions").BeginArray();
  for (const auto& r : Regions) w.String(r);
  w.EndArray().Key("pinnableInAll").Bool(PinnableInAll).EndObject();
}

tmpl::Value PrintableStore::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Store", tmpl::Value::String(Store)},
                                                          {"Regions", StringListValue(Regions)},
                                                          {"PinnableInAll", tmpl::Value::Bool(PinnableInAll)}});
}

void AllocationEntry::WriteJson(json::Writer& w) const {
  w.BeginObject()
      .Key("allocation").String(Allocation)
      .Key("entry").String(Entry)
      .Key("pool").String(Pool)
      .Key("devices").Int(Devices)
      .Key("bound").Int(Bound)
      .EndObject();
}

tmpl::Value AllocationEntry::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Allocation", tmpl::Value::String(Allocation)},
                                                          {"Entry", tmpl::Value::String(Entry)},
                                                          {"Pool", tmpl::Value::String(Pool)},
                                                          {"Devices", tmpl::Value::Int(Devices)},
                                                          {"Bound", tmpl::Value::Int(Bound)}});
}

void PrintableInstanceType::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("instanceType").String(InstanceType).Key("default").Bool(Default).EndObject();
}

tmpl::Value PrintableInstanceType::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"InstanceType", tmpl::Value::String(InstanceType)},
                                                          {"Default", tmpl::Value::Bool(Default)}});
}

void RegionInfo::WriteJson(json::Writer& w) const {
  w.BeginObject()
      .Key("Provider").String(Provider)
      .Key("DataCenter").String(DataCenter)
      .Key("Name").String(Name)
      .Key("OrgID").String(OrgID)
      .Key("OrgName").String(OrgName)
      .Key("ContainerRegistryHost").String(ContainerRegistryHost)
      .EndObject();
}

tmpl::Value RegionInfo::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"Provider", tmpl::Value::String(Provider)},
                                  {"DataCenter", tmpl::Value::String(DataCenter)},
                                  {"Name", tmpl::Value::String(Name)},
                                  {"OrgID", tmpl::Value::String(OrgID)},
                                  {"OrgName", tmpl::Value::String(OrgName)},
                                  {"ContainerRegistryHost", tmpl::Value::String(ContainerRegistryHost)}});
}

void PrintableHostname::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("FQHN").String(FQHN).Key("Hostname");
  resources_detail::WriteMessage(w, Hostname.get());
  w.Key("Region").String(Region).Key("IngressCnameAddress").String(IngressCnameAddress).EndObject();
}

tmpl::Value PrintableHostname::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"FQHN", tmpl::Value::String(FQHN)},
                                  {"Hostname", Hostname ? api::MessageValue(*Hostname)
                                                        : tmpl::Value::NilOf("*projects.Hostname")},
                                  {"Region", tmpl::Value::String(Region)},
                                  {"IngressCnameAddress", tmpl::Value::String(IngressCnameAddress)}});
}

void RegionWorkloadIdentity::WriteJson(json::Writer& w) const {
  // The region's members stand in the record itself.
  if (!Region) {
    w.BeginObject().EndObject();
    return;
  }
  resources_detail::WriteMessage(w, Region.get());
}

tmpl::Value RegionWorkloadIdentity::TemplateValue() const {
  if (!Region) return tmpl::Value::NilOf("*projects.Region");
  return api::MessageValue(*Region);
}

void JwtAlgorithmName::WriteJson(json::Writer& w) const { w.String(Name); }

tmpl::Value JwtAlgorithmName::TemplateValue() const { return tmpl::Value::String(Name); }

void DockerCredential::WriteJson(json::Writer& w) const {
  w.BeginObject().Key("secretName").String(SecretName);
  if (Secret) {
    w.Key("secret");
    kinds::multiregionv1::WriteJSON(w, *Secret);
  }
  w.Key("secretStatus").String(SecretStatus);
  if (!Server.empty()) w.Key("server").String(Server);
  if (!Username.empty()) w.Key("username").String(Username);
  if (!Email.empty()) w.Key("email").String(Email);
  w.EndObject();
}

tmpl::Value DockerCredential::TemplateValue() const {
  return tmpl::Value::MakeRecord(
      std::string(kTypeName),
      {{"SecretName", tmpl::Value::String(SecretName)},
       {"Secret", Secret ? RecordTraits<kinds::v1alpha1::PelmoSecret>::TemplateValue(*Secret)
                         : tmpl::Value::NilOf("*v1alpha1.PelmoSecret")},
       {"SecretStatus", tmpl::Value::String(SecretStatus)},
       {"Server", tmpl::Value::String(Server)},
       {"Username", tmpl::Value::String(Username)},
       {"Email", tmpl::Value::String(Email)}});
}

void RegisterResourcePrinters() {
  static std::once_flag once;
  std::call_once(once, [] {
    resources_detail::RegisterAll();
    RegisterOrganizationViews();
    RegisterKindTables();
    RegisterSettingsViews();
    RegisterProjectAccessViews();
    RegisterResourceViews();
    RegisterServiceViews();
    RegisterRegistryViews();
  });
}

}  // namespace vexa::printer
