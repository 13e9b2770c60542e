// The record store over throwaway git repositories: identifiers and refusals, places and the
// project root, entries across layers, links refused, and the write journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/format.h"
#include "internal/base/hash.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/record/store/event.h"
#include "internal/record/store/files.h"
#include "internal/record/store/journal.h"
#include "internal/record/store/lock.h"
#include "internal/record/store/person.h"
#include "internal/record/store/places.h"
#include "internal/record/store/refusal.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::record::store {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::ReadAll;
using testing_support::At;
using testing_support::ScratchProject;
using testing_support::Sh;

TEST(ReID, AcceptsOnlyIdsThatCanNameAFile) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"Refund-approval-2", true},
      {"7-", true},
      {std::string(80, 'x'), true},
      {"", false},
      {"-leading", false},
      {std::string(81, 'x'), false},
      {"..", false},
      {"a/b", false},
      {"a_b", false},
      {"a b", false},
      {"caf\xc3\xa9", false},
      {".locks", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(reID(c.id), c.ok);
    auto checked = checkIdeaName(c.id);
    EXPECT_EQ(checked.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(checked.error().message(), Sprintf("%q cannot name an idea", c.id));
      ASSERT_NE(AsRecordError(checked.error()), nullptr);
      EXPECT_EQ(AsRecordError(checked.error())->Status, 400);
    }
  }
}

TEST(Refusals, CarryStatusMessageRemedyAndKind) {
  struct Case {
    Error err;
    int status;
    std::string msg, remedy, kind;
  } cases[] = {
      {damaged("refunds", Error("unexpected end of JSON input")), 409,
       "the record of idea refunds cannot be read: unexpected end of JSON input",
       "repair the file in .vexa/record/refunds/ (a git merge conflict or a hand edit) and commit it",
       "damaged"},
      {linkedFile("/p", "/p/.vexa/record/a/idea.json"), 409,
       ".vexa/record/a/idea.json is a link or not a plain file, which the console does not follow",
       "replace it with the file itself, or remove it", "linked-file"},
      {WordsTooLong(), 400,
       "an idea's words are at most 4000 characters, the most /vexa:specify is started with",
       "shorten the words to at most 4000 characters; add detail as the idea's materials, or as "
       "words added to it later",
       "too-long"},
      {NoSpec("refunds"), 409, "idea refunds links no spec, so there is no spec to answer",
       "run /vexa:specify until it writes the spec, or link one: vexa specify idea link --idea "
       "refunds --spec <spec>",
       "no-spec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    Error wrapped = Wrap(c.err, "changing the idea");
    const RecordError* r = AsRecordError(wrapped);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(c.err.message(), c.msg);
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->Msg, c.msg);
    EXPECT_EQ(r->Remedy, c.remedy);
    EXPECT_EQ(r->Kind, c.kind);
    EXPECT_EQ(StatusCodeOf(wrapped), c.status);
  }
}

TEST(Person, IsNamesOnlyAPerson) {
  Person git{"ann@example.com", "git", "ann@example.com"};
  Person login{"ann", "vexa-login", "ann@example.com"};
  EXPECT_TRUE(git.Is("ann@example.com"));
  EXPECT_TRUE(login.Is("ann"));
  EXPECT_TRUE(login.Is("ann@example.com"));
  EXPECT_FALSE(login.Is(""));
  EXPECT_FALSE(login.Is("bob"));
  EXPECT_FALSE((Person{"ann", "agent", ""}.Is("ann")));
  EXPECT_FALSE((Person{"vexa-daemon", "daemon", ""}.Is("vexa-daemon")));
}

TEST(CallerFromEnv, FindsTheSystemHeader) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    std::string want;
  } cases[] = {
      {"gateway headers", {"VEXA_GATEWAY_HEADERS=x-other: 1\nX-Vexa-System-Id:  shop \n"}, "shop"},
      {"variable name in any case", {"vexa_gateway_headers=x-vexa-system-id: a"}, "a"},
      {"empty value passed over",
       {"VEXA_GATEWAY_HEADERS=x-vexa-system-id:  \r\nx-vexa-system-id: b"}, "b"},
      {"gateway first",
       {"ANTHROPIC_CUSTOM_HEADERS=x-vexa-system-id: late", "VEXA_GATEWAY_HEADERS=x-vexa-system-id: first"},
       "first"},
      {"agent headers when the gateway has none",
       {"VEXA_GATEWAY_HEADERS=x-other: 1", "ANTHROPIC_CUSTOM_HEADERS=x-vexa-system-id: late"}, "late"},
      {"none", {"PATH=/bin", "X_VEXA_SYSTEM_ID=nope"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallerFromEnv(c.env), c.want);
  }
}

class StoreTest : public ScratchProject {};

TEST_F(StoreTest, Who_TakesTheLoginElseGitEmail) {
  EXPECT_FALSE(Who(root_, "").has_value());
  Sh(root_, "git config user.email ann@example.com");
  EXPECT_EQ(Who(root_, "ann"), (Person{"ann", "vexa-login", "ann@example.com"}));
  EXPECT_EQ(Who(root_, ""), (Person{"ann@example.com", "git", "ann@example.com"}));
  EXPECT_EQ(Who(root_, "vexa-daemon"), (Person{"ann@example.com", "git", "ann@example.com"}));
  Sh(root_, "git config user.email vexa-daemon");
  EXPECT_FALSE(Who(root_, "vexa-daemon").has_value());
}

TEST_F(StoreTest, Who_OutsideAnyRepository_ReadsTheGlobalEmail) {
  // git reads the user's global settings from the home folder (or XDG_CONFIG_HOME).
  Save("XDG_CONFIG_HOME", home_ + "/.config");
  const std::string plain = scratch_ + "/plain";
  fs::create_directories(plain);
  EXPECT_FALSE(Who(plain, "").has_value());
  std::ofstream(home_ + "/.gitconfig") << "[user]\n\temail = bo@example.com\n";
  EXPECT_EQ(Who(plain, ""), (Person{"bo@example.com", "git", "bo@example.com"}));
  EXPECT_EQ(Who(plain, "bo"), (Person{"bo", "vexa-login", "bo@example.com"}));
  // In a repository its own setting still wins.
  Sh(root_, "git config user.email ann@example.com");
  EXPECT_EQ(Who(root_, ""), (Person{"ann@example.com", "git", "ann@example.com"}));
}

TEST_F(StoreTest, LocalFile_KeysTheProjectByItsLowerCasedPath) {
  std::string want_key = "project-" + Sha256Hex(text::ToLower(root_)).substr(0, 8);
  EXPECT_EQ(projectKey(root_), want_key);
  auto file = LocalFile(root_, "record-writes.jsonl");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*file, local_ + "/" + want_key + "/record-writes.jsonl");
  // A link to the project, or its path in another letter case, is the same project.
  fs::create_symlink(root_, scratch_ + "/alias");
  EXPECT_EQ(projectKey(scratch_ + "/alias"), want_key);
  fs::create_directories(scratch_ + "/project");
  EXPECT_EQ(projectKey(scratch_ + "/project"), want_key);
  // Without the variable, local state is under the home folder.
  ::unsetenv("VEXA_LOCAL_DIR");
  EXPECT_EQ(*LocalFile(root_, "x"), home_ + "/.vexa/local/" + want_key + "/x");

  auto run = RunStoreDir(root_, "r-20261217-0612-ab12");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(*run, home_ + "/.vexa/local/" + want_key + "/runs/r-20261217-0612-ab12");
  auto bad = RunStoreDir(root_, "../escape");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "\"../escape\" is not a run id");
  EXPECT_EQ(StatusCodeOf(bad.error()), 400);
}

TEST_F(StoreTest, ProjectRoot_FindsTheFolderHoldingVexa) {
  fs::create_directories(root_ + "/src/deep");
  EXPECT_EQ(*ProjectRoot(root_ + "/src/deep"), root_);
  EXPECT_EQ(*ProjectRoot(root_), root_);

  // A repository without .vexa: its top level.
  std::string plain = scratch_ + "/plain";
  fs::create_directories(plain + "/sub");
  Sh(plain, "git init -q .");
  EXPECT_EQ(*ProjectRoot(plain + "/sub"), plain);

  // Outside git, .vexa counts only in the start folder or beside a pom.xml.
  std::string loose = scratch_ + "/loose";
  fs::create_directories(loose + "/.vexa");
  fs::create_directories(loose + "/sub");
  EXPECT_EQ(*ProjectRoot(loose), loose);
  auto none = ProjectRoot(loose + "/sub");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            loose + "/sub is in no Vexa project: no folder from it up holds .vexa/, and it is in "
                    "no git repository but the home folder");
  std::ofstream(loose + "/pom.xml") << "<project/>";
  EXPECT_EQ(*ProjectRoot(loose + "/sub"), loose);

  // The home folder's own .vexa (user state) never makes a project.
  fs::create_directories(home_ + "/.vexa");
  fs::create_directories(home_ + "/work");
  EXPECT_FALSE(ProjectRoot(home_ + "/work").ok());
}

TEST_F(StoreTest, SameFolder_ComparesResolvedPaths) {
  fs::create_symlink(root_, scratch_ + "/alias");
  EXPECT_TRUE(SameFolder(root_, scratch_ + "/alias"));
  EXPECT_TRUE(SameFolder(root_ + "/.vexa/..", root_));
  EXPECT_FALSE(SameFolder(root_, root_ + "/.vexa"));
  EXPECT_FALSE(SameFolder(root_, scratch_ + "/missing"));
}

TEST_F(StoreTest, EntryName_HasTheStampCounterAndRandomPart) {
  auto a = entryName("01-specify.events.", At("2026-12-17T06:12:08.750Z"));
  auto b = entryName("01-specify.events.", At("2026-12-17T06:12:08Z"));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  const std::string prefix = "01-specify.events.20261217T061208Z-";
  ASSERT_EQ(a->substr(0, prefix.size()), prefix);
  std::string rest = a->substr(prefix.size());
  ASSERT_EQ(rest.size(), 13u + 2 + 4 + 5);
  EXPECT_EQ(rest.substr(19), ".json");
  EXPECT_EQ(rest.find_first_not_of("0123456789abcdef"), 19u);
  EXPECT_LT(*a, *b);  // written later, sorts later
}

TEST_F(StoreTest, Entries_ReadAcrossLayersInNameOrder) {
  ASSERT_TRUE(ensureRoot(root_).ok());
  EXPECT_EQ(ReadAll(recordDir(root_) + "/.gitignore"), ".tmp-*\n");
  Event first{.at = At("2026-12-17T06:00:00Z"), .by = {"ann", "git", "ann@x"}, .kind = "approved", .what = "spec"};
  Event second = first;
  second.kind = "observation";
  second.note = "from the run";
  second.options = {{"a", "Keep it"}};
  second.shipSteps = 0;
  std::string dir = ideaDir(root_, "refunds");
  ASSERT_TRUE(appendEntryIn(dir, "01-specify.events.", first.at, *encodeEvent(first)).ok());

  // An open run of the idea keeps its entries in the local run store until it closes.
  std::string store = *RunStoreDir(root_, "r-1");
  ASSERT_TRUE(writeJSON(store + "/meta.json", R"({"run":"r-1","idea":"refunds","seq":1})").ok());
  ASSERT_TRUE(appendEntryIn(store, "01-specify.events.", second.at + std::chrono::seconds(1),
                            *encodeEvent(second)).ok());
  // A run store of another idea is not a layer of this one.
  std::string other = *RunStoreDir(root_, "r-2");
  ASSERT_TRUE(writeJSON(other + "/meta.json", R"({"run":"r-2","idea":"other"})").ok());
  ASSERT_TRUE(appendEntryIn(other, "01-specify.events.", first.at, *encodeEvent(first)).ok());

  EXPECT_EQ(layers(root_, "refunds"), (std::vector<std::string>{dir, store}));
  auto events = readEvents(root_, "refunds", "01-specify.events.");
  ASSERT_TRUE(events.ok()) << events.error().message();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].kind, "approved");
  EXPECT_EQ((*events)[0].by, (Person{"ann", "git", ""}));  // the e-mail is never written
  EXPECT_EQ((*events)[1].note, "from the run");
  EXPECT_EQ((*events)[1].options, second.options);
  EXPECT_EQ((*events)[1].shipSteps, std::optional<int64_t>(0));
  EXPECT_EQ(*encodeEvent((*events)[1]), *encodeEvent(second));

  EXPECT_EQ(storeOrRecord(root_, "refunds", "r-1"), store);
  EXPECT_EQ(storeOrRecord(root_, "refunds", "r-9"), dir);
  EXPECT_EQ(storeOrRecord(root_, "refunds", "no such/run"), dir);

  // A missing idea has no entries; a folder named like an entry is passed over.
  EXPECT_TRUE(readEvents(root_, "nothing", "01-").ok());
  fs::create_directories(dir + "/01-specify.events.folder.json");
  EXPECT_EQ(readEvents(root_, "refunds", "01-specify.events.")->size(), 2u);
}

TEST_F(StoreTest, Entries_StopAtAnUnknownSchemaOrAFailingStep) {
  std::string dir = ideaDir(root_, "refunds");
  ASSERT_TRUE(writeFile(dir + "/01-x.json", R"({"schema":"vexa.receipt/v2"})").ok());
  auto r = readEntries(root_, "refunds", "01-", [](std::string_view, std::string_view) { return Ok(); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "01-x.json has the schema \"vexa.receipt/v2\", which this vexa CLI does not read; "
            "update the vexa CLI");
  ASSERT_TRUE(writeFile(dir + "/01-x.json", R"({"schema":"vexa.receipt/v1"})").ok());
  r = readEntries(root_, "refunds", "01-",
                  [](std::string_view, std::string_view) -> Result<void> { return Error("bad"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "01-x.json: bad");
}

TEST_F(StoreTest, Entries_ALinkIsRefusedNeverFollowed) {
  std::string outside = scratch_ + "/outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/secret.json") << R"({"kind":"approved"})";
  struct Case {
    const char* name;
    std::function<void(const std::string& dir)> plant;
    std::string shown;
  } cases[] = {
      {"entry file is a link",
       [&](const std::string& dir) {
         fs::create_directories(dir);
         fs::create_symlink(outside + "/secret.json", dir + "/01-a.events.x.json");
       },
       ".vexa/record/idea-1/01-a.events.x.json"},
      {"entry is a pipe",
       [&](const std::string& dir) {
         fs::create_directories(dir);
         ASSERT_EQ(::mkfifo((dir + "/01-a.events.x.json").c_str(), 0600), 0);
       },
       ".vexa/record/idea-1/01-a.events.x.json"},
      {"idea folder is a link",
       [&](const std::string& dir) {
         fs::create_directories(fs::path(dir).parent_path());
         fs::create_symlink(outside, dir);
       },
       ".vexa/record/idea-1"},
      {"record folder is a link",
       [&](const std::string&) { fs::create_symlink(outside, recordDir(root_)); },
       ".vexa/record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(recordDir(root_));
    std::string dir = ideaDir(root_, "idea-1");
    c.plant(dir);
    bool stepped = false;
    auto r = readEntries(root_, "idea-1", "01-a.events.", [&](std::string_view, std::string_view) {
      stepped = true;
      return Ok();
    });
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(stepped);
    const RecordError* refusal = AsRecordError(r.error());
    ASSERT_NE(refusal, nullptr) << r.error().message();
    EXPECT_EQ(refusal->Kind, "linked-file");
    EXPECT_EQ(refusal->Msg, c.shown + " is a link or not a plain file, which the console does not follow");
  }
}

TEST_F(StoreTest, Journal_OneLinePerWriteWithPathAndState) {
  const std::string journal = *LocalFile(root_, "record-writes.jsonl");
  EXPECT_EQ(MarkWrites(root_), 0);
  const std::string content = "{\n  \"id\": \"refunds\"\n}\n";
  ASSERT_TRUE(writeFile(ideaDir(root_, "refunds") + "/idea.json", content).ok());
  ASSERT_TRUE(writeFile(root_ + "/.vexa/approvals/conditions/x.yaml", "a: 1\n").ok());
  ASSERT_TRUE(writeFile(root_ + "/.vexa/exit-conditions.yaml", "mode: x\n").ok());  // not journalled
  ASSERT_TRUE(writeFile(root_ + "/notes.txt", "n").ok());                             // not journalled
  noteRemoved(root_ + "/.vexa/governance/policy.yaml");
  EXPECT_EQ(Lines(ReadAll(journal)),
            (std::vector<std::string>{
                R"({"path":".vexa/record/refunds/idea.json","state":")" +
                    std::to_string(content.size()) + " " + Sha256Hex(content) + R"("})",
                R"({"path":".vexa/approvals/conditions/x.yaml","state":"5 )" + Sha256Hex("a: 1\n") + R"("})",
                R"({"path":".vexa/governance/policy.yaml","state":""})",
            }));

  // Reading from a mark: later lines for the same path win.
  int64_t mark = MarkWrites(root_);
  EXPECT_EQ(mark, static_cast<int64_t>(fs::file_size(journal)));
  ASSERT_TRUE(writeFile(ideaDir(root_, "refunds") + "/idea.json", "{}").ok());
  noteRemoved(ideaDir(root_, "refunds") + "/idea.json");
  note(ideaDir(root_, "refunds") + "/01-x.json", "3 abc");
  Writes since = WritesSince(root_, mark);
  EXPECT_TRUE(since.complete);
  EXPECT_EQ(since.states, (std::map<std::string, std::string>{
                              {".vexa/record/refunds/idea.json", ""},
                              {".vexa/record/refunds/01-x.json", "3 abc"},
                          }));
  EXPECT_EQ(WritesSince(root_, 0).states.size(), 4u);
  EXPECT_FALSE(WritesSince(root_, -1).complete);
  EXPECT_FALSE(WritesSince(root_, mark + 100000).complete);  // moved aside since the mark

  // A journal over its limit is moved aside before the next line.
  fs::resize_file(journal, kJournalRotateBytes + 1);
  note(ideaDir(root_, "refunds") + "/idea.json", "1 x");
  EXPECT_EQ(fs::file_size(*LocalFile(root_, "record-writes.1.jsonl")), static_cast<uintmax_t>(kJournalRotateBytes + 1));
  EXPECT_EQ(Lines(ReadAll(journal)).size(), 1u);
}

TEST_F(StoreTest, Journal_FailureNeverFailsTheWrite) {
  // Local state cannot be written: a file sits where its folder should be.
  std::ofstream(local_) << "in the way";
  ASSERT_TRUE(writeFile(ideaDir(root_, "refunds") + "/idea.json", "{}").ok());
  EXPECT_EQ(ReadAll(ideaDir(root_, "refunds") + "/idea.json"), "{}");
  EXPECT_EQ(MarkWrites(root_), -1);
}

}  // namespace
}  // namespace vexa::record::store
