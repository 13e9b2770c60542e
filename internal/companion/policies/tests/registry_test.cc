// The project registry over its routes, discovery from the service registry and from root
// folders, ids, and the walk that finds projects under a folder (git worktrees included).
#include <sys/stat.h>
#include <unistd.h>

#include "internal/companion/policies/tests/console_fixture.h"

namespace vexa::companion::policies::testing {
namespace {

class PoliciesRegistry : public Console {
 protected:
  std::string Body(const std::string& path) { return "{\"path\":" + govdoc::jsonQuote(path) + "}"; }
  std::vector<std::string> IDs() {
    auto list = Call("GET", "/projects");
    EXPECT_EQ(list.status, 200) << list.body;
    std::vector<std::string> out;
    if (list.json.isList()) {
      for (const auto& p : list.json.asList()) out.push_back(p.asMap().Get("id").asString() + ":" +
                                                             p.asMap().Get("source").asString());
    }
    return out;
  }
  static void Git(const std::string& args) {
    ASSERT_EQ(std::system(("git -c init.defaultBranch=main -c user.email=t@e -c user.name=t " + args +
                           " >/dev/null 2>&1")
                              .c_str()),
              0)
        << args;
  }
};

TEST_F(PoliciesRegistry, AddingAFolderThenRepeatingIt) {
  auto first = Call("POST", "/projects", Body(root_));
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(first.body, "{\"id\":\"project\",\"name\":\"project\",\"path\":" + govdoc::jsonQuote(root_) +
                            ",\"hasGovernance\":false,\"source\":\"added\",\"governance\":\"not-started\"}");
  EXPECT_EQ(first.nosniff, "nosniff");
  auto again = Call("POST", "/projects", Body(root_));
  EXPECT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(slurp(home_ + "/console/projects.json"),
            "{\n  \"projects\": [\n    {\n      \"id\": \"project\",\n      \"path\": " + govdoc::jsonQuote(root_) +
                ",\n      \"source\": \"added\"\n    }\n  ]\n}\n");
  // The only project becomes the active one.
  auto active = Call("GET", "/projects/active");
  EXPECT_EQ(M(active).Get("project").asMap().Get("id").asString(), "project");
  EXPECT_EQ(slurp(home_ + "/console/active-project.json"), "{\"id\":\"project\"}\n");
  EXPECT_EQ(M(Call("DELETE", "/projects/project")).Get("ok").asBool(), true);
  EXPECT_TRUE(IDs().empty());
}

TEST_F(PoliciesRegistry, RefusedFolders) {
  Put(tmp_ + "/plain/x.txt", "x");
  struct Case {
    std::string path, error;
  } cases[] = {
      {"relative/x", "path must be an absolute directory path"},
      {"//server/share", "//server/share is not a folder on this machine"},
      {tmp_ + "/missing", tmp_ + "/missing is not an existing directory"},
      {tmp_ + "/plain", tmp_ + "/plain is not an Vexa project: it needs a pom.xml and the Vexa context (vexa-context/ "
                               "and .vexa/), which `vexa specify init` adds"},
  };
  for (const auto& c : cases) {
    auto a = Call("POST", "/projects", Body(c.path));
    EXPECT_EQ(a.status, 400) << c.path;
    EXPECT_EQ(Err(a), c.error);
  }
  EXPECT_EQ(api_->AddRoot("//server/share").error().message(), "\"//server/share\" is not a folder on this machine");
  EXPECT_EQ(api_->AddRoot("rel").error().message(), "\"rel\" is not an absolute path to a folder");
}

TEST_F(PoliciesRegistry, IDsAvoidReservedAndTakenOnes) {
  std::vector<regEntry> entries;
  for (const char* p : {"/x/Shop", "/y/shop", "/z/Active", "/w/..-..", "/v/__"}) {
    entries.push_back({uniqueID(p, entries), p, "added"});
  }
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"shop", "shop-2", "active-2", "project", "project-2"}));
}

TEST_F(PoliciesRegistry, DiscoveredFromServicesAndRoots) {
  const std::string ws = tmp_ + "/ws";
  MakeProject(ws + "/team/billing");
  MakeProject(ws + "/team/billing/nested");  // inside a found project: never reported
  MakeProject(ws + "/node_modules/lib");
  MakeProject(ws + "/.hidden/app");
  ASSERT_TRUE(api_->AddRoot(ws).ok());
  ASSERT_TRUE(api_->AddRoot(ws + "/").ok());  // the same folder: the document stays as it was
  EXPECT_EQ(slurp(home_ + "/canvas/profiles.json"),
            "{\n  \"projects\": {\n    \"roots\": [\n      " + govdoc::jsonQuote(ws) + "\n    ]\n  }\n}\n");
  Put(home_ + "/mcp-service-registry.json",
      "[{\"pid\": 1, \"directory\": " + govdoc::jsonQuote(root_ + "/src") +
          ", \"log_file\": \"l\", \"started_at\": \"2026-01-01T00:00:00Z\"},\n"
          " {\"pid\": \"one\", \"directory\": \"/elsewhere\"},\n 7]\n");
  EXPECT_EQ(IDs(), (std::vector<std::string>{"project:service", "billing:root"}));
  auto src = api_->Sources();
  ASSERT_TRUE(src.ok());
  const std::string reg = home_ + "/mcp-service-registry.json";
  EXPECT_EQ(src->Skipped, (std::vector<std::string>{"entry 2 of " + reg + " cannot be read: a member has the wrong type",
                                                     "entry 3 of " + reg + " cannot be read: it is not an object"}));
  auto removed = Call("DELETE", "/projects/billing");
  EXPECT_EQ(removed.status, 409);
  EXPECT_EQ(Err(removed), "project 'billing' is discovered from a project root; it leaves the list when it no longer "
                          "qualifies");
  EXPECT_EQ(Err(Call("DELETE", "/projects/project")),
            "project 'project' is discovered from a service the local runtime ran; it leaves the list when it no "
            "longer qualifies");
  EXPECT_EQ(Call("DELETE", "/projects/nobody").status, 404);
}

TEST_F(PoliciesRegistry, ACutWalkIsNamedInSources) {
  const std::string ws = tmp_ + "/big";
  ASSERT_EQ(::mkdir(ws.c_str(), 0755), 0);
  for (int i = 0; i < kWithinFolders + 1; ++i) {
    ASSERT_EQ(::mkdir((ws + "/" + std::to_string(100000 + i)).c_str(), 0755), 0);
  }
  auto [found, complete] = FindProjects(ws, false);
  EXPECT_TRUE(found.empty());
  EXPECT_FALSE(complete);
  ASSERT_TRUE(api_->AddRoot(ws).ok());
  IDs();
  auto src = api_->Sources();
  ASSERT_TRUE(src.ok());
  EXPECT_EQ(src->Skipped, (std::vector<std::string>{"reading " + ws +
                                                     " stopped after 5000 folders or 3s, so systems further in it "
                                                     "may be missing"}));
}

TEST_F(PoliciesRegistry, TheWalkSkipsLinksDepthAndNamesAndStaysComplete) {
  const std::string ws = tmp_ + "/walk";
  MakeProject(ws + "/a/b/c/d/five");
  MakeProject(ws + "/a/b/c/d/e/six");
  MakeProject(ws + "/Target/x");
  MakeProject(ws + "/$tmp/y");
  MakeProject(tmp_ + "/outside/p");
  ASSERT_EQ(::symlink((tmp_ + "/outside").c_str(), (ws + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(ws.c_str(), (ws + "/a/loop").c_str()), 0);
  auto [found, complete] = FindProjects(ws, false);
  EXPECT_EQ(found, (std::vector<std::string>{ws + "/a/b/c/d/five"}));
  EXPECT_TRUE(complete);
}

TEST_F(PoliciesRegistry, GitWorktreeCopiesAreLeftOut) {
  const std::string ws = tmp_ + "/repos";
  const std::string main = ws + "/main";
  MakeProject(main + "/svc");
  Git("init -q " + main);
  Git("-C " + main + " add -A");
  Git("-C " + main + " commit -qm init");
  Git("-C " + main + " worktree add -q " + ws + "/wt");
  MakeProject(ws + "/wt/extra");  // only in the worktree: reported
  // A worktree of a bare repository is never a copy.
  Git("init -q --bare " + ws + "/bare/.git");
  Git("-C " + main + " push -q " + ws + "/bare/.git main");
  Git("-C " + ws + "/bare/.git worktree add -q " + ws + "/bt main");
  MakeProject(ws + "/bt/svc");
  auto [found, complete] = FindProjects(ws, false);
  EXPECT_EQ(found, (std::vector<std::string>{ws + "/bt/svc", main + "/svc", ws + "/wt/extra"}));
  EXPECT_TRUE(complete);
  EXPECT_EQ(worktreeOf(ws + "/wt"), std::optional<std::string>(main));
  EXPECT_FALSE(worktreeOf(ws + "/bt").has_value());
}

TEST_F(PoliciesRegistry, BareConfigsAndSkippedNames) {
  struct Case {
    std::string config;
    bool bare;
  } cases[] = {
      {"[core]\n\tbare = true\n", true},
      {"[Core]\r\n  BARE=Yes ; set by hand\r\n", true},
      {"[core]\n\tbare = false\n", false},
      {"[remote \"o\"]\n\tbare = true\n", false},
      {"[core]\n\tbare = truer\n", false},
  };
  for (const auto& c : cases) {
    Put(tmp_ + "/g/config", c.config);
    EXPECT_EQ(isBare(tmp_ + "/g"), c.bare) << c.config;
  }
  for (const char* n : {".git", "$RECYCLE", "node_modules", "AppData", "Target", "VEXA-CONTEXT"}) {
    EXPECT_TRUE(skippedName(n)) << n;
  }
  EXPECT_FALSE(skippedName("targets"));
}

}  // namespace
}  // namespace vexa::companion::policies::testing
