// The verification API's front door, program folders, locks, the registry, system ids, setup
// validation and role terms, over throwaway folders and in-memory requests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/internal.h"
#include "internal/companion/programs/programs.h"
#include "internal/fsutil/fsutil.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SetupRec = ::vexa::companion::programs::Setup;

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/programs-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_ = lockTiming();
  }
  void TearDown() override {
    lockTiming() = saved_;
    fs::remove_all(dir_);
  }
  std::string Put(const std::string& rel, const std::string& content) {
    fs::path p = fs::path(dir_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string dir_;
  LockTiming saved_;
};

struct Reply {
  int status;
  std::string body;
  httpx::Header header;
};

Reply Serve(const API& api, const std::string& method, const std::string& path) {
  httpx::Request r;
  r.method = method;
  r.path = path;
  r.body = std::make_shared<httpx::StringBody>("");
  httpx::Recorder w;
  api.ServeHTTP(w, r);
  return {w.status(), w.body(), w.sent_header()};
}

std::string KindOf(const Result<void>& r) {
  if (r.ok()) return "ok";
  const Refusal* f = RefusalOf(r.error());
  return f ? f->Kind : "plain: " + r.error().message();
}

template <typename T>
std::string KindOf(const Result<T>& r) {
  if (r.ok()) return "ok";
  const Refusal* f = RefusalOf(r.error());
  return f ? f->Kind : "plain: " + r.error().message();
}

// ---- front door ----

TEST_F(Programs, Routes_UnknownPathsAndMethodsAreNotFound) {
  API api = New(Options{.ConsoleHome = dir_});
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/v1"},
           {"GET", ""},
           {"GET", "/v2/programs"},
           {"PATCH", "/v1/programs"},
           {"GET", "/v1/cycles"},
           {"GET", "/v1/exceptions/p1/x"},
           {"GET", "/v1/programs/p1/extra"},
           {"DELETE", "/v1/nothing/here"},
           {"PUT", "/v1/findings"},
       }) {
    Reply got = Serve(api, method, path);
    EXPECT_EQ(got.status, 404) << method << " " << path;
    EXPECT_EQ(got.body, "{\"error\":\"not found\",\"kind\":\"not-found\"}\n") << method << " " << path;
    EXPECT_EQ(got.header.Get("Content-Type"), "application/json");
  }
}

TEST_F(Programs, Refusal_RemedyOnlyWhenGivenAndStatusNeverInBody) {
  Error with = Refuse(409, "busy", "x is held", "try again");
  const Refusal* f = RefusalOf(Wrap(with, "outer"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Status, 409);
  EXPECT_EQ(f->Remedy, "try again");
  EXPECT_EQ(attachment("report \"q\".pdf"), "attachment; filename=\"report \\\"q\\\".pdf\"");
  EXPECT_EQ(attachment("r\xC3\xA9sum\xC3\xA9.pdf"),
            "attachment; filename=\"r\xC3\xA9sum\xC3\xA9.pdf\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf");
}

TEST_F(Programs, ParseVersion_PlainDecimalFromOne) {
  for (auto [text, want] : std::vector<std::pair<std::string, int64_t>>{
           {"1", 1}, {"12", 12}, {"0", 0}, {"01", 0}, {"-1", 0}, {"+1", 0}, {"", 0}, {"7.0", 0},
           {"99999999999999999999999", 0}}) {
    auto got = parseVersion(text);
    EXPECT_EQ(got.value_or(0), want) << text;
  }
}

TEST_F(Programs, Stamp_NeedsLoginAndCutsToWholeSecondsInUTC) {
  auto none = New(Options{.ConsoleHome = dir_});
  auto r = none.impl().stamp();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(RefusalOf(r.error())->Kind, "no-login");
  EXPECT_EQ(RefusalOf(r.error())->Remedy, "log in with vexa auth login");
  EXPECT_FALSE(none.impl().viewer());

  Time t = *ParseRFC3339("2026-03-01T10:00:00.9Z");
  auto api = New(Options{.ConsoleHome = dir_, .Login = [] { return std::string("ana"); }, .Now = [t] { return t; }});
  auto s = api.impl().stamp();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->by, "ana");
  EXPECT_EQ(FormatRFC3339Nano(s->at), "2026-03-01T10:00:00Z");
  EXPECT_EQ(api.impl().viewer()->name, "ana");
}

TEST_F(Programs, Decode_BoundedStrictAndOneValue) {
  auto run = [](const std::string& body) {
    httpx::Request r;
    r.method = "PUT";
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    std::string name, login;
    std::vector<SetupRec> unused;
    jsonhttp::Members holder;
    holder.String("login", &login);
    jsonhttp::Members m;
    m.String("name", &name).Object("holder", &holder);
    return decode(w, r, m);
  };
  std::string pad = "{\"name\":\"";
  std::string fits = pad + std::string(65536 - pad.size() - 2, 'x') + "\"}";
  EXPECT_EQ(KindOf(run(fits)), "ok");
  for (const std::string& body : {pad + std::string(65536 - pad.size() - 1, 'x') + "\"}",
                                  std::string("{\"colour\":1}"), std::string("{\"holder\":{\"x\":1}}"),
                                  std::string("{\"name\":\"a\"} {\"name\":\"b\"}")}) {
    auto r = run(body);
    ASSERT_EQ(KindOf(r), "invalid") << body.substr(0, 40);
    EXPECT_EQ(r.error().message().rfind("invalid JSON body: ", 0), 0u);
    EXPECT_EQ(RefusalOf(r.error())->Status, 400);
  }
}

// ---- folders and records ----

TEST_F(Programs, Read_BoundsUnknownKeysEmptyFilesAndLinks) {
  folder f(dir_);
  auto readProgram = [&] {
    programFile p;
    return f.read([&](const yaml::Node& n) { return decodeProgram(n, &p); }, {"program.yaml"});
  };
  EXPECT_EQ(readProgram().value_or(true), false);  // missing is not found, no error

  std::string head = "format: 1\nid: p1\nstate: active\n#";
  Put("program.yaml", head + std::string(131072 - head.size(), 'x'));
  EXPECT_EQ(KindOf(readProgram()), "ok");
  Put("program.yaml", head + std::string(131073 - head.size(), 'x'));
  auto big = readProgram();
  EXPECT_EQ(KindOf(big), "damaged");
  EXPECT_NE(big.error().message().find("it is larger than 131072 bytes"), std::string::npos);

  Put("program.yaml", "");
  EXPECT_EQ(KindOf(readProgram()), "damaged");
  Put("program.yaml", "format: 1\nid: p1\nstate: active\ncolour: red\n");
  EXPECT_EQ(KindOf(readProgram()), "damaged");

  // A link anywhere on the way, even to a plain folder, is refused; a missing part is fine.
  fs::create_directories(dir_ + "/real");
  Put("real/1.yaml", "version: 1\n");
  fs::create_directory_symlink(dir_ + "/real", dir_ + "/setup");
  auto linked = f.path({"setup", "1.yaml"});
  EXPECT_EQ(KindOf(linked), "linked-file");
  EXPECT_EQ(RefusalOf(linked.error())->Msg, dir_ + "/setup is a link or not a plain file");
  EXPECT_EQ(KindOf(f.write(yaml::Map(), {"setup", "2.yaml"})), "linked-file");
  EXPECT_FALSE(fs::exists(dir_ + "/real/2.yaml"));
  EXPECT_EQ(f.path({"nothing", "here.yaml"}).value_or(""), dir_ + "/nothing/here.yaml");
}

TEST_F(Programs, Program_FormatIdAndState) {
  folder f(dir_);
  struct Case {
    std::string text, kind;
  };
  for (const Case& c : std::vector<Case>{
           {"format: 1\nid: p1\nstate: setting-up\ncreated: {by: ana, at: 2026-03-01T10:00:00Z}\n", "ok"},
           {"format: 2\nid: p1\nstate: active\n", "format-unsupported"},
           {"format: 0\nid: p1\nstate: active\n", "damaged"},
           {"id: p1\nstate: active\n", "damaged"},
           {"format: 1\nid: Prog\nstate: active\n", "damaged"},
           {"format: 1\nid: p1\nstate: paused\n", "damaged"},
       }) {
    Put("program.yaml", c.text);
    EXPECT_EQ(KindOf(f.program()), c.kind) << c.text;
  }
  fs::remove(dir_ + "/program.yaml");
  EXPECT_EQ(KindOf(f.program()), "not-a-program");
}

TEST_F(Programs, Setups_NumberedWithoutGaps) {
  folder f(dir_);
  programFile p{.format = 1, .id = "p1", .state = "active"};
  p.activated = Stamp{"ana", *ParseRFC3339("2026-03-01T10:00:00Z")};
  auto version = [](int n) { return "version: " + std::to_string(n) + "\nname: x\n"; };

  Put("setup/1.yaml", version(1));
  Put("setup/2.yaml", version(2));
  Put("setup/notes.txt", "hello");
  auto two = f.setups(p);
  ASSERT_TRUE(two.ok()) << two.error().message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].locked, p.activated);  // version 1 is locked by the activation
  EXPECT_FALSE((*two)[1].locked);

  fs::remove(dir_ + "/setup/2.yaml");
  Put("setup/3.yaml", version(3));
  auto gap = f.setups(p);
  EXPECT_EQ(KindOf(gap), "damaged");
  EXPECT_NE(gap.error().message().find("setup version 2 is missing"), std::string::npos);

  fs::remove_all(dir_ + "/setup");
  Put("setup/01.yaml", version(1));
  auto none = f.setups(p);
  EXPECT_NE(none.error().message().find("it holds no setup version"), std::string::npos);

  fs::remove_all(dir_ + "/setup");
  Put("setup/1.yaml", version(1));
  Put("setup/2.yaml", version(3));
  auto says = f.setups(p);
  EXPECT_NE(says.error().message().find("2.yaml cannot be read: it says version 3"), std::string::npos);

  // Version 1 is rewritten freely; a later version is written once.
  SetupRec s{.version = 1, .name = "n"};
  EXPECT_TRUE(f.writeSetup(s).ok());
  EXPECT_TRUE(f.writeSetup(s).ok());
  s.version = 2;
  EXPECT_EQ(KindOf(f.writeSetup(s)), "busy");
}

TEST_F(Programs, Setup_WrittenAndReadBackInItsKeyOrder) {
  folder f(dir_);
  SetupRec s{.version = 2, .name = "Payments", .purpose = "a\nb"};
  s.locked = Stamp{"ana", *ParseRFC3339("2026-04-10T09:00:00Z")};
  s.sectors = {"finance"};
  s.signerRules = {{.lockPoint = "bundle", .signers = 1, .roles = {"owner"}, .order = "any", .notAuthor = true}};
  s.roles = {{.id = "owner", .title = "Program owner", .holder = {"ana", "Ana"}, .from = "2026-04-10"}};
  ASSERT_TRUE(f.writeSetup(s).ok());
  std::string text = *fsutil::ReadFile(dir_ + "/setup/2.yaml");
  EXPECT_EQ(text.rfind("version: 2\nlocked:\n  by: ana\n  at: \"2026-04-10T09:00:00Z\"\nname: Payments\n", 0), 0u)
      << text;
  EXPECT_EQ(text.find("delegate"), std::string::npos);
  EXPECT_EQ(text.find("corporateSet"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/setup/2.yaml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  SetupRec back;
  ASSERT_TRUE(f.read([&](const yaml::Node& n) { return decodeSetup(n, &back); }, {"setup", "2.yaml"}).ok());
  EXPECT_EQ(back, s);
}

// ---- locks ----

TEST_F(Programs, Lock_TwoProcessesNeverOverlap) {
  folder f(dir_);
  const std::string log = dir_ + "/log";
  auto work = [&](char who) {
    return f.lock([&]() -> Result<void> {
      for (int i = 0; i < 20; ++i) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        std::string line = std::string(1, who) + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
        std::this_thread::sleep_for(1ms);
      }
      return Ok();
    });
  };
  pid_t child = ::fork();
  if (child == 0) _exit(work('b').ok() ? 0 : 1);
  ASSERT_TRUE(work('a').ok());
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string lines = *fsutil::ReadFile(log);
  ASSERT_EQ(lines.size(), 80u);
  // Each holder wrote its twenty lines in one run.
  int runs = 1;
  for (size_t i = 2; i < lines.size(); i += 2) runs += lines[i] != lines[i - 2];
  EXPECT_EQ(runs, 2) << lines;
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/.locks/.gitignore"), "*\n");
  EXPECT_FALSE(fs::exists(dir_ + "/.locks/program.lock"));
}

TEST_F(Programs, Lock_StaleBrokenFreshBusyAndLongChangeKept) {
  lockTiming() = LockTiming{.wait = 300ms, .poll = 5ms, .stale = 400ms, .refresh = 50ms};
  folder f(dir_);
  ASSERT_TRUE(ensureLocks(dir_).ok());
  const std::string lock = dir_ + "/.locks/program.lock";

  // A fresh lock of another process: the writer waits and answers busy.
  Put(".locks/program.lock", "1\n");
  auto busy = f.lock([] { return Ok(); });
  EXPECT_EQ(KindOf(busy), "busy");
  EXPECT_EQ(RefusalOf(busy.error())->Msg,
            "program " + dir_ + " is held by another writer (lock " + lock + ")");

  // A lock left by a killed writer, older than the stale age, is broken; no guard is left.
  struct timespec old[2];
  ::clock_gettime(CLOCK_REALTIME, &old[0]);
  old[0].tv_sec -= 10;
  old[1] = old[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), old, 0), 0);
  bool ran = false;
  EXPECT_TRUE(f.lock([&] { ran = true; return Ok(); }).ok());
  EXPECT_TRUE(ran);
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(fs::exists(lock + ".break"));

  // A change that outlasts the stale age keeps its lock: a contender stays out.
  lockTiming().wait = 2000ms;
  std::atomic<bool> inside{false}, overlap{false};
  auto slow = [&] {
    return f.lock([&]() -> Result<void> {
      if (inside.exchange(true)) overlap = true;
      std::this_thread::sleep_for(700ms);
      inside = false;
      return Ok();
    });
  };
  std::thread first([&] { EXPECT_TRUE(slow().ok()); });
  std::this_thread::sleep_for(100ms);
  auto second = f.lock([&]() -> Result<void> {
    if (inside.load()) overlap = true;
    return Ok();
  });
  first.join();
  // The contender got in only after the slow change ended, though it outlasted the stale age.
  EXPECT_EQ(KindOf(second), "ok");
  EXPECT_FALSE(overlap);
}

TEST_F(Programs, EnsureLocks_RefusesAFileOrLinkAndRestoresGitignore) {
  Put(".locks", "not a folder");
  EXPECT_EQ(KindOf(ensureLocks(dir_)), "linked-file");
  fs::remove(dir_ + "/.locks");
  fs::create_directories(dir_ + "/elsewhere");
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/.locks");
  EXPECT_EQ(KindOf(ensureLocks(dir_)), "linked-file");
  fs::remove(dir_ + "/.locks");
  fs::create_directories(dir_ + "/.locks");
  ASSERT_TRUE(ensureLocks(dir_).ok());
  EXPECT_EQ(*fsutil::ReadFile(dir_ + "/.locks/.gitignore"), "*\n");
}

// ---- registry ----

TEST_F(Programs, Registry_BoundsAndFormat) {
  Options o{.ConsoleHome = dir_ + "/home"};
  EXPECT_EQ(KindOf(lookup(o, "p1")), "no-program");
  EXPECT_TRUE(registered(o)->empty());
  ASSERT_TRUE(withRegistry(o, [&] { return saveRegistry(o, {}); }).ok());
  EXPECT_EQ(*fsutil::ReadFile(o.ConsoleHome + "/programs.json"), "{\n  \"programs\": []\n}\n");

  std::vector<entry> many;
  for (int i = 0; i < 200; ++i) many.push_back({"p" + std::to_string(i), "/x/<" + std::to_string(i) + ">"});
  ASSERT_TRUE(saveRegistry(o, many).ok());
  EXPECT_NE(fsutil::ReadFile(o.ConsoleHome + "/programs.json")->find("\"/x/<0>\""), std::string::npos);
  EXPECT_EQ(registered(o)->size(), 200u);
  EXPECT_EQ(KindOf(tooMany(*registered(o))), "too-many-programs");
  many.push_back({"p200", "/y"});
  ASSERT_TRUE(saveRegistry(o, many).ok());
  EXPECT_EQ(KindOf(registered(o)), "damaged");

  std::string body = "{\"programs\":[{\"id\":\"a\",\"path\":\"/1\",\"extra\":1},{\"id\":\"a\",\"path\":\"/2\"}]}";
  Put("home/programs.json", body + std::string(262144 - body.size(), ' '));
  EXPECT_EQ(lookup(o, "a").value_or(""), "/1");
  Put("home/programs.json", body + std::string(262145 - body.size(), ' '));
  EXPECT_EQ(KindOf(registered(o)), "damaged");
}

// ---- system ids ----

TEST_F(Programs, SystemID_ReadGivenAndDuplicated) {
  const std::string sys = dir_ + "/sys";
  fs::create_directories(sys);
  EXPECT_EQ(systemIDOf(sys).value_or("x"), "");
  const std::string id = "sys-0123456789abcdef0123456789abcdef";
  struct Case {
    std::string text, want;
  };
  for (const Case& c : std::vector<Case>{
           {"format: 1\nid: " + id + "\n", id},
           {"format: 1\nid: " + id + "\nextra: yes\n", id},
           {"id: " + id + "\n", id},
           {"format: 2\nid: " + id + "\n", id},
           {"format: 2\nid: " + id + "\nextra: 1\n", "format-unsupported"},
           {"format: 2\nid: sys-1\n", "format-unsupported"},
           {"format: -1\nid: " + id + "\n", "damaged-system-id"},
           {"format: x\nid: " + id + "\n", "damaged-system-id"},
           {"format: 1\nid: sys-0123456789ABCDEF0123456789ABCDEF\n", "damaged-system-id"},
       }) {
    Put("sys/.vexa/system.yaml", c.text);
    auto got = systemIDOf(sys);
    EXPECT_EQ(got.ok() ? *got : RefusalOf(got.error())->Kind, c.want) << c.text;
  }
  Put("sys/.vexa/system.yaml", "format: x\n");
  EXPECT_NE(systemIDOf(sys).error().message().find("its format \"x\" is not a format"), std::string::npos);

  fs::remove(sys + "/.vexa/system.yaml");
  auto given = giveSystemID(sys);
  ASSERT_TRUE(given.ok());
  EXPECT_TRUE(IsSystemID(*given));
  EXPECT_EQ(*fsutil::ReadFile(sys + "/.vexa/system.yaml"), "format: 1\nid: " + *given + "\n");
  EXPECT_EQ(systemIDOf(sys).value_or(""), *given);

  std::vector<located> two{{.system = {"a", "A", "/one"}}, {.system = {"b", "B", "/two"}}};
  EXPECT_EQ(duplicated(id, two), "system id " + id + " is in 2 folders on this machine: /one, /two");
  EXPECT_EQ(KindOf(systemIn(two, "c")), "no-system");
}

// ---- setup validation ----

SetupRec Valid() {
  SetupRec s{.version = 1, .name = "Payments"};
  s.roles = {{.id = "owner", .title = "Program owner", .holder = {"ana", "Ana"}, .from = "2026-03-01"}};
  return s;
}

TEST_F(Programs, Validate_ExactMessages) {
  struct Case {
    std::function<void(SetupRec&)> change;
    std::string msg;
  };
  std::vector<std::string> sixtyFive;
  for (int i = 0; i < 65; ++i) sixtyFive.push_back("s" + std::to_string(i));
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";
  for (const Case& c : std::vector<Case>{
           {[](SetupRec&) {}, ""},
           {[&](SetupRec& s) { s.name = accented; }, ""},
           {[](SetupRec& s) { s.name = "   "; }, "name is empty"},
           {[](SetupRec& s) { s.name = std::string(121, 'x'); }, "name is longer than 120 characters"},
           {[](SetupRec& s) { s.name = "a\tb"; }, "name holds a control character"},
           {[](SetupRec& s) { s.purpose = "a\nb\tc\r"; }, ""},
           {[](SetupRec& s) { s.sectors = {"finance", "health", "finance"}; },
            "context.sectors holds \"finance\" twice"},
           {[&](SetupRec& s) { s.sectors = sixtyFive; }, "context.sectors holds more than 64 values"},
           {[](SetupRec& s) { s.jurisdictions = {"-eu"}; },
            "context.jurisdictions holds \"-eu\", which is not a stored value"},
           {[](SetupRec& s) { s.signerRules = {{"sign", 1, {"owner"}, "any", true}}; },
            "signerRules[0] names lock point \"sign\"; the lock points are program-setup, answer-set, "
            "candidate-list, custom-controls, bundle-draft, destinations, exception, bundle, "
            "implementation, retire"},
           {[](SetupRec& s) { s.signerRules = {{"bundle", 1, {"owner"}, "any", true}, {"bundle", 1, {"owner"}, "any", true}}; },
            "signerRules[1] names lock point bundle a second time"},
           {[](SetupRec& s) { s.signerRules = {{"bundle", 2, {"owner"}, "in-order", true}}; },
            "signerRules[0] signs in order, so it names one role per signer"},
           {[](SetupRec& s) { s.signerRules = {{"bundle", 2, {"owner"}, "any", true}}; }, ""},
           {[](SetupRec& s) { s.signerRules = {{"bundle", 10, {"owner"}, "any", true}}; },
            "signerRules[0] needs from 1 to 9 signers"},
           {[](SetupRec& s) { s.signerRules = {{"bundle", 1, {"Owner"}, "any", true}}; },
            "signerRules[0] names \"Owner\", which is not a role id"},
           {[](SetupRec& s) { s.corporateSet = CorporateSet{"base", ""}; },
            "corporateSet names a registry version by name and version, each a stored value"},
           {[](SetupRec& s) { s.roles.push_back(s.roles[0]); }, "roles[1] names role owner a second time"},
           {[](SetupRec& s) { s.roles[0].id = "Owner_1"; },
            "roles[0] id \"Owner_1\" is not lower-case letters, digits and hyphens"},
           {[](SetupRec& s) { s.roles[0].delegate = Person{"ANA", "A"}; },
            "roles[0] names the holder as their own delegate"},
           {[](SetupRec& s) { s.roles[0].from = "2026-02-30"; }, "roles[0].from is a date, YYYY-MM-DD"},
           {[](SetupRec& s) { s.roles[0].from = "2026-2-3"; }, "roles[0].from is a date, YYYY-MM-DD"},
           {[](SetupRec& s) { s.roles[0].holder.login = "a b"; }, "roles[0].holder.login is not an Vexa CLI login"},
           {[](SetupRec& s) { s.roles[0].holder.login = std::string(255, 'a'); },
            "roles[0].holder.login is not an Vexa CLI login"},
           {[](SetupRec& s) { s.roles[0].holder.login = std::string(254, 'a'); }, ""},
           {[](SetupRec& s) { s.roles[0].holder.login = ""; }, "roles[0].holder.login needs a login"},
           {[](SetupRec& s) { s.roles[0].id = "head"; },
            "roles has no owner role; the program's owner changes its setup and roles"},
       }) {
    SetupRec s = Valid();
    c.change(s);
    Result<void> r = validate(s);
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.msg);
    if (!r.ok()) {
      EXPECT_EQ(RefusalOf(r.error())->Status, 400);
    }
  }
}

TEST_F(Programs, SameContent_IgnoresVersionLockAndEmptyLists) {
  SetupRec a = Valid(), b = Valid();
  b.version = 4;
  b.locked = Stamp{"ana", Time{}};
  EXPECT_TRUE(sameContent(a, b));
  b.roles[0].title = "Owner";
  EXPECT_FALSE(sameContent(a, b));
}

// ---- terms ----

Time At(const char* s) { return *ParseRFC3339(s); }

TEST_F(Programs, Terms_StartAtActivationAndFollowLaterVersions) {
  SetupRec v1 = Valid();
  v1.roles[0].from = "2026-03-01";
  auto t1 = history({v1}, "owner");
  ASSERT_EQ(t1.size(), 1u);
  EXPECT_EQ(FormatRFC3339(t1[0].start), "2026-03-01T00:00:00Z");  // before activation

  v1.locked = Stamp{"ana", At("2026-03-01T10:00:00Z")};
  SetupRec v2 = Valid();
  v2.version = 2;
  v2.locked = Stamp{"ana", At("2026-04-10T09:00:00Z")};
  v2.roles[0].holder = {"bob", "Bob"};
  v2.roles[0].from = "2026-04-15";
  auto terms = history({v1, v2}, "owner");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(FormatRFC3339(terms[0].start), "2026-03-01T10:00:00Z");
  EXPECT_EQ(FormatRFC3339(*terms[0].until), "2026-04-15T00:00:00Z");
  EXPECT_FALSE(terms[1].until);

  EXPECT_TRUE(ActsAs({v1, v2}, "owner", "ANA", At("2026-04-12T00:00:00Z")));
  EXPECT_FALSE(ActsAs({v1, v2}, "owner", "bob", At("2026-04-12T00:00:00Z")));
  EXPECT_TRUE(ActsAs({v1, v2}, "owner", "Bob", At("2026-04-16T00:00:00Z")));
  EXPECT_FALSE(ActsAs({v1, v2}, "owner", "ana", At("2026-04-16T00:00:00Z")));
  EXPECT_FALSE(ActsAs({v1}, "owner", "ana", At("2026-03-01T09:59:59Z")));

  // A title change alone keeps the term; the daemon and an empty login never act.
  SetupRec v3 = v2;
  v3.version = 3;
  v3.locked = Stamp{"bob", At("2026-05-01T08:00:00Z")};
  v3.roles[0].title = "Owner";
  EXPECT_EQ(history({v1, v2, v3}, "owner").size(), 2u);
  SetupRec daemon = Valid();
  daemon.roles[0].holder.login = "vexa-daemon";
  EXPECT_FALSE(ActsAs({daemon}, "owner", "VEXA-DAEMON", At("2026-06-01T00:00:00Z")));
  EXPECT_FALSE(ActsAs({daemon}, "owner", "", At("2026-06-01T00:00:00Z")));

  // A delegate acts for the holder.
  SetupRec d = Valid();
  d.roles[0].delegate = Person{"dan", "Dan"};
  auto acting = ActsAs({d}, "owner", "dan", At("2026-06-01T00:00:00Z"));
  ASSERT_TRUE(acting);
  EXPECT_EQ(acting->as, "delegate");
  EXPECT_EQ(acting->forWhom.login, "ana");

  auto refused = requireOwner({v1, v2}, "carol", At("2026-04-16T00:00:00Z"), "retire it");
  EXPECT_EQ(refused.error().message(),
            "carol is not the holder or delegate of the program's owner role, so cannot retire it");
  EXPECT_EQ(RefusalOf(refused.error())->Status, 403);
}

TEST_F(Programs, Terms_RoleLeftOutAndBroughtBack) {
  SetupRec v1 = Valid();
  v1.locked = Stamp{"ana", At("2026-03-01T10:00:00Z")};
  SetupRec v2 = Valid();
  v2.version = 2;
  v2.locked = Stamp{"ana", At("2026-04-01T08:00:00Z")};
  v2.roles[0].id = "owner";
  v2.roles.push_back({.id = "auditor", .title = "A", .holder = {"eve", "Eve"}, .from = "2026-03-01"});
  SetupRec v3 = v2;
  v3.version = 3;
  v3.locked = Stamp{"ana", At("2026-05-01T08:00:00Z")};
  v3.roles.pop_back();
  SetupRec v4 = v2;
  v4.version = 4;
  v4.locked = Stamp{"ana", At("2026-05-02T08:00:00Z")};
  auto terms = history({v1, v2, v3, v4}, "auditor");
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(FormatRFC3339(*terms[0].until), "2026-05-01T08:00:00Z");
  EXPECT_EQ(FormatRFC3339(terms[1].start), "2026-05-02T08:00:00Z");
}

}  // namespace
}  // namespace vexa::companion::programs
