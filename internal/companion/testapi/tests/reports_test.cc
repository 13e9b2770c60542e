// Reading Surefire and Failsafe reports: merged invocations, nested classes, both plugins and
// the skip map of a run.
#include "internal/companion/testapi/reports.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "internal/companion/testapi/tests/fixture.h"

namespace vexa::companion::testapi {
namespace {

using namespace testing_fixture;

TEST(Reports, MergesInvocationsAndNestedClasses) {
  TempDir d;
  Write(d.path() + "/target/surefire-reports/TEST-shop.OrdersTest.xml",
        Report("shop.OrdersTest",
               "<testcase name=\"check(int)[1]\" classname=\"shop.OrdersTest\" time=\"0.25\">"
               "<system-out>  </system-out><system-err>\n</system-err></testcase>\n"
               "<testcase name=\"check(int)[2]\" classname=\"shop.OrdersTest\" time=\"1,234.5\">"
               "<failure message=\" first \" type=\"x\">  at A\n</failure><system-out>out</system-out></testcase>\n"
               "<testcase name=\"check(int)[3]\" classname=\"shop.OrdersTest\" time=\"x\">"
               "<error message=\"second\">at B</error><system-err> err </system-err></testcase>\n"
               "<testcase name=\"both\" classname=\"shop.OrdersTest$Nested\" time=\"1\">"
               "<error message=\"from error\">E</error><failure message=\"from failure\">F</failure></testcase>\n"
               "<testcase name=\"skips\" classname=\"shop.OrdersTest\"><skipped/></testcase>\n"
               "<nested><testcase name=\"deep\" classname=\"shop.OrdersTest\"/></nested>\n"));
  auto got = ReadReportsExcept(d.path(), {});
  ASSERT_EQ(got.size(), 1u);
  const ReportClass& rc = got.at("shop.OrdersTest");
  EXPECT_EQ(rc.kind, "unit");
  EXPECT_EQ(rc.order, (std::vector<std::string>{"check", "both", "skips"}));
  const ReportCase& check = rc.cases.at("check");
  EXPECT_EQ(check.result, "failed");
  EXPECT_DOUBLE_EQ(check.duration, 1234.75);
  EXPECT_EQ(check.message, "first");
  EXPECT_EQ(check.stack, "at A");
  EXPECT_EQ(check.output, "out\nerr");
  EXPECT_EQ(rc.cases.at("both").message, "from failure");
  EXPECT_EQ(rc.cases.at("both").stack, "F");
  EXPECT_EQ(rc.cases.at("skips").result, "skipped");
  EXPECT_EQ(rc.cases.at("skips").duration, 0);
}

TEST(Reports, NewerPluginWinsWholeAndSkipMapReadsOnlyChanges) {
  TempDir d;
  std::string unit = d.path() + "/target/surefire-reports/TEST-shop.A.xml";
  std::string it = d.path() + "/target/failsafe-reports/TEST-shop.A.xml";
  std::string other = d.path() + "/target/surefire-reports/TEST-shop.B.xml";
  Write(unit, Report("shop.A", "<testcase name=\"u\" classname=\"shop.A\"/>"));
  Write(it, Report("shop.A", "<testcase name=\"i\" classname=\"shop.A\"/>"));
  Write(other, Report("shop.B", "<testcase name=\"b\" classname=\"shop.B\"/>"));
  Write(d.path() + "/target/surefire-reports/TEST-broken.xml", "<testsuite><testcase");
  Write(d.path() + "/target/surefire-reports/notes.xml",
        Report("shop.C", "<testcase name=\"c\" classname=\"shop.C\"/>"));
  ::mkfifo((d.path() + "/target/surefire-reports/TEST-fifo.xml").c_str(), 0644);
  SetMtime(unit, 2000);
  SetMtime(it, 1000);
  SetMtime(other, 1000);
  auto got = ReadReportsExcept(d.path(), {});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("shop.A").kind, "unit");
  EXPECT_EQ(got.at("shop.A").order, std::vector<std::string>{"u"});
  EXPECT_EQ(got.at("shop.A").ranAt, 2000LL * 1000000000);
  SetMtime(it, 3000);
  got = ReadReportsExcept(d.path(), {});
  EXPECT_EQ(got.at("shop.A").kind, "integration");
  EXPECT_EQ(got.at("shop.A").order, std::vector<std::string>{"i"});

  ReportTimes before = ReportFiles(d.path());
  EXPECT_EQ(before.size(), 5u);  // the two reports of A, B's, the broken one and the FIFO
  EXPECT_TRUE(ReadReportsExcept(d.path(), before).empty());
  SetMtime(other, 4000);
  got = ReadReportsExcept(d.path(), before);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.contains("shop.B"));
}

TEST(Reports, JoinOutputTrimsAndDropsEmpty) {
  EXPECT_EQ(JoinOutput({" a ", "\n", "", "b\n"}), "a\nb");
  EXPECT_EQ(JoinOutput({" ", "\t"}), "");
}

}  // namespace
}  // namespace vexa::companion::testapi
