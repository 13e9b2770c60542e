// Attaching files, removing materials, and the guards every write shares: the write through
// folders opened without following links, and the redo of an edit whose file changed meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/tests/fixture.h"
#include "internal/companion/specify/tests/multipart_form.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/fsutil/fsutil.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {
namespace {

constexpr const char* kUploadTopic = "# Billing\n\n**Code**: BIL\n**Status**: active\n";
class BrokenBody : public httpx::Body {
 public:
  explicit BrokenBody(std::string head) : head_(std::move(head)) {}
  Result<size_t> Read(char* buf, size_t n) override {
    if (sent_) return Error("connection reset");
    sent_ = true;
    size_t k = std::min(n, head_.size());
    std::memcpy(buf, head_.data(), k);
    return k;
  }

 private:
  std::string head_;
  bool sent_ = false;
};

class Materials : public ProjectFolder {
 protected:
  Materials() {
    Options o;
    o.Project = [this](const std::string&) -> std::optional<std::string> { return dir_; };
    o.Wrote = [this](const std::string&, const std::string& label,
                     const std::vector<std::string>& paths) {
      journal_.push_back(label + ": " + text(paths));
    };
    api_ = std::make_unique<API>(std::move(o));
    Write("discovery/billing/topic.md", kUploadTopic);
  }
  static std::string text(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
    return out;
  }

  std::pair<int, std::string> Send(const std::string& method, const std::string& path,
                                   std::shared_ptr<httpx::Body> body,
                                   const std::string& type = std::string(
                                       "multipart/form-data; boundary=") + kBoundary) {
    httpx::Request r;
    r.method = method;
    size_t q = path.find('?');
    r.path = "/specify/shop/" + path.substr(0, q);
    if (q != std::string::npos) r.raw_query = path.substr(q + 1);
    r.header.Set("Content-Type", type);
    r.body = std::move(body);
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    return {rec.status(), rec.body()};
  }
  std::pair<int, std::string> Upload(const std::vector<FormPart>& parts) {
    return Send("POST", "discovery/topics/billing/materials/upload",
                std::make_shared<httpx::StringBody>(UploadForm(parts)));
  }
  std::pair<int, std::string> Delete(const std::string& id, const std::string& query = "") {
    return Send("DELETE", "discovery/topics/billing/materials/" + id + query,
                std::make_shared<httpx::StringBody>(""), "");
  }
  static std::string ErrorOf(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    return doc.is_object() && doc.contains("error") ? doc["error"].get<std::string>() : body;
  }
  // The names in the topic folder and its materials folder, temporary files included.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(Path("discovery/billing"))) {
      out.push_back(e.path().string().substr(Path("discovery/billing/").size()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::unique_ptr<API> api_;
  std::vector<std::string> journal_;
};

TEST_F(Materials, UploadStoresASafeNameAndNamesTheMaterialAfterTheDeclaredFile) {
  auto [status, body] = Upload({{"file", "C:\\work\\Q3 Report.PDF", "%PDF bytes"},
                                {"by", std::nullopt, "ann"},
                                {"date", std::nullopt, "2024-05-06"},
                                {"feeds", std::nullopt, "research, ,landscape"}});
  ASSERT_EQ(status, 201) << body;
  auto v = nlohmann::json::parse(body);
  EXPECT_EQ(v["id"], "S-BIL-1");
  EXPECT_EQ(v["name"], "Q3 Report.PDF");
  EXPECT_EQ(v["location"], "materials/q3-report.pdf");
  EXPECT_EQ(v["present"], true);
  EXPECT_EQ(fsutil::ReadFile(Path("discovery/billing/materials/q3-report.pdf")).value(),
            "%PDF bytes");
  struct stat st {};
  ASSERT_EQ(::stat(Path("discovery/billing/materials/q3-report.pdf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(fsutil::ReadFile(Path("discovery/billing/materials.md"))
                .value()
                .find("- [S-BIL-1] Q3 Report.PDF | kind: file | location: "
                      "materials/q3-report.pdf | feeds: research, landscape | status: not-read | "
                      "by: ann | date: 2024-05-06\n"),
            std::string::npos);
  EXPECT_EQ(journal_, std::vector<std::string>{
                          "Material attached: discovery/billing/materials.md "
                          "discovery/billing/materials/q3-report.pdf"});

  // The same file again takes the next free name; a file part without a name is "file".
  ASSERT_EQ(Upload({{"file", "C:\\work\\Q3 Report.PDF", "again"}, {"by", {}, "bo"},
                    {"date", {}, "2024-05-07"}})
                .first,
            201);
  auto [s3, b3] = Upload({{"file", std::nullopt, "x"}, {"by", {}, "bo"}, {"date", {}, "2024-05-07"}});
  ASSERT_EQ(s3, 201) << b3;
  EXPECT_EQ(nlohmann::json::parse(b3)["name"], ".");
  EXPECT_EQ(Files(), (std::vector<std::string>{"materials", "materials.md", "materials/file",
                                               "materials/q3-report-2.pdf",
                                               "materials/q3-report.pdf", "topic.md"}));
}

TEST_F(Materials, StoredNames) {
  struct Case {
    std::string declared, stored;
  } cases[] = {
      {"Q3 Report (final).PDF", "q3-report-final.pdf"},
      {"archive.tar.gz", "archive-tar.gz"},
      {"CON.txt", "con-file.txt"},
      {".env", "file.env"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c d.TXT", "c-d.txt"},
      {"", "file"},
      {std::string(100, 'a') + "." + std::string(20, 'b'), std::string(80, 'a') + "." + std::string(16, 'b')},
      {"lpt1", "lpt1-file"},
  };
  for (const Case& c : cases) EXPECT_EQ(storedName(c.declared), c.stored) << c.declared;
}

TEST_F(Materials, AFailedUploadLeavesNeitherATemporaryNorAStoredFile) {
  std::string big(kMaxUploadBytes, 'x');
  std::string note(65537, 'n');
  struct Case {
    std::vector<FormPart> parts;
    int status;
    std::string error;
  } cases[] = {
      {{{"file", "a.pdf", "x"}, {"note", {}, "password: hunter22"}, {"by", {}, "a"}, {"date", {}, "2024-05-06"}},
       400, "note looks like it holds a secret; secrets are not recorded"},
      {{{"file", "a.pdf", "x"}, {"date", {}, "2024-05-06"}},
       400, "by is required: the name or role of the person answering"},
      {{{"file", "a.pdf", big + "y"}}, 413, "the file is larger than 25 MB"},
      {{{"file", "a.pdf", "x"}, {"note", {}, note}}, 413, "the note part is larger than 65536 bytes"},
      {{{"file", "a.pdf", "x"}, {"file", "b.pdf", "y"}}, 400, "send one file at a time"},
      {{{"name", {}, "x"}}, 400, "the body must be multipart/form-data with a file part"},
  };
  for (const Case& c : cases) {
    auto [status, body] = Upload(c.parts);
    EXPECT_EQ(status, c.status) << body;
    EXPECT_EQ(ErrorOf(body), c.error);
    EXPECT_EQ(Files(), std::vector<std::string>{"topic.md"});
  }
  auto [s1, b1] = Send("POST", "discovery/topics/billing/materials/upload",
                       std::make_shared<httpx::StringBody>("{}"), "application/json");
  EXPECT_EQ(s1, 400);
  EXPECT_EQ(ErrorOf(b1), "the body must be multipart/form-data with a file part");
  auto [s2, b2] = Send("POST", "discovery/topics/billing/materials/upload",
                       std::make_shared<BrokenBody>(std::string("--") + kBoundary +
                                                    "\r\nContent-Disposition: form-data; "
                                                    "name=\"file\"; filename=\"a\"\r\n\r\nabc"));
  EXPECT_EQ(s2, 400);
  EXPECT_EQ(ErrorOf(b2), "the upload could not be read");
  EXPECT_EQ(Files(), std::vector<std::string>{"topic.md"});
  EXPECT_TRUE(journal_.empty());

  // The largest file is taken whole.
  auto [s3, b3] = Upload({{"file", "big.bin", big}, {"by", {}, "a"}, {"date", {}, "2024-05-06"}});
  EXPECT_EQ(s3, 201) << b3;

  std::filesystem::remove_all(Path("discovery/billing/materials"));
  Write("discovery/billing/materials", "not a folder");
  auto [s4, b4] = Upload({{"file", "a.pdf", "x"}, {"by", {}, "a"}, {"date", {}, "2024-05-06"}});
  EXPECT_EQ(s4, 409);
  EXPECT_EQ(ErrorOf(b4), "discovery/billing/materials is not a folder");
}

constexpr const char* kListedMaterials =
    "## Materials\r\n\r\n"
    "- [S-BIL-1] Brief | kind: file | location: materials/brief.pdf | status: read\r\n"
    "- [S-BIL-2] Site | kind: link | location: https://a.example/\r\n"
    "- [S-BIL-3] Cited | kind: link | location: https://b.example/";

TEST_F(Materials, RemovalKeepsCitedMaterialsAndDeletesTheFileOnlyWhenAsked) {
  std::string md = Write("discovery/billing/materials.md", kListedMaterials);
  std::string pdf = Write("discovery/billing/materials/brief.pdf", "pdf");
  std::string findings =
      Write("discovery/billing/findings.md",
            "## Findings\n- [F-BIL-1] Bills | evidence: S-BIL-3 | status: observed\n");

  auto [s1, b1] = Delete("S-BIL-3");
  EXPECT_EQ(s1, 409);
  EXPECT_EQ(ErrorOf(b1), "S-BIL-3 is evidence for F-BIL-1; it stays while a finding cites it");
  EXPECT_EQ(ErrorOf(Delete("S-BIL-1", "?file=Remove").second), "file must be keep or remove");
  EXPECT_EQ(Delete("S-BIL-9").first, 404);
  EXPECT_EQ(fsutil::ReadFile(md).value(), kListedMaterials);

  // The last line goes and the line before it loses its CR: no lone CR at the end.
  Write("discovery/billing/findings.md", "## Findings\n- [F-BIL-1] Bills | evidence: e\n");
  auto [s2, b2] = Delete("S-BIL-3");
  ASSERT_EQ(s2, 200) << b2;
  EXPECT_EQ(fsutil::ReadFile(md).value(),
            "## Materials\r\n\r\n"
            "- [S-BIL-1] Brief | kind: file | location: materials/brief.pdf | status: read\r\n"
            "- [S-BIL-2] Site | kind: link | location: https://a.example/");

  auto [s3, b3] = Delete("S-BIL-2", "?file=remove");
  EXPECT_EQ(nlohmann::json::parse(b3),
            nlohmann::json::parse(R"({"id":"S-BIL-2","file":"","fileRemoved":false})"));
  Write("discovery/billing/materials.md", kListedMaterials);
  auto [s4, b4] = Delete("S-BIL-1", "?file=keep");
  EXPECT_EQ(nlohmann::json::parse(b4),
            nlohmann::json::parse(
                R"({"id":"S-BIL-1","file":"discovery/billing/materials/brief.pdf","fileRemoved":false})"));
  EXPECT_TRUE(fsutil::IsFile(pdf));
  Write("discovery/billing/materials.md", kListedMaterials);
  auto [s5, b5] = Delete("S-BIL-1", "?file=remove");
  EXPECT_EQ(nlohmann::json::parse(b5)["fileRemoved"], true);
  EXPECT_FALSE(fsutil::IsFile(pdf));
  EXPECT_EQ(journal_.back(), "Material removed: discovery/billing/materials.md "
                             "discovery/billing/materials/brief.pdf");
  (void)findings;
}

TEST_F(Materials, EveryWriteRefusesADiscoveryFolderLinkedOutsideTheProject) {
  records::TempFolder outside;
  outside.Write("discovery/billing/topic.md", kUploadTopic);
  std::string md = outside.Write("discovery/billing/materials.md", kListedMaterials);
  outside.Write("discovery/billing/materials/brief.pdf", "pdf");
  std::filesystem::remove_all(Path("discovery"));
  ASSERT_EQ(::symlink(outside.Path("discovery").c_str(), Path("discovery").c_str()), 0);
  const std::string refused = "discovery/billing is not inside the project's discovery folder";
  EXPECT_EQ(ErrorOf(Upload({{"file", "a.pdf", "x"}, {"by", {}, "a"}, {"date", {}, "2024-05-06"}})
                        .second),
            refused);
  EXPECT_EQ(ErrorOf(Delete("S-BIL-1", "?file=remove").second), refused);
  EXPECT_EQ(fsutil::ReadFile(md).value(), kListedMaterials);
  EXPECT_TRUE(fsutil::IsFile(outside.Path("discovery/billing/materials/brief.pdf")));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(outside.dir())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names.size(), 6u);  // discovery, billing, topic.md, materials.md, materials, brief.pdf
}

TEST_F(Materials, AFolderSwappedForALinkAfterTheChecksIsNotWrittenThrough) {
  records::TempFolder outside;
  std::string target = outside.Write("notes.md", "theirs\n");
  auto f = readTextFile(Write("discovery/billing/notes.md", "ours\n"));
  ASSERT_TRUE(f.ok());
  f->root = dir_;
  f->lines = {"changed", ""};
  // The topic folder becomes a link to a folder outside once the path was checked and read.
  std::filesystem::rename(Path("discovery/billing"), Path("discovery/old"));
  ASSERT_EQ(::symlink(outside.dir().c_str(), Path("discovery/billing").c_str()), 0);
  f->stamp = stampOf(f->path);
  auto r = f->replaceFile();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "discovery/billing is not inside the project's discovery folder");
  EXPECT_EQ(fsutil::ReadFile(target).value(), "theirs\n");
}

TEST_F(Materials, AnEditWhoseFileChangedMeanwhileIsRedoneOnTheNewContent) {
  std::string path = Write("discovery/billing/notes.md", "## Notes\n\n- [N-BIL-1] a\n");
  int runs = 0;
  auto edit = [&]() -> Result<int> {
    ++runs;
    VEXA_TRY(textFile f, readTextFile(path));
    f.root = dir_;
    f.addToSection("Notes", "- mine");
    // Someone else edits the file between our read and our write, twice.
    if (runs <= 2) Write("discovery/billing/notes.md", fsutil::ReadFile(path).value() + "- theirs\n");
    VEXA_CHECK(f.replaceFile());
    return runs;
  };
  auto r = redoWhenChanged<int>(edit);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 3);
  EXPECT_EQ(fsutil::ReadFile(path).value(),
            "## Notes\n\n- [N-BIL-1] a\n- theirs\n- theirs\n- mine\n");

  runs = -10;  // changed on every run: the third refusal is answered
  auto again = redoWhenChanged<int>(edit);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().status()->code, 409);
  EXPECT_EQ(again.error().message(),
            "discovery/billing/notes.md changed while it was being written; try again");
  EXPECT_EQ(runs, -7);
}

TEST_F(Materials, AWishChangesOnlyWhileItIsWanted) {
  textFile f;
  f.lines = {"## Wanted\r", "- [W-BIL-1] Ops lead | kind: person | why: runs it | date: 2024-01-01\r",
             "- [W-BIL-2] Old | kind: person | status: declined", ""};
  ASSERT_TRUE(setWanted(f, "W-BIL-1", "declined", {{"reason", "left"}, {"declined-by", "ann"}}).ok());
  EXPECT_EQ(f.lines[1],
            "- [W-BIL-1] Ops lead | kind: person | why: runs it | status: declined | date: "
            "2024-01-01 | reason: left | declined-by: ann\r");
  auto again = setWanted(f, "W-BIL-2", "provided", {});
  EXPECT_EQ(again.error().message(),
            "wish W-BIL-2 is declined; only a wanted wish can be provided or declined");
  EXPECT_EQ(setWanted(f, "W-BIL-9", "provided", {}).error().message(),
            "no wish 'W-BIL-9' in this topic");
}

}  // namespace
}  // namespace vexa::companion::specify
