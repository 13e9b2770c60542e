// The probe runner end to end in a throwaway project: order and concurrency of the probes,
// every way a probe can end, stops through the stop file, a full event log, and declared
// probe programs that must leave no process behind.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "internal/base/json_writer.h"
#include "internal/discovery/model/rule.h"
#include "internal/discovery/run/run.h"
#include "internal/discovery/runlog/log.h"
#include "internal/discovery/tests/scratch.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::discovery::run {
namespace {

// A result that counts items.
class ItemsResult : public model::ProbeResult {
 public:
  explicit ItemsResult(int64_t n) : n_(n) {}
  model::Counters ProbeCounters() const override { return {{"items", n_}}; }
  void WriteJSON(json::Writer& w) const override {
    w.BeginObject().Key("items").Int(n_).EndObject();
  }

 private:
  int64_t n_;
};

class RunnerTest : public testing_support::Scratch {
 protected:
  static RunOptions Fast() {
    RunOptions o;
    o.timing.tick = std::chrono::milliseconds(10);
    o.timing.heartbeat = std::chrono::milliseconds(40);
    o.timing.poll = std::chrono::milliseconds(10);
    return o;
  }
  static model::Probe Fake(const std::string& name) {
    model::Probe p;
    p.name = name;
    p.effects = std::string(model::kEffectPassive);
    model::Rule r;
    r.counter = "items";
    r.answered_at = 1;
    p.answer = r;
    return p;
  }
  RunOutcome Go(const std::vector<model::Probe>& declared, std::vector<std::string> selected,
                const RunOptions& opts, Approve approve = nullptr) {
    model::Selection sel;
    sel.level = "read";
    sel.selected = std::move(selected);
    model::Environment env;
    env.source_root = dir_;
    return RunWith(Context::Background(), dir_, declared, approve, nullptr, sel, env, opts);
  }
  // The run's folder, once a run has made it.
  std::string RunDir() {
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/.vexa/discovery/runs")) {
      return e.path().string();
    }
    return "";
  }
  // One line per event that is not a heartbeat or progress: probe, kind and what it says.
  std::vector<std::string> Story(const RunOutcome& out) {
    std::vector<std::string> lines;
    auto content = fsutil::ReadFile(dir_ + "/.vexa/discovery/runs/" + out.record.runId +
                                    "/events.jsonl");
    EXPECT_TRUE(content.ok());
    std::istringstream in(content.ok() ? *content : "");
    std::string line;
    int64_t seq = 0;
    while (std::getline(in, line)) {
      auto ev = runlog::DecodeEvent(line);
      if (!ev.ok()) {
        ADD_FAILURE() << ev.error().message();
        continue;
      }
      runlog::Event* e = ev->get();
      EXPECT_EQ(e->head.seq, ++seq);
      std::string s = e->head.probe + " " + e->head.kind;
      if (auto* end = dynamic_cast<runlog::EndEvent*>(e)) s += " " + end->answer + " " + end->reason;
      if (auto* sig = dynamic_cast<runlog::SignalEvent*>(e)) {
        s += " " + sig->rule + " " + sig->mode + " " + sig->message;
      }
      if (auto* st = dynamic_cast<runlog::StoppedEvent*>(e)) {
        s += " " + st->by + (st->confirmed ? " confirmed" : " unconfirmed");
      }
      if (e->head.kind == "heartbeat" || e->head.kind == "progress") continue;
      lines.push_back(s);
    }
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST_F(RunnerTest, RunsAtMostFourAtOnceAndPutsAloneAndDeclaredProbesAfterThePool) {
  std::vector<model::Probe> declared;
  for (int i = 1; i <= 6; ++i) declared.push_back(Fake("p" + std::to_string(i)));
  model::Probe alone = Fake("lone");
  alone.alone = true;
  model::Probe prog = Fake("prog");
  prog.run = {"true"};
  prog.answer.reset();
  declared.push_back(alone);
  declared.push_back(prog);

  std::mutex mu;
  int running = 0, most = 0;
  std::vector<std::string> order;
  RunOptions opts = Fast();
  opts.dispatch = [&](const model::ProbeContext&, const model::Probe& p,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    {
      std::lock_guard<std::mutex> lock(mu);
      most = std::max(most, ++running);
      order.push_back("+" + p.name);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    {
      std::lock_guard<std::mutex> lock(mu);
      --running;
      order.push_back("-" + p.name);
    }
    return BuiltinResult(std::make_shared<ItemsResult>(2));
  };
  auto out = Go(declared, {"prog", "p1", "lone", "p2", "p3", "p4", "p5", "p6", "nobody"}, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_LE(most, 4);
  ASSERT_EQ(order.size(), 16u);
  // The pool's six first, in selection order of their starts; then prog and lone, alone.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(order[i][1], 'p') << order[i];
  Lines tail(order.end() - 4, order.end());
  EXPECT_EQ(tail, (Lines{"+prog", "-prog", "+lone", "-lone"}));
  EXPECT_EQ(out.record.failed, (std::map<std::string, std::string>{{"nobody", "no probe by that name"}}));
  EXPECT_EQ(out.record.command, "vexa specify probes run");
  EXPECT_EQ(out.record.results.size(), 8u);
  EXPECT_TRUE(out.record.VerifyResult(dir_, "p3").ok());
  auto again = runlog::ReadRecord(dir_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->results, out.record.results);
}

// The ways a probe ends, each with its events and what the record keeps.
TEST_F(RunnerTest, EndsEachProbeAsItsCauseSays) {
  model::Probe reqs = Fake("reqs");
  model::Probe slow = Fake("slow");
  slow.timeout = std::chrono::milliseconds(50);
  model::Probe bad = Fake("bad");
  model::Probe broken = Fake("broken");
  model::Probe fine = Fake("fine");
  model::Probe empty = Fake("empty");
  RunOptions opts = Fast();
  opts.budgetRequests = 25;
  opts.dispatch = [&](const model::ProbeContext& pc, const model::Probe& p,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    model::Observation o;
    o.method = "GET";
    o.path = "/x";
    if (p.name == "reqs") {
      o.status = 200;
      for (int i = 0; i < 26; ++i) pc.hooks.observe(o);
      pc.ctx.Wait();
      return pc.ctx.Err().value();
    }
    if (p.name == "slow") {
      pc.ctx.Wait();
      return BuiltinResult(std::make_shared<ItemsResult>(1));  // dropped: the budget ended it
    }
    if (p.name == "bad") {
      o.status = 503;
      for (int i = 0; i < 25 && !pc.ctx.Done(); ++i) {
        pc.hooks.observe(o);
        pc.hooks.capture(o, "", "oops");
      }
      return pc.ctx.Err().value_or(Error("not ended"));
    }
    if (p.name == "broken") return Error("dial tcp: connection refused");
    if (p.name == "empty") return BuiltinResult(std::make_shared<ItemsResult>(0));
    return BuiltinResult(std::make_shared<ItemsResult>(4));
  };
  auto out = Go({reqs, slow, bad, broken, fine, empty},
                {"reqs", "slow", "bad", "broken", "fine", "empty"}, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  Lines story = Story(out);
  auto has = [&](const std::string& s) {
    return std::find(story.begin(), story.end(), s) != story.end();
  };
  EXPECT_TRUE(has("reqs signal budget block reached the request budget of 25"));
  EXPECT_TRUE(has("reqs end not_answered budget"));
  EXPECT_TRUE(has("reqs stopped budget confirmed"));
  EXPECT_TRUE(has("slow signal budget block reached the time budget of 50ms"));
  EXPECT_TRUE(has("slow end not_answered budget"));
  EXPECT_TRUE(has("bad signal consecutive-failures monitor 10 requests in a row failed"));
  EXPECT_TRUE(has("bad signal all-same-error block all 20 requests failed the same way: status 503"));
  EXPECT_TRUE(has("bad end not_answered most responses failed the same way"));
  EXPECT_TRUE(has("bad stopped signal confirmed"));
  EXPECT_TRUE(has("broken end not_answered failed"));
  EXPECT_TRUE(has("fine end answered "));
  EXPECT_TRUE(has("empty signal nothing-read monitor nothing was read for the answer"));
  EXPECT_EQ(out.record.failed, (std::map<std::string, std::string>{
                                   {"bad", "a block signal ended the probe"},
                                   {"broken", "refused"},
                                   {"reqs", "the request budget was reached"},
                                   {"slow", "the time budget was reached"}}));
  EXPECT_TRUE(out.record.stopped.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/.vexa/discovery/slow.json"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/.vexa/discovery/fine.json"));
  // The failing requests of "bad" are its evidence; the end event names the file.
  auto rows = fsutil::ReadFile(RunDir() + "/evidence/bad.jsonl");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->substr(0, rows->find('\n')),
            R"({"method":"GET","path":"/x","status":503,"requestBytes":0,"responseBytes":4})");
}

TEST_F(RunnerTest, StopsOneProbeThroughTheStopFile) {
  model::Probe a = Fake("a");
  model::Probe b = Fake("b");
  RunOptions opts = Fast();
  opts.dispatch = [&](const model::ProbeContext& pc, const model::Probe& p,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    if (p.name == "a") {
      std::string id = std::filesystem::path(RunDir()).filename().string();
      // A name the pattern refuses and a second request of the same probe change nothing.
      EXPECT_FALSE(runlog::RequestStop(dir_, id, "no_such", std::chrono::system_clock::now()).ok());
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "b", std::chrono::system_clock::now()).ok());
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "a", std::chrono::system_clock::now()).ok());
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "a", std::chrono::system_clock::now()).ok());
      pc.ctx.Wait();
      return pc.ctx.Err().value();
    }
    return BuiltinResult(std::make_shared<ItemsResult>(1));
  };
  // "a" is put aside so that "b" has ended before the stops are asked for.
  a.alone = true;
  auto out = Go({a, b}, {"b", "a"}, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  Lines story = Story(out);
  Lines want = {"b start",  "b end answered ", "a start", "a end not_answered stopped",
                "a stopped person confirmed"};
  EXPECT_EQ(story, want);
  EXPECT_EQ(out.record.stopped, (std::map<std::string, std::string>{{"a", "stopped by a person"}}));
  EXPECT_TRUE(out.record.Ran("a"));
}

TEST_F(RunnerTest, StoppingTheRunEndsLiveProbesAndStartsNoMore) {
  model::Probe a = Fake("a");
  model::Probe b = Fake("b");
  model::Probe later = Fake("later");
  later.alone = true;
  std::atomic<int> started{0};
  RunOptions opts = Fast();
  opts.dispatch = [&](const model::ProbeContext& pc, const model::Probe&,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    if (++started == 2) {
      std::string id = std::filesystem::path(RunDir()).filename().string();
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "", std::chrono::system_clock::now()).ok());
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "", std::chrono::system_clock::now()).ok());
    }
    pc.ctx.Wait();
    return pc.ctx.Err().value();
  };
  auto out = Go({a, b, later}, {"a", "b", "later"}, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  Lines story = Story(out);
  auto count = [&](const std::string& s) { return std::count(story.begin(), story.end(), s); };
  EXPECT_EQ(count("a end not_answered stopped"), 1);
  EXPECT_EQ(count("b end not_answered stopped"), 1);
  EXPECT_EQ(count("a stopped person confirmed"), 1);
  EXPECT_EQ(count("later end not_answered not run"), 1);
  EXPECT_EQ(count("later start"), 0);
  EXPECT_EQ(count(" stopped person confirmed"), 1);  // the run's own, once
  EXPECT_EQ(out.record.stopped.size(), 3u);
  EXPECT_EQ(out.record.stopped["later"], "stopped by a person");
}

TEST_F(RunnerTest, AFullEventLogEndsTheRunButNotTheDriver) {
  model::Probe filler = Fake("filler");
  model::Probe second = Fake("second");
  model::Probe third = Fake("third");
  filler.alone = second.alone = third.alone = true;
  RunOptions opts = Fast();
  opts.dispatch = [&](const model::ProbeContext& pc, const model::Probe& p,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    if (p.name == "filler") {
      // Fill the log past its cap: lines too long for any reader, then one that numbers on.
      std::ofstream f(RunDir() + "/events.jsonl", std::ios::app);
      std::string pad(33000, 'x');
      for (int i = 0; i < 320; ++i) f << pad << "\n";
      f << R"({"seq":10699})" << "\n";
      return BuiltinResult(std::make_shared<ItemsResult>(1));
    }
    pc.ctx.Wait();
    return pc.ctx.Err().value();
  };
  auto out = Go({filler, second, third}, {"filler", "second", "third"}, opts);
  EXPECT_FALSE(out.err);
  EXPECT_EQ(out.record.failed, (std::map<std::string, std::string>{
                                   {"second", "the run's event file is full"},
                                   {"third", "the run's event file is full"}}));
  // The filler's own end, then the two that the full log ended.
  auto page = runlog::scanRun(dir_, out.record.runId, 10699, 0);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->page.events.size(), 3u);
  EXPECT_NE(page->page.events[0].find(R"("probe":"filler","kind":"end")"), std::string::npos);
  EXPECT_NE(page->page.events[1].find(R"("probe":"second","kind":"end")"), std::string::npos);
  EXPECT_NE(page->page.events[1].find("log-full"), std::string::npos);
  EXPECT_NE(page->page.events[2].find("not run"), std::string::npos);
  EXPECT_EQ(page->page.skipped, 321);  // the filler lines are no events
  EXPECT_TRUE(page->page.ended);
  EXPECT_EQ(page->page.endReason, "finished");
}

// Declared probes run their programs in process groups; nothing they start outlives them.
TEST_F(RunnerTest, DeclaredProbeProgramsAnswerFailOrAreStoppedWithTheirWholeGroup) {
  std::string pidfile = dir_ + "/child.pid";
  Script("clean.sh", "cat >/dev/null; echo '{\"version\":1,\"probe\":\"clean\",\"examined\":3,"
                     "\"findings\":[{\"element\":\"/health\",\"says\":\"ok\"}]}'\n");
  Script("failing.sh", "echo 'it broke' >&2; exit 3\n");
  Script("held.sh",
         "sleep 30 &\necho $! > " + pidfile +
             "\nfor f in " + dir_ + "/.vexa/discovery/runs/*/; do printf '{\"probe\":\"held\",\"at\":\"x\"}\\n' >> \"$f/stops.jsonl\"; done\n"
             "sleep 30\n");
  auto declare = [](const std::string& name, const std::string& script) {
    model::Probe p;
    p.name = name;
    p.effects = std::string(model::kEffectPassive);
    p.run = {"./" + script};
    model::Rule r;
    r.counter = "examined";
    r.answered_at = 1;
    p.answer = r;
    return p;
  };
  std::vector<model::Probe> declared = {declare("clean", "clean.sh"), declare("failing", "failing.sh"),
                                        declare("held", "held.sh"), declare("unapproved", "clean.sh")};
  RunOptions opts = Fast();
  Approve approve = [](const model::Probe& p) { return p.name != "unapproved"; };
  auto out = Go(declared, {"clean", "failing", "held", "unapproved"}, opts, approve);
  ASSERT_FALSE(out.err) << out.err->message();
  EXPECT_EQ(out.record.failed, (std::map<std::string, std::string>{
                                   {"failing", "other"},
                                   {"unapproved", "its command has not been approved to run"}}));
  EXPECT_EQ(out.record.stopped, (std::map<std::string, std::string>{{"held", "stopped by a person"}}));
  Lines story = Story(out);
  EXPECT_NE(std::find(story.begin(), story.end(), "held stopped person confirmed"), story.end());
  EXPECT_NE(std::find(story.begin(), story.end(), "clean end answered "), story.end());
  auto result = fsutil::ReadFile(dir_ + "/.vexa/discovery/clean.json");
  ASSERT_TRUE(result.ok());
  EXPECT_NE(result->find("\"examined\": 3"), std::string::npos);

  auto pid_text = fsutil::ReadFile(pidfile);
  ASSERT_TRUE(pid_text.ok());
  pid_t pid = std::stoi(*pid_text);
  // Gone, or at most a zombie waiting for the system to collect it.
  bool alive = ::kill(pid, 0) == 0;
  if (alive) {
    auto stat = fsutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    alive = stat.ok() && stat->find(") Z ") == std::string::npos;
  }
  EXPECT_FALSE(alive) << "the probe's background process outlived its run";
}

}  // namespace
}  // namespace vexa::discovery::run

namespace vexa::discovery::run {
namespace {

TEST_F(RunnerTest, ExtendsTheSurfaceBeforeThePoolAndKeepsDigestsOfProbesNotSelected) {
  model::Probe surface;
  surface.name = "surface";
  surface.effects = std::string(model::kEffectPassive);
  model::Probe extra = Fake("extra");
  extra.extends = "surface";
  model::Probe user = Fake("user");
  std::vector<model::Element> seen;
  RunOptions opts = Fast();
  bool fail_surface = false;
  opts.dispatch = [&](const model::ProbeContext&, const model::Probe& p,
                      const std::vector<model::Element>& elements) -> Result<BuiltinResult> {
    if (p.name == "surface") {
      if (fail_surface) return Error("boom");
      auto s = std::make_shared<model::SurfaceResult>();
      s->elements = {{"route", "/a", "a.go", 1, ""}};
      s->counts["route"] = 1;
      return BuiltinResult(s);
    }
    if (p.name == "extra") {
      auto d = std::make_shared<DeclaredResult>();
      d->answer.elements = {{"route", "/a", "", 0}, {"", "/b", "x.go", 2}, {"route", "", "", 0}};
      d->answer.findings = {{"/c", "found", ""}, {"", "nothing", ""}};
      return BuiltinResult(d);
    }
    seen = elements;
    return BuiltinResult(std::make_shared<ItemsResult>(1));
  };
  auto out = Go({surface, extra, user}, {"extra", "surface", "user"}, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  std::vector<std::string> names;
  for (const auto& e : seen) names.push_back(e.name + "<" + e.via);
  EXPECT_EQ(names, (std::vector<std::string>{"/a<", "/b<extra", "/c<extra"}));
  auto merged = fsutil::ReadFile(dir_ + "/.vexa/discovery/surface.json");
  ASSERT_TRUE(merged.ok());
  EXPECT_NE(merged->find("\"/c\""), std::string::npos);
  std::string surface_digest = out.record.results.at("surface");

  // A run of "user" alone keeps the surface's digest; a run in which the surface fails drops it.
  out = Go({surface, extra, user}, {"user"}, opts);
  EXPECT_EQ(out.record.results.at("surface"), surface_digest);
  fail_surface = true;
  out = Go({surface, extra, user}, {"surface"}, opts);
  EXPECT_EQ(out.record.results.count("surface"), 0u);
  EXPECT_EQ(out.record.failed.at("surface"), "other");
}

}  // namespace
}  // namespace vexa::discovery::run

namespace vexa::discovery::run {
namespace {

TEST_F(RunnerTest, WatchesAQuietProbeAndReportsAStopItsWorkIgnores) {
  model::Probe quiet = Fake("quiet");
  quiet.effects = std::string(model::kEffectRead);
  model::Probe deaf = Fake("deaf");
  deaf.alone = true;
  RunOptions opts = Fast();
  opts.timing.stuckAfter = std::chrono::milliseconds(30);
  opts.timing.grace = std::chrono::milliseconds(30);
  opts.dispatch = [&](const model::ProbeContext&, const model::Probe& p,
                      const std::vector<model::Element>&) -> Result<BuiltinResult> {
    if (p.name == "deaf") {
      std::string id = std::filesystem::path(RunDir()).filename().string();
      EXPECT_TRUE(runlog::RequestStop(dir_, id, "deaf", std::chrono::system_clock::now()).ok());
    }
    // Works on, whatever its context says.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return BuiltinResult(std::make_shared<ItemsResult>(1));
  };
  model::Selection sel;
  sel.level = "run";
  sel.selected = {"quiet", "deaf"};
  model::Environment env;
  env.base_url = "http://127.0.0.1:1/api/?key=secret";
  env.target = model::DeclaredTarget{"http://127.0.0.1:1/api", std::string(model::kTargetCopy)};
  auto out = RunWith(Context::Background(), dir_, {quiet, deaf}, nullptr, nullptr, sel, env, opts);
  ASSERT_FALSE(out.err) << out.err->message();
  Lines story = Story(out);
  auto at = [&](const std::string& s) { return std::find(story.begin(), story.end(), s) - story.begin(); };
  EXPECT_LT(at("quiet signal stuck monitor no request or progress for 30ms"), story.size());
  EXPECT_LT(at("deaf stopped person unconfirmed"), at("deaf end not_answered stopped"));
  EXPECT_EQ(out.record.stopped.at("deaf"), "stopped by a person");
  EXPECT_EQ(out.record.system, "http://127.0.0.1:1/api/");
  auto events = fsutil::ReadFile(RunDir() + "/events.jsonl");
  EXPECT_NE(events->find(R"("probe":"quiet","kind":"progress","done":0,"status":{"2xx":0)"),
            std::string::npos);
  EXPECT_NE(events->find(R"("target":"http://127.0.0.1:1/api/"})"), std::string::npos);
  EXPECT_EQ(events->find("secret"), std::string::npos);
}

}  // namespace
}  // namespace vexa::discovery::run

namespace vexa::discovery::run {
namespace {

TEST_F(RunnerTest, DispatchesDeclaredProgramsWithTheirWordsAndMarksCutOutput) {
  Script("silent.sh", "exit 1\n");
  Script("cut.sh",
         "cat >/dev/null\n(sleep 8 &)\n"
         "echo '{\"version\":1,\"probe\":\"cut\",\"examined\":1,\"detail\":{\"n\":1}}'\n");
  model::Probe p;
  p.name = "silent";
  p.effects = std::string(model::kEffectPassive);
  p.run = {"./silent.sh"};
  model::ProbeContext pc;
  model::Selection sel;
  sel.level = "read";
  model::Environment env;
  Approve yes = [](const model::Probe&) { return true; };
  auto failed = runOne(pc, dir_, {}, yes, p, sel, env);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit status 1: no detail");
  auto refused = runOne(pc, dir_, {}, nullptr, p, sel, env);
  EXPECT_EQ(failureReason(refused.error()), "its command has not been approved to run");

  p.name = "cut";
  p.run = {"./cut.sh"};
  auto cut = runOne(pc, dir_, {}, yes, p, sel, env);
  ASSERT_TRUE(cut.ok()) << cut.error().message();
  auto* d = dynamic_cast<const DeclaredResult*>(cut->get());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->answer.detail, R"({"n":1,"output_cut_after_exit":true})");
}

}  // namespace
}  // namespace vexa::discovery::run
