// The failed-service watch over a registry folder: what it reports, when, and what it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/console/failed_services.h"
#include "internal/localreg/localreg.h"
#include "internal/process/group.h"
#include "internal/process/pid.h"

namespace vexa::console {
namespace {

namespace fs = std::filesystem;

constexpr int kNoSuchPid = 99999999;

class FailedServiceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vexa-failed-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    children.clear();
    fs::remove_all(dir);
  }

  std::unique_ptr<process::Group> StartChild() {
    process::Command cmd{.program = "sleep", .args = {"60"}};
    cmd.stdin_ = process::Stdio::Null();
    auto g = process::StartGroup(cmd);
    EXPECT_TRUE(g.ok());
    return g.ok() ? std::make_unique<process::Group>(std::move(*g)) : nullptr;
  }

  localreg::ServiceEntry Entry(int pid, const std::string& name, const std::string& log) {
    localreg::ServiceEntry e;
    e.pid = pid;
    e.directory = dir + "/" + name;
    e.log_file = log;
    e.started_at = "2026-12-17T10:00:00Z";
    return e;
  }

  void Write(const std::vector<localreg::ServiceEntry>& entries) {
    ASSERT_TRUE(localreg::WriteServiceRegistry(dir, entries).ok());
  }

  std::string dir;
  std::vector<std::unique_ptr<process::Group>> children;
};

TEST_F(FailedServiceWatchTest, ReportsAServiceThatEndedAfterTheStartWithItsLastLogLines) {
  std::string log = dir + "/shop.log";
  {
    std::ofstream out(log);
    for (int i = 1; i <= 60; ++i) out << "line " << i << "\n";
  }
  auto child = StartChild();
  ASSERT_NE(child, nullptr);
  // An entry that had already ended when the console came up is not the console's to report.
  Write({Entry(kNoSuchPid, "old", ""), Entry(child->pid(), "shop", log)});
  FailedServiceWatch watch(dir);
  EXPECT_FALSE(watch.Check().has_value());

  child->Stop(std::chrono::milliseconds(0));
  (void)child->Wait();
  // Seen ended once: it may be on its way out of the registry, so it waits one more check.
  EXPECT_FALSE(watch.Check().has_value());
  auto failed = watch.Check();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->name, "shop");
  ASSERT_EQ(failed->lines.size(), kFailedServiceLogLines);
  EXPECT_EQ(failed->lines.front(), "line 11");
  EXPECT_EQ(failed->lines.back(), "line 60");
  // Reported once only.
  EXPECT_FALSE(watch.Check().has_value());

  EXPECT_EQ(FailedServiceReport({"shop", {"a", "b"}}, false),
            "Service shop failed to start. See logs bellow:\na\nb\n");
  EXPECT_EQ(FailedServiceReport({"shop", {}}, true),
            "Service \x1b[31mshop\x1b[0m failed to start. See logs bellow:\n");
}

TEST_F(FailedServiceWatchTest, LeavesStoppedServicesAndUnreadableLogsAlone) {
  auto stopped = StartChild();
  auto planted = StartChild();
  ASSERT_NE(stopped, nullptr);
  ASSERT_NE(planted, nullptr);
  std::string secret = dir + "/secret";
  std::ofstream(secret) << "not a log\n";
  std::string link = dir + "/link.log";
  fs::create_symlink(secret, link);
  auto a = Entry(stopped->pid(), "cart", "");
  auto b = Entry(planted->pid(), "pay", link);
  b.name = "payments";
  Write({a, b});
  FailedServiceWatch watch(dir);

  // A stop ends the process and then drops the entry: never a failure.
  stopped->Stop(std::chrono::milliseconds(0));
  (void)stopped->Wait();
  EXPECT_FALSE(watch.Check().has_value());
  Write({b});
  EXPECT_FALSE(watch.Check().has_value());

  // A log that is a link is not read through.
  planted->Stop(std::chrono::milliseconds(0));
  (void)planted->Wait();
  EXPECT_FALSE(watch.Check().has_value());
  auto failed = watch.Check();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->name, "payments");
  EXPECT_TRUE(failed->lines.empty());
}

TEST_F(FailedServiceWatchTest, AMissingRegistryReportsNothing) {
  FailedServiceWatch watch(dir + "/absent");
  EXPECT_FALSE(watch.Check().has_value());
  FailedServiceWatch none("");
  EXPECT_FALSE(none.Check().has_value());
}

}  // namespace
}  // namespace vexa::console
