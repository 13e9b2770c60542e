// The output ring buffer and the debug log.
#include "internal/ringbuffer/ringbuffer.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "internal/debuglog/debuglog.h"

namespace vexa::ringbuffer {
namespace {

TEST(RingBuffer, KeepsLastWrites) {
  struct Case {
    size_t size;
    std::vector<std::string> writes, want;
  };
  const Case cases[] = {
      {3, {"a", "b", "c", "d"}, {"b", "c", "d"}},
      {3, {"a"}, {"a"}},
      {3, {}, {}},
      {2, {"x\n", "y"}, {"x\n", "y"}},
      {1, {"one\ntwo\n", "three"}, {"three"}},
      {3, {"a", "", "c"}, {"a", "", "c"}},
  };
  for (const auto& c : cases) {
    RingBuffer rb(c.size);
    for (const auto& w : c.writes) EXPECT_EQ(rb.Write(w), w.size());
    EXPECT_EQ(rb.Lines(), c.want);
  }
}

TEST(RingBuffer, CloseDropsEverything) {
  RingBuffer rb(3);
  EXPECT_TRUE(rb.NonEmpty());  // made with entries, nothing written yet
  rb.Write("a");
  rb.Close();
  EXPECT_FALSE(rb.NonEmpty());
  EXPECT_EQ(rb.Write("b"), 0u);
  EXPECT_TRUE(rb.Lines().empty());
}

TEST(DebugLog, SilentUnlessEnabled) {
  std::FILE* f = std::tmpfile();
  debuglog::SetOutput(f);
  debuglog::SetDebugLogsEnabled(false);
  debuglog::DebugLog("ServiceRegistry: registering %s at %s", "orders", "localhost:9000");
  debuglog::SetDebugLogsEnabled(true);
  debuglog::DebugLog("ServiceRegistry: registering %s at %s", "orders", "localhost:9000");
  debuglog::SetDebugLogsEnabled(false);
  debuglog::SetOutput(nullptr);
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  // "2006/01/02 15:04:05 DEBUG: ..." and nothing from the call made while off.
  ASSERT_GT(text.size(), 20u) << text;
  EXPECT_EQ(text[4], '/');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[13], ':');
  EXPECT_EQ(text.substr(20), "DEBUG: ServiceRegistry: registering orders at localhost:9000\n");
}

}  // namespace
}  // namespace vexa::ringbuffer
