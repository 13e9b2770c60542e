// Markdown reference pages: which commands get a page, the file names, and one page whole.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "internal/cli/markdown.h"
#include "internal/cli/tests/fixture.h"

namespace vexa::cli::testing {
namespace {

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

LinkHandler HtmlLinks() {
  return [](const std::string& page) { return page.substr(0, page.size() - 3) + ".html"; };
}

TEST(Markdown, TreeWritesOnePagePerAvailableCommandChildrenFirst) {
  char tmpl[] = "/tmp/cli_md_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  Command root = BuildTree(std::make_shared<Trace>());
  std::vector<std::string> order;
  auto r = GenMarkdownTree(
      root, dir,
      [&](const std::string& path) {
        order.push_back(path.substr(dir.size() + 1));
        return std::string();
      },
      HtmlLinks());
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Hidden, deprecated, help and help-topic commands have no page.
  EXPECT_EQ(ListDir(dir),
            (std::vector<std::string>{
                "vexa.md", "vexa_completion.md", "vexa_config.md", "vexa_config_get-project.md",
                "vexa_config_set.md", "vexa_logs.md", "vexa_projects.md", "vexa_projects_get.md",
                "vexa_projects_list.md", "vexa_projects_new.md", "vexa_services.md",
                "vexa_services_fail.md", "vexa_services_get.md"}));
  EXPECT_EQ(order.back(), "vexa.md");
  EXPECT_LT(std::find(order.begin(), order.end(), "vexa_projects_list.md"),
            std::find(order.begin(), order.end(), "vexa_projects.md"));

  EXPECT_EQ(ReadFile(dir + "/vexa_services_get.md"),
            "## vexa services get\n\n"
            "Show a service\n\n"
            "```\nvexa services get SERVICE [INSTANCE] [flags]\n```\n\n"
            "### Options\n\n```\n  -h, --help   help for get\n```\n\n"
            "### Options inherited from parent commands\n\n```\n"
            "      --config string      location of config file (default \"~/.vexa/config.yaml\")\n"
            "      --disable-prompt     Disable all interactive prompts.\n"
            "                           This is equivalent to setting VEXA_DISABLE_PROMPTS to true.\n"
            "  -o, --output string      set output format (default \"text\")\n"
            "  -p, --project string     project to use\n"
            "  -q, --quiet              set quiet output\n"
            "      --timeout duration   client command timeout (default 10s)\n"
            "      --verbose            set verbose output\n"
            "```\n\n"
            "### SEE ALSO\n\n"
            "* [vexa services](vexa_services.html)\t - Manage services\n\n");

  std::string root_page = ReadFile(dir + "/vexa.md");
  EXPECT_EQ(root_page.rfind("## vexa\n\nVexa control\n\n### Synopsis\n\nWelcome to the Vexa CLI.\n\n", 0), 0u);
  EXPECT_NE(root_page.find("* [vexa projects](vexa_projects.html)\t - Manage projects\n"),
            std::string::npos);
  EXPECT_EQ(root_page.find("vexa help"), std::string::npos);
  EXPECT_EQ(root_page.find("environment"), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(Markdown, UnwritableFolderIsAnError) {
  Command root = BuildTree(std::make_shared<Trace>());
  auto r = GenMarkdownTree(root, "/nonexistent/docs", [](const std::string&) { return ""; },
                           HtmlLinks());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("open /nonexistent/docs/vexa_completion.md: ", 0), 0u)
      << r.error().message();
}

}  // namespace
}  // namespace vexa::cli::testing
