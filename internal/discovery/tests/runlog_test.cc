// Event lines, the run folder's event log and stop file, and the run record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/base/json_writer.h"
#include "internal/discovery/runlog/log.h"
#include "internal/discovery/runlog/record.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::runlog {
namespace {

constexpr const char* kRun = "20250314T091502Z-3fa09c";
constexpr const char* kHead = R"("seq":1,"at":"2025-03-14T09:15:02Z","run":"20250314T091502Z-3fa09c")";

std::string Line(const std::string& rest) { return std::string("{") + kHead + "," + rest + "}"; }

TEST(EventDecodeTest, RefusesWhatBreaksARuleWithItsWords) {
  struct Case {
    std::string line;
    std::string want;  // "" when it decodes
  };
  const std::string in7 = R"("inputs":{"sourceHash":"","probeVersion":"","parser":"","pack":"","model":"","tools":"","target":""})";
  std::vector<Case> cases = {
      {Line(R"("probe":"p","kind":"heartbeat")"), ""},
      {Line(R"("probe":"p","kind":"heartbeat","x":1)"), "event \"heartbeat\": json: unknown field \"x\""},
      {Line(R"("probe":"p","kind":"heartbeat"}{"a":1)"), "event line is not a JSON object: "},
      {"null", "unknown event kind \"\""},
      {Line(R"("probe":"","kind":"stopped","by":"person","confirmed":true)"), ""},
      {Line(R"("probe":"","kind":"heartbeat")"), "event \"heartbeat\": probe is required"},
      {Line(R"("probe":"a_b","kind":"heartbeat")"), "event \"heartbeat\": probe \"a_b\" is not a probe name"},
      {R"({"seq":0,"at":"2025-03-14T09:15:02Z","run":"20250314T091502Z-3fa09c","probe":"p","kind":"heartbeat"})",
       "event \"heartbeat\": seq is 0, want at least 1"},
      {R"({"seq":1,"at":"2025-03-14T09:15:02+00:00","run":"20250314T091502Z-3fa09c","probe":"p","kind":"heartbeat"})",
       "event \"heartbeat\": at \"2025-03-14T09:15:02+00:00\" is not UTC: it must end in Z"},
      {R"({"seq":1,"at":"2025-03-14T09:15:02.123456789Z","run":"20250314T091502Z-3fa09c","probe":"p","kind":"heartbeat"})", ""},
      {Line(R"("probe":"p","kind":"start","planned":0,"unit":"files",)" + in7), ""},
      {Line(R"("probe":"p","kind":"start","planned":-1,"unit":"files",)" + in7),
       "event \"start\": planned is -1, want at least 0"},
      {Line(R"("probe":"p","kind":"start","unit":"lines",)" + in7),
       "event \"start\": unit \"lines\" is not files, requests or sources"},
      {Line(R"("probe":"p","kind":"signal","rule":"stuck","mode":"monitor","message":"a\tb")"),
       "event \"signal\": message holds a control character"},
      {Line(R"("probe":"p","kind":"signal","rule":"stuck","mode":"monitor","message":"caf\u00e9")"), ""},
      {Line(R"("probe":"p","kind":"end","answer":"partly","findings":0)"),
       "event \"end\": a probe that is not answered needs a reason"},
      {Line(R"("probe":"p","kind":"end","answer":"answered","findings":0,"evidence":"evidence/../x.jsonl")"), ""},
      {Line(R"("probe":"p","kind":"end","answer":"answered","findings":0,"evidence":"../x")"),
       "event \"end\": evidence \"../x\" is not a path inside the run folder"},
      {Line(R"("probe":"p","kind":"end","answer":"answered","findings":0,"evidence":"/x")"),
       "event \"end\": evidence \"/x\" is not a path inside the run folder"},
      {Line(R"("probe":"p","kind":"cached","key":"k","label":"read earlier","readAt":"")"),
       "event \"cached\": readAt for a read earlier result: "},
      {Line(R"("probe":"p","kind":"cached","key":"k","label":"cached","readAt":"2025-03-14T09:15:02Z")"),
       "event \"cached\": readAt is set for a cached result, which has no read date"},
      {Line(R"("probe":"p","kind":"progress","done":1,"status":{"2xx":1,"3xx":-2,"4xx":-3,"5xx":0,"failed":0})"),
       "event \"progress\": status counts must not be negative, got -2"},
      {Line(R"("probe":"p","kind":"progress","done":"1")"), "event \"progress\": json: "},
  };
  for (const Case& c : cases) {
    auto ev = DecodeEvent(c.line);
    if (c.want.empty()) {
      EXPECT_TRUE(ev.ok()) << c.line << ": " << ev.error().message();
    } else {
      ASSERT_FALSE(ev.ok()) << c.line;
      EXPECT_EQ(ev.error().message().substr(0, c.want.size()), c.want) << ev.error().message();
    }
  }
}

TEST(EventDecodeTest, BoundsTheLineAndKeepsAZeroPlannedCount) {
  StartEvent s;
  s.head.probe = "p";
  s.unit = "files";
  s.planned = 0;
  s.stamp(1, "2025-03-14T09:15:02Z", kRun);
  auto line = s.Encode();
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find(R"("kind":"start","planned":0,"unit":"files")"), std::string::npos);
  // Pad the line with a long input to exactly the limit; one byte more is refused unread.
  std::string base = Line(R"("probe":"p","kind":"heartbeat")");
  std::string pad(kMaxEventLine - base.size(), ' ');
  std::string exact = base.substr(0, base.size() - 1) + pad + "}";
  EXPECT_TRUE(DecodeEvent(exact).ok());
  auto over = DecodeEvent(exact + " ");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "event line is 16385 bytes, over the 16384-byte limit");
}

class RunLogTest : public testing_support::Scratch {
 protected:
  std::unique_ptr<RunLog> Open() {
    auto log = OpenRunLog(dir_, kRun);
    EXPECT_TRUE(log.ok());
    return std::move(*log);
  }
  std::string Events() { return dir_ + "/.vexa/discovery/runs/" + kRun + "/events.jsonl"; }
  static HeartbeatEvent Beat(const std::string& probe = "p") {
    HeartbeatEvent e;
    e.head.probe = probe;
    return e;
  }
};

TEST_F(RunLogTest, NumbersOnAfterATornLineOnAFreshLine) {
  auto log = Open();
  auto first = Beat();
  ASSERT_TRUE(log->Append(first).ok());
  EXPECT_EQ(first.head.seq, 1);
  { std::ofstream(Events(), std::ios::app) << R"({"seq":2,"at":"x","ru)"; }
  auto next = Beat();
  ASSERT_TRUE(log->Append(next).ok());
  EXPECT_EQ(next.head.seq, 2);
  auto page = scanRun(dir_, kRun, 0, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->page.events.size(), 2u);
  EXPECT_EQ(page->page.skipped, 1);  // the torn text, now followed by a line
  // A bad event is refused and uses up no number.
  SignalEvent bad;
  bad.head.probe = "p";
  bad.rule = "nope";
  bad.mode = "monitor";
  EXPECT_EQ(log->Append(bad).error().message(), "rule \"nope\" is not a signal rule");
  auto third = Beat();
  ASSERT_TRUE(log->Append(third).ok());
  EXPECT_EQ(third.head.seq, 3);
}

TEST_F(RunLogTest, PagesByRowsAndBytesAndCountsSkippedLines) {
  auto log = Open();
  for (int i = 0; i < 500; ++i) {
    auto e = Beat();
    ASSERT_TRUE(log->Append(e).ok());
  }
  {
    std::ofstream f(Events(), std::ios::app);
    f << std::string(40000, 'x') << "\nnot json\n";
    auto hand = Beat();
    hand.stamp(501, "2025-03-14T09:15:02Z", kRun);
    f << hand.Encode().value() << "\n";
  }
  auto e = Beat();
  ASSERT_TRUE(log->Append(e).ok());
  EXPECT_EQ(e.head.seq, 502);

  auto rows = scanRun(dir_, kRun, 100, 200);
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->page.events.size(), 200u);
  EXPECT_EQ(rows->page.cut, "rows");
  EXPECT_EQ(rows->page.nextAfter, 300);
  EXPECT_EQ(rows->page.skipped, 2);
  EXPECT_EQ(rows->started.size(), 0u);

  auto exact = scanRun(dir_, kRun, 302, 200);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->page.cut, "");
  auto none = scanRun(dir_, kRun, 502, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->page.events.empty());
  EXPECT_EQ(none->page.nextAfter, 502);
  json::Writer w;
  WriteRunPage(w, none->page);
  // Held by this process: not ended.
  EXPECT_EQ(*w.Finish(), R"({"run":"20250314T091502Z-3fa09c","events":[],"nextAfter":502,"cut":null,"skipped":2,"ended":false})");

  // Long signals pass the 256 KiB page before the row limit does.
  for (int i = 0; i < 1000; ++i) {
    SignalEvent s;
    s.head.probe = "p";
    s.rule = "stuck";
    s.mode = "monitor";
    s.message = std::string(300, 'm');
    ASSERT_TRUE(log->Append(s).ok());
  }
  auto bytes = scanRun(dir_, kRun, 502, 0);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes->page.cut, "bytes");
  size_t total = 0;
  for (const auto& l : bytes->page.events) total += l.size();
  EXPECT_LE(total, 256u * 1024);
  EXPECT_GT(total + bytes->page.events[0].size(), 256u * 1024);
}

TEST_F(RunLogTest, TellsFinishedRunsFromRunsWhoseWriterWentAway) {
  auto log = Open();
  ASSERT_TRUE(log->Hold().ok());
  auto page = scanRun(dir_, kRun, 0, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_FALSE(page->page.ended);
  // A second writer gives up after its tries.
  auto other = Open();
  auto second = other->Hold();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message(), "run 20250314T091502Z-3fa09c already has a writer");
  // A writer gone without finishing: its lock is free and there is no end marker.
  log.reset();
  page = scanRun(dir_, kRun, 0, 0);
  EXPECT_TRUE(page->page.ended);
  EXPECT_EQ(page->page.endReason, "process gone");
  auto finisher = Open();
  ASSERT_TRUE(finisher->Hold().ok());
  ASSERT_TRUE(finisher->Finish().ok());
  page = scanRun(dir_, kRun, 0, 0);
  EXPECT_EQ(page->page.endReason, "finished");
  // No writer lock at all: not ended.
  std::filesystem::remove(dir_ + "/.vexa/discovery/runs/" + kRun + "/writer.lock");
  std::filesystem::remove(dir_ + "/.vexa/discovery/runs/" + kRun + "/ended");
  EXPECT_FALSE(scanRun(dir_, kRun, 0, 0)->page.ended);
  EXPECT_EQ(RunFolder(dir_, "bad").error().message(), "run \"bad\" is not a run id");
}

TEST_F(RunLogTest, DropsChatterFromEightMiBAndRefusesAllButEndsFromTen) {
  auto log = Open();
  auto first = Beat();
  ASSERT_TRUE(log->Append(first).ok());
  auto grow = [&](int64_t to) {
    std::filesystem::resize_file(Events(), to - 1);
    std::ofstream(Events(), std::ios::app) << "\n";
    std::ofstream(Events(), std::ios::app) << first.Encode().value() << "\n";
  };
  grow(kQuietSize);
  auto size = std::filesystem::file_size(Events());
  auto beat = Beat();
  EXPECT_TRUE(log->Append(beat).ok());
  EXPECT_EQ(std::filesystem::file_size(Events()), size);
  SignalEvent sig;
  sig.head.probe = "p";
  sig.rule = "stuck";
  sig.mode = "monitor";
  EXPECT_TRUE(log->Append(sig).ok());
  EXPECT_GT(std::filesystem::file_size(Events()), size);
  grow(kFullSize);
  SignalEvent again = sig;
  auto refused = log->Append(again);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(Is(refused.error(), kErrLogFull));
  EndEvent end;
  end.head.probe = "p";
  end.answer = "answered";
  EXPECT_TRUE(log->Append(end).ok());
}

TEST_F(RunLogTest, WritesStopRequestLines) {
  Open();
  auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1741943702)) +
            std::chrono::milliseconds(5);
  EXPECT_EQ(RequestStop(dir_, kRun, "a b", at).error().message(), "\"a b\" is not a probe name");
  ASSERT_TRUE(RequestStop(dir_, kRun, "", at).ok());
  auto text = fsutil::ReadFile(dir_ + "/.vexa/discovery/runs/" + kRun + "/stops.jsonl");
  EXPECT_EQ(*text, "{\"probe\":\"\",\"at\":\"2025-03-14T09:15:02.005Z\"}\n");
}

class RecordTest : public testing_support::Scratch {};

TEST_F(RecordTest, DigestsChecksAndFile) {
  EXPECT_EQ(ResultDigest("a\r\nb\r\n"), ResultDigest("a\nb\n"));
  EXPECT_NE(ResultDigest("a\rb"), ResultDigest("ab"));
  EXPECT_EQ(ResultDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Record rec = NewRecord("/src", "read", {}, {{"timing", {"http", "copy"}}}, "2025-03-14T09:15:02Z");
  rec.command = "   ";
  EXPECT_EQ(rec.Complete().error().message().substr(0, 31), "the run record names no command");
  rec.command = std::string(kRunCommand);
  rec.finished_at = "2025-03-14T11:15:01+02:00";
  EXPECT_EQ(rec.Complete().error().message(), "the run record finishes before it starts");
  rec.finished_at = "2025-03-14T11:15:02+02:00";
  EXPECT_TRUE(rec.Complete().ok());

  std::filesystem::create_directories(dir_ + "/.vexa/discovery");
  std::ofstream(dir_ + "/.vexa/discovery/size.json") << "{}\n";
  rec.selected = {"size", "surface"};
  rec.failed["surface"] = "other";
  rec.results["size"] = ResultDigest("{}\n");
  EXPECT_TRUE(rec.VerifyResult(dir_, "size").ok());
  EXPECT_EQ(rec.VerifyResult(dir_, "clock").error().message().substr(0, 38),
            "the run record has no digest for clock");
  std::ofstream(dir_ + "/.vexa/discovery/size.json") << "{ }\n";
  EXPECT_EQ(rec.VerifyResult(dir_, "size").error().message(),
            "size.json does not match the digest in the run record");
  std::filesystem::remove(dir_ + "/.vexa/discovery/size.json");
  EXPECT_EQ(rec.VerifyResult(dir_, "size").error().message(), "size.json is missing");
  EXPECT_TRUE(rec.Ran("size"));
  EXPECT_FALSE(rec.Ran("surface"));
  EXPECT_FALSE(rec.Ran("clock"));

  ASSERT_TRUE(WriteRecord(dir_, NewRecord("/src", "read", {}, {}, "2025-03-14T09:15:02Z")).ok());
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/.vexa/discovery/run.json"),
            "{\n  \"system\": \"/src\",\n  \"study\": \"read\",\n  \"selected\": [],\n"
            "  \"started_at\": \"2025-03-14T09:15:02Z\"\n}\n");
  ASSERT_TRUE(WriteRecord(dir_, rec).ok());
  auto back = ReadRecord(dir_);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->unavailable.at("timing"), (std::vector<std::string>{"copy", "http"}));
  EXPECT_EQ(back->results, rec.results);
  std::ofstream(dir_ + "/.vexa/discovery/run.json") << "[]";
  EXPECT_FALSE(ReadRecord(dir_).has_value());
}

}  // namespace
}  // namespace vexa::discovery::runlog

namespace vexa::discovery::runlog {
namespace {

TEST(PickerTest, MarksDefaultsTagsProjectProbesAndListsWhatIsMissing) {
  model::Probe mine;
  mine.name = "fourteen-chars";
  mine.group = "Behaviour";
  mine.answers = "Does it hold?";
  mine.needs = {"source"};
  mine.default_at = {"read"};
  mine.source = "project";
  model::Probe wide = mine;
  wide.name = "a-name-of-twenty-ch";
  wide.default_at.clear();
  model::Probe lacking = mine;
  lacking.name = "lacking";
  lacking.needs = {"http", "source"};
  lacking.needs_one_of = {"clock", "traffic"};
  std::string text = RenderPicker("read", {"source"}, {mine, wide, lacking});
  EXPECT_EQ(text.rfind("Which probes should run? Defaults for `read` are marked ●.\n", 0), 0u);
  EXPECT_NE(text.find("\n    ● fourteen-chars Does it hold? [this project]\n"), std::string::npos);
  EXPECT_NE(text.find("\n      a-name-of-twenty-ch Does it hold? [this project]\n"), std::string::npos);
  EXPECT_NE(text.find("\n    ✗ lacking        needs http, clock, traffic\n"), std::string::npos);
  EXPECT_NE(text.find("\n\n  Unavailable for this system\n"), std::string::npos);
  std::string tail = "\n  Enter to accept the defaults, or name the changes:\n    +clock +concurrency -appearance\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace vexa::discovery::runlog
