// The back-office commands' steps that need no runtime: the local lookup of a service, the
// logging-level argument checks, the watermark files of a progress check and the
// runtime-update message.
#include <gtest/gtest.h>

#include <sstream>

#include "api/conn.h"
#include "internal/base/format.h"
#include "internal/container/container.h"
#include "internal/localfs/localfs.h"
#include "internal/servicescmd/backoffice_opts.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {
namespace {

using Files = std::vector<std::shared_ptr<localfs::RunningService>>;

container::Summary Container(std::string name, std::vector<container::Port> ports) {
  container::Summary c;
  c.Names = {std::move(name)};
  c.Ports = std::move(ports);
  return c;
}

TEST(LocalLookup, FilesThenContainersWithTheirTexts) {
  Files files{std::make_shared<localfs::RunningService>("orders", "localhost", 9001),
              std::make_shared<localfs::RunningService>("cart", "localhost", 9002)};
  int engineAsked = 0;
  auto engine = [&engineAsked](std::vector<container::Summary> list) {
    return [&engineAsked, list]() -> Result<std::vector<container::Summary>> {
      ++engineAsked;
      return list;
    };
  };
  // A service file wins, and the engine is not asked.
  auto hit = findLocalService("cart", files, engine({Container("/cart", {{"", 1, 2, ""}})}));
  ASSERT_TRUE(hit.ok()) << hit.error().message();
  EXPECT_EQ(*hit, "localhost:9002");
  EXPECT_EQ(engineAsked, 0);

  // A container: the first mapping with both ports; its first character is dropped whatever it is.
  container::Port privateOnly;
  privateOnly.PrivatePort = 8080;
  container::Port both;
  both.PrivatePort = 9000;
  both.PublicPort = 39000;
  auto c = findLocalService("billing", files, engine({Container("xbilling", {privateOnly, both})}));
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(*c, "localhost:39000");

  auto noPort = findLocalService("billing", {}, engine({Container("/billing", {privateOnly}), Container("/x", {both})}));
  ASSERT_FALSE(noPort.ok());
  EXPECT_EQ(noPort.error().message(), "cannot determine the Vexa runtime advertised port for billing");

  auto missing = findLocalService("ghost", files, engine({Container("/stock", {})}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "service [ghost] not found in [orders cart stock]");

  auto none = findLocalService("ghost", {}, engine({}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "service [ghost] not found in []");

  auto engineDown = findLocalService("ghost", {}, []() -> Result<std::vector<container::Summary>> {
    return Errorf("engine unreachable");
  });
  ASSERT_FALSE(engineDown.ok());
  EXPECT_EQ(engineDown.error().message(), "engine unreachable");
}

TEST(LoggingArguments, CountsAndLevelsAreCheckedBeforeAnything) {
  cli::Command cmd({.use = "x"});
  struct Case {
    std::vector<std::string> args;
    Result<void> (*check)(cli::Command&, const cli::Args&);
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"svc", "com.example.MyClass", "debug"}, validateSetLogLevelArgument, ""},
      {{"svc", "com.example.MyClass", "verbose"},
       validateSetLogLevelArgument,
       "unsupported log level [VERBOSE], supported log levels are: TRACE, DEBUG, INFO, WARN, ERROR, OFF"},
      {{"svc", "com.example.MyClass"},
       validateSetLogLevelArgument,
       "missing arguments, command takes 3 arguemnts: service name, logger name and log level"},
      {{"svc"}, validateUnsetLogLevelArgument, "missing arguments, command takes 2 arguemnts: service name and logger name"},
      {{}, validateListLogLevelsArgument, "missing arguments, command takes 1 arguemnts: service name"},
      {{"svc", "extra"}, validateListLogLevelsArgument, ""},
  };
  for (const auto& c : cases) {
    auto r = c.check(cmd, c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Watermarks, StandardInputOnceAndFileTextsChecked) {
  std::istringstream in(R"({"serviceName":"orders","region":"eu","extra":1})");
  auto once = readWatermarks({"-"}, in);
  ASSERT_TRUE(once.ok()) << once.error().message();
  ASSERT_EQ(once->size(), 1u);
  EXPECT_EQ(once->front().service_name(), "orders");

  std::istringstream in2(R"({"serviceName":"orders"})");
  auto twice = readWatermarks({"-", "-"}, in2);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "--watermark - can only be given once");

  std::istringstream blank(" \n\t\n");
  auto empty = readWatermarks({"-"}, blank);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "watermark [-] is empty");

  std::istringstream none;
  auto missing = readWatermarks({"/nonexistent/watermark.json"}, none);
  EXPECT_FALSE(missing.ok());
}

TEST(UnsupportedRuntime, OnlyUnimplementedIsExplained) {
  auto e = unsupportedRuntimeError(api::StatusError(api::Code::kUnimplemented, "nope"), "orders", "watermarks");
  EXPECT_EQ(e.message(), "the Vexa runtime of service [orders] does not support watermarks yet; a runtime update is "
                         "required");
  auto other = unsupportedRuntimeError(api::StatusError(api::Code::kInternal, "boom"), "orders", "watermarks");
  EXPECT_NE(other.message().find("boom"), std::string::npos);
}

TEST(RegionWrites, ScopeTextsAndResetErrorsByCode) {
  EXPECT_EQ(regionScope({}), "the local service");
  std::vector<command::Region> three(3);
  EXPECT_EQ(regionScope(three), "all 3 regions of the project");

  auto transient = resetConsumerOffsetError(api::StatusError(api::Code::kUnavailable, "connection refused"), "orders");
  EXPECT_NE(transient.message().find("connection refused"), std::string::npos);
  EXPECT_NE(transient.message().find("\nIf part of the reset completed, a retry replays the source again. In a project "
                                     "with more than one region, retry only the failed region with --region REGION"),
            std::string::npos)
      << transient.message();
  auto old = resetConsumerOffsetError(api::StatusError(api::Code::kUnimplemented, "x"), "orders");
  EXPECT_EQ(old.message(), "the Vexa runtime of service [orders] does not support resetting a consumer offset yet; a "
                           "runtime update is required");
  auto refused = resetConsumerOffsetError(api::StatusError(api::Code::kFailedPrecondition, "a view"), "orders");
  EXPECT_EQ(refused.message().find("If part of the reset"), std::string::npos);
}

}  // namespace
}  // namespace vexa::servicescmd
