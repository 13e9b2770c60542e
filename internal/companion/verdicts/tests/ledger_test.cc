// The verdict record and the ledger reader: the seal over the canonical form, the checks and
// their messages, path confinement and the reading of a ledger folder with its problems.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/verdicts/ledger.h"
#include "internal/companion/verdicts/tests/fixture.h"
#include "internal/companion/verdicts/verdicts.h"

namespace vexa::companion::verdicts::testing {
namespace {

// Every escape of the canonical form at once: "<" in a name, tab, backspace, form feed, another
// control character, a non-ASCII letter, a line separator and an invalid byte in a text, and a
// detail with white space, "&" and "<>" and a number written 1.50. The golden digest was taken
// once with sha256sum over the canonical text below.
Verdict GoldenVerdict() {
  Verdict v;
  v.verdictId = "v1";
  v.observedAt = "2026-01-02T03:04:05Z";
  v.recordedAt = "2026-01-02T04:00:00Z";
  v.control.rowId = "r1";
  v.control.name = "A<B";
  v.control.bundle = {"shop", 3};
  v.mechanism = "eval";
  v.environment = "pre-production";
  v.boundary = {"run", "evals/x"};
  v.subject.systemId = "shop";
  v.conclusion = "upheld";
  v.outcome = "passed";
  v.reason = {"held", "tab\there \b\f\x01 \xc3\xa9 \xe2\x80\xa8 \xff"};
  v.source.kind = "import";
  v.source.seal = "sha256:whatever-it-held";
  v.integrity.hash = "sha256:abc";
  v.detail = "{ \"note\" : \"x\\by & <z>\",\n \"n\": 1.50 }";
  return v;
}

constexpr char kGoldenCanonical[] =
    R"({"verdictId":"v1","observedAt":"2026-01-02T03:04:05Z","recordedAt":"2026-01-02T04:00:00Z",)"
    R"("control":{"rowId":"r1","name":"A\u003cB","bundle":{"systemId":"shop","revision":3}},)"
    R"("mechanism":"eval","environment":"pre-production","boundary":{"kind":"run","ref":"evals/x"},)"
    R"("subject":{"systemId":"shop"},"conclusion":"upheld","outcome":"passed",)"
    R"("reason":{"code":"held","text":"tab\there \b\f\u0001 )"
    "\xc3\xa9"
    R"( \u2028 \ufffd"},)"
    R"("evidence":null,"source":{"kind":"import"},"integrity":{"hash":"sha256:abc"},)"
    R"("detail":{"note":"x\by \u0026 \u003cz\u003e","n":1.50}})";

constexpr char kGoldenSeal[] = "sha256:8da909a690233f5e18178ec3599422faa1c8dc70361d96d810e562c0814d2720";

TEST(VerdictSeal, CanonicalFormAndDigestMatchTheGoldenValue) {
  Verdict v = GoldenVerdict();
  v.source.seal.clear();
  json::Writer w(canonicalWriting());
  writeVerdict(w, v);
  auto text = w.Finish();
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, kGoldenCanonical);
  // The seal is taken without the seal member, whatever it held.
  EXPECT_EQ(sealOf(GoldenVerdict()), kGoldenSeal);
}

TEST(VerdictSeal, LineKeepsHtmlCharactersAndReadsBackSealed) {
  // Without the invalid byte: it reads back as U+FFFD, a different text.
  Verdict v = GoldenVerdict();
  v.reason.text = "tab\there \b\f\x01 \xc3\xa9 \xe2\x80\xa8";
  v.source.seal = sealOf(v);
  auto line = encodeLine(v);
  ASSERT_TRUE(line.ok());
  EXPECT_NE(line->find(R"("name":"A<B")"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"("note":"x\by & <z>")"), std::string::npos) << *line;
  EXPECT_NE(line->find(R"(\b\f)"), std::string::npos) << *line;
  auto back = decodeVerdict(*line);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_TRUE(sealed(*back));
  EXPECT_EQ(back->reason.text, v.reason.text);
}

TEST(VerdictSeal, AbsentAndEmptyListsAndNullDetailStayApart) {
  Verdict v = LedgerProject::Sample("v1");
  auto absent = encodeLine(v);
  v.evidence = std::vector<Evidence>{};
  v.detail = "null";
  auto empty = encodeLine(v);
  ASSERT_TRUE(absent.ok() && empty.ok());
  EXPECT_NE(absent->find(R"("evidence":null)"), std::string::npos);
  EXPECT_EQ(absent->find("detail"), std::string::npos);
  EXPECT_NE(empty->find(R"("evidence":[])"), std::string::npos);
  EXPECT_NE(empty->find(R"("detail":null)"), std::string::npos);
  auto back = decodeVerdict(*empty);
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(back->evidence.has_value());
  EXPECT_EQ(back->detail, std::optional<std::string>("null"));
  EXPECT_NE(sealOf(back.value()), sealOf(LedgerProject::Sample("v1")));
}

TEST(VerdictCheck, FirstBrokenRuleGivesItsMessage) {
  struct Case {
    std::function<void(Verdict&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {[](Verdict&) {}, ""},
      {[](Verdict& v) { v.verdictId.clear(); v.mechanism = "x"; }, "verdictId is missing"},
      {[](Verdict& v) { v.control.rowId.clear(); }, "control.rowId is missing"},
      {[](Verdict& v) { v.mechanism = "probe"; },
       R"(mechanism "probe" is not one of [guardrail human sanitizer eval gate])"},
      {[](Verdict& v) { v.environment = "prod"; },
       R"(environment "prod" is not one of [documents pre-production production])"},
      {[](Verdict& v) { v.conclusion = ""; },
       R"(conclusion "" is not one of [upheld breached varied inconclusive error])"},
      {[](Verdict& v) { v.observedAt = "2026-01-02 03:04:05"; },
       R"(observedAt "2026-01-02 03:04:05" is not an RFC 3339 time)"},
      {[](Verdict& v) { v.observedAt = "2026-01-02T03:04:05.123456789+02:00"; }, ""},
  };
  for (const auto& c : cases) {
    Verdict v = LedgerProject::Sample("v1");
    c.change(v);
    auto r = check(v);
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.want);
  }
}

TEST(VerdictCheck, LoadedObservationMayLeadTheClockByFiveMinutes) {
  const std::string now = "2026-01-02T00:00:00Z";
  EXPECT_TRUE(checkLoaded(LedgerProject::Sample("v", "2026-01-02T00:05:00Z"), now).ok());
  EXPECT_TRUE(checkLoaded(LedgerProject::Sample("v", "2026-01-02T02:04:59+02:00"), now).ok());
  auto late = checkLoaded(LedgerProject::Sample("v", "2026-01-02T00:05:01Z"), now);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), R"(observedAt "2026-01-02T00:05:01Z" is in the future)");
  EXPECT_FALSE(checkLoaded(LedgerProject::Sample("v", "2026-01-02T00:05:00.000000001Z"), now).ok());
  EXPECT_FALSE(checkLoaded(LedgerProject::Sample("v"), "yesterday").ok());
}

TEST(VerdictDecode, WrongTypesFailAndUnknownKeysAreIgnored) {
  EXPECT_TRUE(decodeVerdict(R"({"verdictId":"a","extra":{"x":[1]}})").ok());
  EXPECT_FALSE(decodeVerdict(R"({"verdictId":5})").ok());
  EXPECT_FALSE(decodeVerdict(R"({"control":{"bundle":{"revision":1.5}}})").ok());
  EXPECT_FALSE(decodeVerdict("[]").ok());
  EXPECT_FALSE(decodeVerdict(R"({"verdictId":"a"} x)").ok());
}

TEST_F(LedgerProject, InsideConfinesPathsAndRefusesFilesOnTheWay) {
  Write("notes/file.txt", "x");
  ASSERT_EQ(::symlink(root_.c_str(), (project_ + "/link").c_str()), 0);
  struct Case {
    std::string rel, want;
  };
  const std::vector<Case> cases = {
      {"a/b/c.ndjson", project_ + "/a/b/c.ndjson"},
      {"notes/./x/../file.txt", project_ + "/notes/file.txt"},
      {"link", project_ + "/link"},  // the last element is the reader's to judge
      {"", "400  is not a path inside the project"},
      {"../shop2/x", "400 ../shop2/x is not a path inside the project"},
      {"notes/file.txt/x", "400 notes/file.txt/x passes through file.txt, which is not a folder"},
      {"link/x", "400 link/x passes through link, which is not a folder"},
  };
  for (const auto& c : cases) {
    auto r = inside(project_, c.rel);
    std::string got = r.ok() ? *r : std::to_string(StatusCodeOf(r.error())) + " " + r.error().message();
    EXPECT_EQ(got, c.want) << c.rel;
  }
}

TEST_F(LedgerProject, ReadLedgerEdgeCases) {
  Verdict unknownKey = Sample("v-extra", "2026-01-01T00:00:00Z");
  std::string withExtra = SealedLine(unknownKey);
  withExtra.insert(1, R"("addedLater":[1,2],)");
  Verdict simulatedOne = Sample("v-sim");
  simulatedOne.source.kind = "simulated";
  std::string edited = SealedLine(Sample("v-edited"));
  edited.replace(edited.find("upheld"), 6, "uphelD");
  Verdict badMechanism = Sample("v-bad");
  badMechanism.mechanism = "probe";

  // Walk order: a.ndjson, b.ndjson, then the folder deep/ and its files.
  Write(".vexa/verdicts/a.ndjson", "\n  \n{ not json\n" + SealedLine(Sample("v1", "2026-01-02T03:00:00+01:00")) + "\n");
  Write(".vexa/verdicts/b.ndjson", SealedLine(Sample("v1")) + "\nnull\n{}\n" + SealedLine(simulatedOne) + "\n" +
                                       edited + "\n" + withExtra + "\n" + SealedLine(badMechanism));
  Write(".vexa/verdicts/deep/er/c.ndjson", SealedLine(Sample("v0", "2026-01-02T02:00:00Z")) + "\n");
  Write(".vexa/verdicts/x.NDJSON", SealedLine(Sample("ignored-1")));
  Write(".vexa/verdicts/x.ndjson.bak", SealedLine(Sample("ignored-2")));
  Write(".vexa/verdicts/controls.yaml", "schema_version: 1\n");
  Write(".vexa/verdicts/unread.ndjson", "");
  ::chmod((project_ + "/.vexa/verdicts/unread.ndjson").c_str(), 0);
  const bool rootCanRead = ::access((project_ + "/.vexa/verdicts/unread.ndjson").c_str(), R_OK) == 0;

  auto l = readLedger(project_);
  ASSERT_TRUE(l.ok()) << l.error().message();

  struct Want {
    std::string file;
    int line;
    std::string error;  // a prefix
  };
  std::vector<Want> problems = {
      {".vexa/verdicts/a.ndjson", 3, "not a verdict: "},
      {".vexa/verdicts/b.ndjson", 1, "verdict v1 is also in .vexa/verdicts/a.ndjson"},
      {".vexa/verdicts/b.ndjson", 7, R"(mechanism "probe" is not one of)"},
  };
  if (!rootCanRead) problems.push_back({".vexa/verdicts/unread.ndjson", 0, "open "});
  ASSERT_EQ(l->problems.size(), problems.size());
  for (size_t i = 0; i < problems.size(); ++i) {
    EXPECT_EQ(l->problems[i].file, problems[i].file) << i;
    EXPECT_EQ(l->problems[i].line, problems[i].line) << i;
    EXPECT_TRUE(l->problems[i].error.starts_with(problems[i].error)) << l->problems[i].error;
  }
  EXPECT_EQ(l->simulated, 1);
  EXPECT_EQ(l->selfDeclared, 3);  // null, {} and the edited line

  // Newest first; v1 and v0 share one instant and go by id.
  std::vector<std::string> ids, files;
  for (const auto& e : l->all) {
    ids.push_back(e.v.verdictId);
    files.push_back(e.file);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"v0", "v1", "v-extra"}));
  EXPECT_EQ(files, (std::vector<std::string>{".vexa/verdicts/deep/er/c.ndjson", ".vexa/verdicts/a.ndjson",
                                             ".vexa/verdicts/b.ndjson"}));
}

TEST_F(LedgerProject, MissingOrLinkedLedgerIsEmptyAndAFileOnTheWayFails) {
  auto none = readLedger(project_);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->all.empty() && none->problems.empty());

  Write("elsewhere/a.ndjson", SealedLine(Sample("v1")));
  fs::create_directories(project_ + "/.vexa");
  ASSERT_EQ(::symlink((project_ + "/elsewhere").c_str(), (project_ + "/.vexa/verdicts").c_str()), 0);
  auto linked = readLedger(project_);
  ASSERT_TRUE(linked.ok());
  EXPECT_TRUE(linked->all.empty());

  fs::remove_all(project_ + "/.vexa");
  Write(".vexa", "a file");
  auto through = readLedger(project_);
  ASSERT_FALSE(through.ok());
  EXPECT_EQ(StatusCodeOf(through.error()), 400);
  EXPECT_EQ(through.error().message(), ".vexa/verdicts passes through .vexa, which is not a folder");
}

TEST_F(LedgerProject, ReadAttributesVerdictsToTheProjectByItsSystemNames) {
  Verdict old = Sample("v-old");
  old.control.bundle.systemId = "old-name";
  Verdict other = Sample("v-other");
  other.control.bundle.systemId = "another";
  Verdict none = Sample("v-none");
  none.control.bundle.systemId = "";
  Write(".vexa/verdicts/a.ndjson", SealedLine(old) + "\n" + SealedLine(other) + "\n" + SealedLine(none) + "\n");
  policies::SignedBundle b;
  b.SystemID = "shop-signed";
  b.PreviousSystemID = "old-name";
  API api({});
  auto l = api.read("shop", project_, {b});
  ASSERT_TRUE(l.ok());
  std::map<std::string, std::string> systems;
  for (const auto& e : l->all) systems[e.v.verdictId] = e.system;
  EXPECT_EQ(systems, (std::map<std::string, std::string>{{"v-old", "shop"}, {"v-other", "another"}, {"v-none", ""}}));
  EXPECT_EQ(l->ids, (std::set<std::string>{"shop", "shop-signed", "old-name"}));

  API lookup({.Project = [this](const std::string& id) -> std::optional<std::string> {
    if (id == "shop") return project_;
    return std::nullopt;
  }});
  auto unknown = lookup.Ledger("nope");
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->second);
  auto known = lookup.Ledger("shop");
  ASSERT_TRUE(known.ok());
  EXPECT_TRUE(known->second);
  EXPECT_EQ(known->first.size(), 3u);
}

TEST(VerdictBounds, ParseBoundTakesTimesAndDays) {
  struct Case {
    std::string value;
    bool end;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", false, "none"},
      {"2026-01-02T03:00:00+01:00", false, "2026-01-02T02:00:00Z"},
      {"2026-01-02T03:00:00.5Z", true, "2026-01-02T03:00:00.5Z"},
      {"2026-03-01", false, "2026-03-01T00:00:00Z"},
      {"2026-03-01", true, "2026-03-01T23:59:59.999999999Z"},
      {"2026-02-30", false, R"(400 from must be an RFC 3339 time or a date, not "2026-02-30")"},
      {"yesterday\n", false, R"(400 from must be an RFC 3339 time or a date, not "yesterday\n")"},
  };
  for (const auto& c : cases) {
    auto r = ParseBound("from", c.value, c.end);
    std::string got;
    if (!r.ok()) {
      got = std::to_string(StatusCodeOf(r.error())) + " " + r.error().message();
    } else {
      got = r->has_value() ? FormatRFC3339Nano(**r) : "none";
    }
    EXPECT_EQ(got, c.want) << c.value;
  }
}

}  // namespace
}  // namespace vexa::companion::verdicts::testing
