// The optimisation group as a user meets it: its groups in their order, help that names
// `vexa optimize`, and the status report of the services it talks to.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/base/timefmt.h"
#include "test/e2e/vexa_process.h"
#include "test/support/loopback_server.h"
#include "test/support/net.h"

namespace vexa::e2e {
namespace {

TEST(OptimizeGroup, HelpListsTheGroupsAndNamesTheMountedCommand) {
  Home home;
  ProcessRun run = RunVexa(home, {"optimize", "--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  size_t last = 0;
  for (const char* group :
       {"models", "spend", "use-cases", "pricing-catalog", "training", "rulesets",
        "routing-classifiers", "routing-destinations", "routing-experiments", "routing-lock",
        "routing-previews", "routing-pipeline", "traffic", "captures", "status", "eval",
        "registry"}) {
    size_t at = run.out.find("\n  " + std::string(group) + " ", last);
    ASSERT_NE(at, std::string::npos) << group << " after offset " << last << ":\n" << run.out;
    last = at + 1;
  }
  EXPECT_EQ(run.out.find("\n  datasets "), std::string::npos) << "the hidden group is listed";
  EXPECT_EQ(run.out.find("vexa-optimize"), std::string::npos) << run.out;

  ProcessRun version = RunVexa(home, {"optimize", "--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.rfind("vexa optimize version ", 0), 0u) << version.out;
  EXPECT_EQ(version.out.find("devel"), std::string::npos) << "the build sets the version";

  for (const auto& args : {std::vector<std::string>{"optimize", "training", "runs", "--help"},
                           std::vector<std::string>{"optimize", "training", "runs"},
                           std::vector<std::string>{"optimize", "training", "--help"}}) {
    ProcessRun r = RunVexa(home, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("vexa optimize training"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vexa-optimize"), std::string::npos) << r.out;
  }
}

TEST(OptimizeGroup, StatusShowsWhichServicesAnswer) {
  Home home;
  testsupport::LoopbackServer portfolio;
  portfolio.srv.Get("/v1/spend/info", [](const httplib::Request&, httplib::Response& w) {
    w.set_content(R"({"service":"portfolio"})", "application/json");
  });
  portfolio.Start();
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
  ProcessRun run = RunVexa(home, {"optimize", "status"},
                           {{"PORTFOLIO_URL", portfolio.Url("")}, {"VEXA_OPTIMIZE_URL", closed},
                            {"VEXA_CLI_DISABLE_VERSION_CHECK", "true"}});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<size_t> rows;
  for (const char* service :
       {"portfolio", "trainer", "gateway-router", "eval", "registry", "capture-refinery"}) {
    size_t at = run.out.find("\n" + std::string(service) + " ");
    ASSERT_NE(at, std::string::npos) << service << ":\n" << run.out;
    rows.push_back(at);
  }
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end())) << run.out;
  const std::string first = run.out.substr(rows[0], rows[1] - rows[0]);
  EXPECT_NE(first.find(portfolio.Url("")), std::string::npos) << first;
  EXPECT_NE(first.find(" up "), std::string::npos) << first;
  EXPECT_NE(first.find("200 OK"), std::string::npos) << first;
  EXPECT_NE(run.out.find("unreachable"), std::string::npos) << run.out;

  ProcessRun region = RunVexa(home, {"optimize", "status", "--region", "eu"});
  EXPECT_EQ(region.status, 1);
  EXPECT_NE(region.err.find("--region eu: a region names a deployed project's region"),
            std::string::npos)
      << region.err;
  EXPECT_EQ(region.err.rfind("Error: ", 0), 0u) << region.err;
  EXPECT_EQ(region.err.find("Error: ", 1), std::string::npos) << "printed once:\n" << region.err;
}

// The row of `service` in the text report.
std::string RowOf(const std::string& report, const std::string& service) {
  size_t at = report.find("\n" + service + " ");
  if (at == std::string::npos) return {};
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

TEST(OptimizeGroup, StatusFollowsFreshDevelopmentFiles) {
  Home home;
  auto dev = [&](const std::string& name, const std::string& host, int port, int age) {
    home.Write(".vexa/local/" + name + ".conf",
               "{\"http-port\": " + std::to_string(port) + ", \"runtime-host\": \"" + host +
                   "\", \"last-modified\": \"" +
                   FormatRFC3339(std::chrono::system_clock::now() - std::chrono::seconds(age)) +
                   "\"}");
  };
  // Nothing listens on these ports: the rows tell where each service was looked for.
  const int trainer = testsupport::FreePort();
  const int gateway = testsupport::FreePort();
  // Well inside the fifteen minutes: the program's own start on a loaded machine must not age
  // the file past them (the exact boundary is held where the clock is fixed).
  dev("optimize-training", "localhost", trainer, 840);
  dev("gateway-router", "::1", gateway, 60);
  ProcessRun fresh = RunVexa(home, {"optimize", "status"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_NE(RowOf(fresh.out, "trainer").find("http://localhost:" + std::to_string(trainer)),
            std::string::npos)
      << fresh.out;
  EXPECT_NE(RowOf(fresh.out, "gateway-router").find("http://[::1]:" + std::to_string(gateway)),
            std::string::npos)
      << fresh.out;

  dev("optimize-training", "localhost", trainer, 901);
  ProcessRun stale = RunVexa(home, {"optimize", "status"});
  ASSERT_EQ(stale.status, 0) << stale.err;
  EXPECT_NE(RowOf(stale.out, "trainer").find("http://localhost:9001"), std::string::npos)
      << stale.out;
}

}  // namespace
}  // namespace vexa::e2e
