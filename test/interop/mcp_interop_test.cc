// `vexa mcp serve` against the official TypeScript MCP client: the framing and the shapes of
// the answers as a client nobody here wrote reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test/support/paths.h"

namespace {

namespace fs = std::filesystem;


// Where install-deps puts the TypeScript MCP client; VEXA_MCP_JS_DIR overrides it.
std::string McpJsDir() {
  const char* d = std::getenv("VEXA_MCP_JS_DIR");
  return d && *d ? d : "/var/cache/vexa-deps/mcp-js";
}

TEST(McpInterop, TypeScriptClientInitialisesListsReadsAndCalls) {
  std::string modules = McpJsDir();
  if (!fs::exists(modules + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the TypeScript MCP client is not installed in " << modules
                 << " (scripts/install-deps.sh installs it)";
  }
  fs::path dir = fs::temp_directory_path() / ("vexa-mcp-interop-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "bin");
  // A fake `vexa` first on PATH stands in for the child the platform tools start.
  {
    std::ofstream f(dir / "bin" / "vexa");
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir / "args").string() << "'\necho '[{\"name\":\"demo\"}]'\n";
  }
  ::chmod((dir / "bin" / "vexa").c_str(), 0755);
  std::string path = (dir / "bin").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  std::string out = (dir / "out").string(), err = (dir / "err").string();
  std::string cmd = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' PATH='" + path +
                    "' node '" + std::string(VEXA_SOURCE_DIR) + "/test/interop/mcp_client.js' '" +
                    std::string(VEXA_BINARY) + "' '" + modules + "' vexa_projects_list '{}' > '" + out + "' 2> '" +
                    err + "'";
  int status = std::system(cmd.c_str());
  std::ifstream o(out), e(err);
  std::string text((std::istreambuf_iterator<char>(o)), {}), errs((std::istreambuf_iterator<char>(e)), {});
  ASSERT_EQ(status, 0) << text << errs;
  auto got = nlohmann::json::parse(text);
  EXPECT_EQ(got["server"]["name"], "vexa");
  EXPECT_FALSE(got["instructions"].get<std::string>().empty());
  EXPECT_EQ(got["context"], R"({"organization":"","project":""})");
  EXPECT_TRUE(got["capabilities"].contains("tools"));
  EXPECT_TRUE(got["capabilities"].contains("resources"));
  std::vector<std::string> tools = got["tools"];
  EXPECT_TRUE(std::is_sorted(tools.begin(), tools.end()));
  if (std::find(tools.begin(), tools.end(), "vexa_projects_list") != tools.end()) {
    EXPECT_EQ(got["call"]["content"][0]["text"], R"([{"name":"demo"}])") << got.dump();
  } else {
    EXPECT_TRUE(got["call"].contains("protocolError") || got["call"].value("isError", false)) << got.dump();
  }
  fs::remove_all(dir);
}

}  // namespace
