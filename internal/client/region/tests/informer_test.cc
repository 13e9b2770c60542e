// The pod informer against a fake region: the listed pods are added, then the watch from the
// list's version updates, removes and adds them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>

#include "internal/client/region/k8s_client.h"
#include "internal/client/region/tests/fake_region.h"

namespace vexa::client::region {
namespace {

using testing::FakeRegion;
using testing::OptionsFor;
using testing::TestDir;

std::string PodEvent(const std::string& type, const std::string& name, const std::string& phase) {
  return R"({"type":")" + type + R"(","object":{"kind":"Pod","metadata":{"name":")" + name +
         R"(","resourceVersion":"7"},"status":{"phase":")" + phase + R"("}}})" + "\n";
}

TEST(PodInformer, ListsThenFollowsTheWatchFromTheListsVersion) {
  TestDir dir("region_informer_test");
  FakeRegion region(dir.ca());
  FakeRegion* r = &region;
  region.Handle([r](const httplib::Request& req, httplib::Response& res) {
    if (!req.has_param("watch")) {
      res.set_content(R"({"metadata":{"resourceVersion":"5"},"items":[)"
                      R"({"metadata":{"name":"web-1"},"status":{"phase":"Pending"}},)"
                      R"({"metadata":{"name":"web-2"},"status":{"phase":"Running"}}]})",
                      "application/json");
      return;
    }
    std::string lines = PodEvent("MODIFIED", "web-1", "Running") + PodEvent("DELETED", "web-2", "Running") +
                        PodEvent("ADDED", "web-3", "Pending");
    res.set_chunked_content_provider("application/json", [lines, r](size_t, httplib::DataSink& sink) {
      sink.write(lines.data(), lines.size());
      while (!r->stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    });
  });
  auto client = ConfiguredK8sClient::New(OptionsFor(region, dir.CAPem()));
  ASSERT_TRUE(client.ok());
  EXPECT_FALSE((*client)->CreatePodInformerFactory("abc", "web,api").ok());
  auto informer = (*client)->CreatePodInformerFactory("abc", "web");
  ASSERT_TRUE(informer.ok());

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  auto note = [&](std::string s) {
    std::lock_guard lk(mu);
    seen.push_back(std::move(s));
    cv.notify_all();
  };
  (*informer)->AddEventHandler(PodEventHandlers{
      [&](const Pod& p) { note("add " + p.metadata.name + " " + p.status.phase); },
      [&](const Pod& before, const Pod& now) {
        note("update " + now.metadata.name + " " + before.status.phase + "->" + now.status.phase);
      },
      [&](const Pod& p) { note("delete " + p.metadata.name); }});
  (*informer)->Run();
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return seen.size() >= 5; });
  }
  (*informer)->Stop();
  region.Stop();
  EXPECT_EQ(seen, (std::vector<std::string>{"add web-1 Pending", "add web-2 Running", "update web-1 Pending->Running",
                                            "delete web-2", "add web-3 Pending"}));
  auto requests = region.Seen();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/namespaces/abc/pods");
  EXPECT_EQ(requests[0].Param("labelSelector"), "pelmo.dev/service=web");
  EXPECT_EQ(requests[1].Param("resourceVersion"), "5");
  EXPECT_EQ(requests[1].Param("labelSelector"), "pelmo.dev/service=web");
}

}  // namespace
}  // namespace vexa::client::region
