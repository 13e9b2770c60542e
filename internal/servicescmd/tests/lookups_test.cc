// The lookups the service commands share, against a fake region resource API: a service that
// must exist and not be deleted, a service that must be running, and the default store.
#if __has_include(<httplib.h>)

#include <gtest/gtest.h>

#include "internal/client/region/k8s_client.h"
#include "internal/servicescmd/services_commands.h"
#include "operators/deployment/api/pelmo/v1alpha1/service.h"
#include "test/e2e/region_fake.h"

namespace vexa::servicescmd {
namespace {

using nlohmann::json;

class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    client::region::ConfiguredK8sClient::Options o;
    o.project_name = "projects/abc";
    o.region_name = "projects/abc/regions/eu";
    o.settings.endpoint = region.endpoint();
    o.settings.timeout = std::chrono::seconds(10);
    auto made = client::region::ConfiguredK8sClient::New(std::move(o));
    ASSERT_TRUE(made.ok()) << made.error().message();
    k8s = *made;
  }
  void AddService(const std::string& name, const std::string& summary, bool deleted = false) {
    json s = {{"metadata", {{"name", name}}}, {"status", {{"summary", summary}}}};
    if (deleted) s["spec"]["softDeleted"] = "2026-01-01T00:00:00Z";
    region.Put("pelmoservices", s);
  }
  std::string Running(const std::string& name) {
    auto r = verifyServiceRunning(*k8s, name);
    return r.ok() ? "" : r.error().message();
  }

  e2e::FakeRegion region;
  std::shared_ptr<client::region::ConfiguredK8sClient> k8s;
};

TEST_F(Lookups, VerifyServiceRunning_AcceptsReadyAndUpdating_NamesAnyOtherStatus) {
  AddService("ready", "Ready");
  AddService("updating", "UpdateInProgress");
  AddService("blank", "");
  AddService("failed", "Failed");
  AddService("gone", "Ready", true);
  EXPECT_EQ(Running("ready"), "");
  EXPECT_EQ(Running("updating"), "");
  EXPECT_EQ(Running("blank"), "vexa service 'blank' is not running. The current status is Unknown");
  EXPECT_EQ(Running("failed"), "vexa service 'failed' is not running. The current status is Failed");
  EXPECT_EQ(Running("gone"), "service 'gone' is deleted");
  EXPECT_EQ(Running("nope"), "unable to find service named 'nope'");
}

TEST_F(Lookups, DefaultStore_FirstAnnotatedThenTheClassicNameElseNone) {
  auto store = [](const std::string& name, bool isDefault) {
    json s = {{"metadata", {{"name", name}}}};
    if (isDefault) s["metadata"]["annotations"] = {{"pelmo.dev/default-store", "true"}};
    return s;
  };
  auto none = determineDefaultStoreName(*k8s);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no default store configured on project");
  region.Put("pelmostores", store("default-yugabyte-store", false));
  EXPECT_EQ(*determineDefaultStoreName(*k8s), "default-yugabyte-store");
  region.Put("pelmostores", store("b-marked", true));
  region.Put("pelmostores", store("c-marked", true));
  EXPECT_EQ(*determineDefaultStoreName(*k8s), "b-marked");
}

}  // namespace
}  // namespace vexa::servicescmd

#endif
