// The steps of `vexa logs` that need no region: instance names, line filtering and
// formatting, the merge by time, and a followed stream printing each line once across
// reconnects.
#include "internal/servicescmd/logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>

#include "internal/command/funcmap.h"

namespace vexa::servicescmd {
namespace {

using client::region::K8sLogEntry;
using client::region::Time;

Time At(int seconds) { return Time{} + std::chrono::seconds(1779853497 + seconds); }

// Entries in batches: each batch is read to its end; reconnecting moves to the next batch,
// and fails when there is none.
class ScriptedReader : public client::region::K8sLogFollowRetryReader {
 public:
  explicit ScriptedReader(std::deque<std::vector<K8sLogEntry>> batches) : batches_(std::move(batches)) {}
  std::optional<Error> Err() const override { return std::nullopt; }
  K8sLogEntry LogEntry() const override { return current_; }
  bool Scan() override {
    if (batches_.empty() || batches_.front().empty()) return false;
    current_ = batches_.front().front();
    batches_.front().erase(batches_.front().begin());
    return true;
  }
  void Cancel() override { cancelled = true; }
  Result<void> ReconnectStream() override {
    if (!batches_.empty()) batches_.pop_front();
    if (batches_.empty()) return Error("gone");
    return Ok();
  }
  Result<void> RecreateStream() override { return Error("still gone"); }
  bool cancelled = false;

 private:
  std::deque<std::vector<K8sLogEntry>> batches_;
  K8sLogEntry current_;
};

std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  return out;
}

logConsumer Consumer(std::unique_ptr<client::region::K8sLogReader> reader, std::string pod,
                     std::string container = "user-function") {
  logConsumer c;
  c.reader = std::move(reader);
  c.source = "instance";
  c.container = std::move(container);
  c.pod = std::move(pod);
  return c;
}

logLineFormat Plain() {
  logLineFormat f;
  f.service = "my-service";
  f.colour = false;
  return f;
}

TEST(LogsInstances, EveryFormOfAnInstanceNamesThePod) {
  const std::vector<std::string> pods = {"my-service-f97bb7497-pqmk5", "my-service-f97bb7497-zzzzz"};
  for (std::string form : {"f97bb7497-pqmk5", "my-service-f97bb7497-pqmk5", "app[service-f97bb7497-pqmk5]"}) {
    auto picked = selectPods("my-service", pods, form);
    ASSERT_TRUE(picked.ok()) << form;
    EXPECT_EQ(*picked, std::vector<std::string>{pods[0]}) << form;
  }
  auto unknown = selectPods("my-service", pods, std::string("nope"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "instance nope is unknown or not part of service my-service. Valid instance names are: f97bb7497-pqmk5, "
            "f97bb7497-zzzzz");
}

TEST(LogsInstances, TailFollowsTheModeAndThePodCount) {
  EXPECT_EQ(tailLines(0, false, 1), std::nullopt);
  EXPECT_EQ(tailLines(0, false, 2), 100);
  EXPECT_EQ(tailLines(-1, false, 2), std::nullopt);
  EXPECT_EQ(tailLines(7, false, 1), 7);
  EXPECT_EQ(tailLines(0, true, 1), 100);
  EXPECT_EQ(tailLines(-1, true, 1), std::nullopt);
}

TEST(LogsFormat, FiltersRuntimeLinesByContainerOriginAndLogger) {
  struct Case {
    std::string container;
    bool vexa;
    std::string message;
    bool printed;
  };
  const std::vector<Case> cases = {
      {"user-function", true, R"({"origin":"runtime","message":"m"})", false},
      {"pelmo-embedded", false, R"({"origin":"runtime","message":"m"})", false},
      {"pelmo-embedded", true, R"({"origin":"runtime","logger":"app.X","message":"m"})", true},
      {"pelmo-embedded", false, R"({"origin":"sdk","logger":"vexa.runtime.X","message":"m"})", true},
      {"pelmo-embedded", true, R"({"origin":"other","logger":"vexa.runtime.X","message":"m"})", false},
      {"pelmo-embedded", true, R"({"logger":"pelmo.runtime.X","message":"m"})", false},
      {"user-function", false, "plain runtime text\n", true},
  };
  for (const auto& c : cases) {
    logLineFormat f = Plain();
    f.vexa = c.vexa;
    logConsumer consumer = Consumer(nullptr, "my-service-abc-1", c.container);
    EXPECT_EQ(formatLogEntry(f, consumer, K8sLogEntry{At(0), c.message}).has_value(), c.printed)
        << c.container << " " << c.message;
  }
}

TEST(LogsFormat, CategoriesAndTheTemplateWithItsOneWarning) {
  auto parsed = tmpl::Template::Parse("log", kDefaultLogFormat, command::FuncMap());
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  logLineFormat f = Plain();
  f.format = std::make_shared<const tmpl::Template>(std::move(*parsed));
  int warnings = 0;
  f.templateWarning = [&warnings](const Error&) { ++warnings; };

  logConsumer app = Consumer(nullptr, "my-service-f97bb7497-pqmk5");
  logConsumer http = Consumer(nullptr, "my-service-f97bb7497-pqmk5", "linkerd-proxy");
  http.source = "http";
  logConsumer life;
  life.source = "lifecycle";
  EXPECT_EQ(formatLogCategory("my-service", app), "app[service-f97bb7497-pqmk5]");
  EXPECT_EQ(formatLogCategory("my-service", http), "system[http-f97bb7497-pqmk5]");
  EXPECT_EQ(formatLogCategory("my-service", life), "system[lifecycle]");

  auto line = formatLogEntry(f, app, {At(0), R"({"severity":"INFO","logger":"a.b.C","message":"hi"})"});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->substr(line->find(' ', 11) + 1), "app[service-f97bb7497-pqmk5] INFO a.b.C hi\n");

  // A logger that is not a text makes the template fail: the line prints as it came, the
  // warning only once.
  std::string raw = R"({"severity":"INFO","logger":5,"message":"m"})";
  auto first = formatLogEntry(f, app, {At(0), raw});
  auto second = formatLogEntry(f, app, {At(1), raw});
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->ends_with(raw + "\n")) << *first;
  EXPECT_EQ(warnings, 1);
}

TEST(LogsMerge, OrdersByTimeAndEqualTimesByConsumerOrder) {
  std::vector<logConsumer> consumers;
  consumers.push_back(Consumer(std::make_unique<ScriptedReader>(std::deque<std::vector<K8sLogEntry>>{
                                   {{At(1), "a1\n"}, {At(3), "a3\n"}}}),
                               "my-service-p-a"));
  consumers.push_back(Consumer(std::make_unique<ScriptedReader>(std::deque<std::vector<K8sLogEntry>>{
                                   {{At(1), "b1\n"}, {At(2), "b2\n"}}}),
                               "my-service-p-b"));
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(readLogsOnce(Plain(), consumers, out).ok());
  std::string text = ReadAll(out);
  std::fclose(out);
  std::vector<std::string> order;
  for (std::string m : {"a1", "b1", "b2", "a3"}) order.push_back(m);
  size_t at = 0;
  for (const auto& m : order) {
    size_t found = text.find("] " + m + "\n", at);
    ASSERT_NE(found, std::string::npos) << m << " in\n" << text;
    at = found;
  }
}

TEST(LogsFollow, EachLinePrintsOnceAcrossAReconnect_AndAnEqualTimeIsDropped) {
  auto reader = std::make_unique<ScriptedReader>(std::deque<std::vector<K8sLogEntry>>{
      {{At(1), "one\n"}, {At(2), "two\n"}},
      // The reopened stream repeats from the last line read; an equal time with other text
      // is a repeat too.
      {{At(2), "two\n"}, {At(2), "two again\n"}, {At(3), "three\n"}},
  });
  ScriptedReader* raw = reader.get();
  logConsumer c = Consumer(std::move(reader), "my-service-p-follow");
  std::FILE* out = std::tmpfile();
  runLogConsumer(Plain(), c, out, std::chrono::milliseconds(0));
  std::string text = ReadAll(out);
  std::fclose(out);
  auto count = [&text](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("] one\n"), 1u) << text;
  EXPECT_EQ(count("] two\n"), 1u) << text;
  EXPECT_EQ(count("two again"), 0u) << text;
  EXPECT_EQ(count("] three\n"), 1u) << text;
  EXPECT_EQ(count("log stream closed: my-service\n"), 2u) << text;
  EXPECT_NE(text.find("reconnect failed: gone\nstream recreate failed: still gone\n"
                      "log stream error my-service-p-follow: still gone\n"),
            std::string::npos)
      << text;
  EXPECT_FALSE(raw->cancelled);
  EXPECT_EQ(watermarks().Load("my-service-p-follow|user-function"), At(3));
}

TEST(LogsFollow, ACancelledConsumerEndsAtItsNextLineAndCancelsItsReader) {
  auto reader = std::make_unique<ScriptedReader>(
      std::deque<std::vector<K8sLogEntry>>{{{At(10), "late\n"}}});
  ScriptedReader* raw = reader.get();
  logConsumer c = Consumer(std::move(reader), "my-service-p-cancel");
  auto [ctx, cancel] = WithCancel(Context::Background());
  c.ctx = ctx;
  cancel();
  std::FILE* out = std::tmpfile();
  runLogConsumer(Plain(), c, out, std::chrono::milliseconds(0));
  EXPECT_EQ(ReadAll(out), "");
  std::fclose(out);
  EXPECT_TRUE(raw->cancelled);
}

}  // namespace
}  // namespace vexa::servicescmd
