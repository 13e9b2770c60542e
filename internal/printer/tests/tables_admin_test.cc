// The administration tables: the region table's columns and uses, the user table's names and
// cut, and the host-name table kept in the administrative registry.
#include <gtest/gtest.h>

#include "internal/printer/output.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/admin/v1alpha/admin.pb.h"

namespace vexa::printer {
namespace tables_admin_tests {
namespace {

namespace admin = pelmo::admin::v1alpha;

TextPrinter Into(std::string* out) {
  return TextPrinter("", [out](std::string_view s) { *out += s; });
}

// The table of `registry` for lists of M, written over `rows`.
template <class M>
std::string Table(TextFormatterRegistry& registry, const std::vector<M>& rows) {
  RegisterAdminTables();
  auto it = registry.find("[]*" + M::descriptor()->full_name());
  EXPECT_NE(it, registry.end());
  if (it == registry.end()) return "";
  std::string out;
  EXPECT_TRUE(it->second->RawWriteTo(Into(&out), Output::Messages(rows)).ok());
  return out;
}

TEST(AdminTables, Regions_ShowUsesInLowerCaseAndUnknownUsesAsNumbers) {
  admin::Region r;
  r.set_name("eu-1");
  r.set_provider("gcp");
  r.set_data_center("europe-west1");
  r.set_container_registry("registry.eu-1.example");
  r.set_endpoint("https://eu-1.example");
  r.add_region_uses(admin::Region::MULTI_TENANT);
  r.add_region_uses(admin::Region::PRIVATE);
  admin::Region odd;
  odd.set_name("x");
  odd.add_region_uses(static_cast<admin::Region::RegionType>(7));
  EXPECT_EQ(Table(adminTextFormatters(), std::vector<admin::Region>{r, odd}),
            "REGION   PROVIDER   CLOUD          CONTAINER_REGISTRY      ENDPOINT               USES                   \n"
            "eu-1     gcp        europe-west1   registry.eu-1.example   https://eu-1.example   multi_tenant,private   \n"
            "x                                                                                 7                      \n");
}

TEST(AdminTables, UsersAndHostnames) {
  admin::User u;
  u.set_name("users/u-1");
  u.set_email("ada@example.com");
  u.set_full_name("Ada Augusta King, Countess of Lovelace");
  std::string users = Table(textFormatters(), std::vector<admin::User>{u});
  EXPECT_EQ(users,
            "ID    EMAIL             NAME                             \n"
            "u-1   ada@example.com   Ada Augusta King, Countess of…   \n");

  admin::Hostname h;
  h.set_name("shop.example");
  h.set_global(true);
  EXPECT_EQ(Table(adminTextFormatters(), std::vector<admin::Hostname>{h}),
            "HOSTNAME       GENERATED   GLOBAL   SKIP CERT   \n"
            "shop.example   false       true     false       \n");
}

}  // namespace
}  // namespace tables_admin_tests
}  // namespace vexa::printer
