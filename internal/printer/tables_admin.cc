// The column tables of the administration schema's lists: users, secrets, data-encryption keys
// and cached external sign-in details for the text output, and the region and host-name tables
// kept in the administrative registry.
#include <cctype>
#include <mutex>

#include "internal/names/names.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/admin/v1alpha/admin.pb.h"

namespace vexa::printer {

namespace tables_admin_detail {

namespace admin = pelmo::admin::v1alpha;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void RegisterAll() {
  registerTableFormatter<admin::User>()
      .col("ID", [](const admin::User& u) { return CellValue(u.name()); })
      .resourceName(names::Extractor(names::UserResourceName(), "userId"))
      .col("EMAIL", [](const admin::User& u) { return CellValue(u.email()); })
      .col("NAME", [](const admin::User& u) { return CellValue(u.full_name()); })
      .truncateAt(30);

  registerTableFormatter<admin::Secret>()
      .col("NAME", [](const admin::Secret& s) { return CellValue(s.name()); })
      .col("PARENT", [](const admin::Secret& s) { return CellValue(s.parent_id()); })
      .col("DEK", [](const admin::Secret& s) { return CellValue(s.dek_id()); })
      .col("KEK", [](const admin::Secret& s) { return CellValue(s.kek_id()); })
      .col("STATUS", [](const admin::Secret& s) { return CellValue(s.status()); });

  registerTableFormatter<admin::DataEncryptionKey>()
      .col("KEY ID", [](const admin::DataEncryptionKey& k) { return CellValue(k.key_id()); })
      .col("ALGORITHM", [](const admin::DataEncryptionKey& k) { return CellValue(k.algorithm()); })
      .col("KEK", [](const admin::DataEncryptionKey& k) { return CellValue(k.kek_id()); });

  registerTableFormatter<admin::CachedExternalAuthDetails>()
      .col("USER", [](const admin::CachedExternalAuthDetails& d) { return CellValue(d.user_name()); })
      .resourceName(names::Extractor(names::UserResourceName(), "userId"))
      .col("DOMAIN", [](const admin::CachedExternalAuthDetails& d) {
        return CellValue(d.authentication_domain_name());
      })
      .col("SUBJECT", [](const admin::CachedExternalAuthDetails& d) { return CellValue(d.subject()); });

  registerTableFormatter<admin::Region>(adminTextFormatters())
      .col("REGION", [](const admin::Region& r) { return CellValue(r.name()); })
      .col("PROVIDER", [](const admin::Region& r) { return CellValue(r.provider()); })
      .col("CLOUD", [](const admin::Region& r) { return CellValue(r.data_center()); })
      .col("CONTAINER_REGISTRY", [](const admin::Region& r) { return CellValue(r.container_registry()); })
      .col("ENDPOINT", [](const admin::Region& r) { return CellValue(r.endpoint()); })
      .col("USES",
           [](const admin::Region& r) {
             std::vector<std::string> uses;
             for (int u : r.region_uses()) {
               // A use this program does not know shows as its number.
               const std::string& name = admin::Region::RegionType_Name(u);
               uses.push_back(name.empty() ? std::to_string(u) : Lower(name));
             }
             return CellValue(std::move(uses));
           })
      .commaSeparatedString();

  registerTableFormatter<admin::Hostname>(adminTextFormatters())
      .col("HOSTNAME", [](const admin::Hostname& h) { return CellValue(h.name()); })
      .col("GENERATED", [](const admin::Hostname& h) { return CellValue(h.is_generated()); })
      .col("GLOBAL", [](const admin::Hostname& h) { return CellValue(h.global()); })
      .col("SKIP CERT", [](const admin::Hostname& h) { return CellValue(h.skip_provision_cert()); });
}

}  // namespace tables_admin_detail

void RegisterAdminTables() {
  static std::once_flag once;
  std::call_once(once, tables_admin_detail::RegisterAll);
}

}  // namespace vexa::printer
