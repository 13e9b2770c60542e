// The declarations of the local-environment, build, git and browser tools, the patterns their
// handlers check test names against, and the lists every declaration family answers by toolset.
#include <re2/re2.h>

#include "internal/mcp/tools/declarations_impl.h"

namespace vexa::mcp::tools {
namespace tools_impl {
namespace local_decl {

using T = Param::Type;


constexpr std::string_view kServiceDirectory = "Service directory (defaults to current directory)";
constexpr std::string_view kPomDirectory = "Project directory containing pom.xml (defaults to current directory)";
constexpr std::string_view kRepoDirectory = "Repository directory (defaults to current directory)";

void BuildLocal(Declarations& d) {
  d.localStartTool = Declare(
      "vexa_local_start",
      "Start the Vexa local development environment in background mode. Starts gRPC proxying, service discovery, "
      "and the local console. Idempotent — if already running, returns current status.",
      {Switch("postgres",
              "Start PostgreSQL for persistence (default: false). Required when running multi-node clusters with "
              "vexa_local_run_service nodes>1. Single-node mode uses in-memory persistence and does not need "
              "PostgreSQL."),
       Text("port", "HTTP port for the local console (default: 9889)")},
      false, false);
  d.localStopTool = Declare("vexa_local_stop", "Stop the Vexa local development environment.", {}, false, false);
  d.localStatusTool = Declare(
      "vexa_local_status", "Check the status of the local development environment and list running services.", {},
      true, true);
  d.localLogsTool = Declare(
      "vexa_local_logs", "Read recent logs from the local development environment.",
      {Number("lines", "Number of log lines to return (default: 50)"),
       Text("source",
            "Log source: 'daemon' (default) for runtime logs, 'service' for Maven/application output, 'all' for "
            "both")},
      true, true);
  d.localRunServiceTool = Declare(
      "vexa_local_run_service",
      "Run an Vexa service locally using Maven. First compiles the project (returns errors immediately if "
      "compilation fails), then starts 'mvn exec:java' in the background. If a service is already running in the "
      "same directory, it is stopped first. When nodes>1, starts a multi-node cluster with each node using its own "
      "config resource (local-node1.conf, local-node2.conf, etc). Requires postgres=true on vexa_local_start.",
      {Text("directory", kServiceDirectory),
       Param{"environment", T::kObject,
             "Additional environment variables as key-value pairs (optional). These are merged with the current "
             "environment. Example: {\"DB_HOST\": \"localhost\", \"LOG_LEVEL\": \"DEBUG\"}"},
       Number("nodes",
              "Number of cluster nodes to start (1-3). When >1, starts each node with "
              "-Dconfig.resource=local-nodeN.conf. When 1 or omitted, starts a single node (current behavior).")},
      false, false);
  d.localStopServiceTool = Declare(
      "vexa_local_stop_service",
      "Stop a service that was started by vexa_local_run_service. Only services tracked in the service registry "
      "can be stopped — this tool cannot kill arbitrary processes. If no directory is specified, stops all tracked "
      "services.",
      {Text("directory",
            "Stop only the service running in this directory. If omitted, stops all tracked services.")},
      false, false);
  d.localRequestTool = Declare(
      "vexa_local_request",
      "Make an HTTP request to a locally running Vexa service. Use this to test endpoints after starting a service "
      "with vexa_local_run_service. Supports GET, POST, PUT, DELETE, and PATCH methods. The port defaults to the "
      "first running service discovered in ~/.vexa/local/, or 9000.",
      {Text("method", "HTTP method: GET, POST, PUT, DELETE, or PATCH", true),
       Text("path", "Request path (e.g. '/carts/cart1/items'). It is appended to http://localhost:<port>.", true),
       Text("body", "Request body (typically JSON). Required for POST, PUT, PATCH."),
       Text("content_type", "Content-Type header (default: 'application/json')"),
       Text("port", "Port of the local service (default: auto-detect from running services, or 9000)")},
      false, false);
  d.localClusterStatusTool = Declare(
      "vexa_local_cluster_status",
      "Get the status of all nodes in a locally running cluster. Returns each node's ID, PID, port, and whether it "
      "is running. Shows total cluster size so you can see e.g. '2/3 nodes up'.",
      {Text("directory", kServiceDirectory)}, true, true);
  d.localClusterNodeStopTool = Declare(
      "vexa_local_cluster_node_stop",
      "Stop a specific node in the cluster by its node ID. For example, to stop node 2 in a 3-node cluster, pass "
      "node_id=2. The node remains in the cluster registry as stopped so the dashboard shows it as down (e.g. '2/3 "
      "nodes up').",
      {Number("node_id", "Which specific node to stop — the node's ID (1, 2, or 3), not a count", true),
       Text("directory", kServiceDirectory)},
      false, false);
  d.localClusterNodeStartTool = Declare(
      "vexa_local_cluster_node_start",
      "Start (or restart) a specific node in the cluster by its node ID. For example, to restart node 2 after "
      "stopping it, pass node_id=2. The node must belong to a cluster previously started with "
      "vexa_local_run_service nodes>1.",
      {Number("node_id", "Which specific node to start — the node's ID (1, 2, or 3), not a count", true),
       Text("directory", kServiceDirectory)},
      false, false);
}

void BuildBuild(Declarations& d) {
  d.mavenCompileTool = Declare(
      "vexa_maven_compile",
      "Compile an Vexa project using Maven. Runs 'mvn compile' and returns the result. On failure, returns "
      "extracted [ERROR] lines for easy diagnosis.",
      {Text("directory", kPomDirectory)}, false, false);
  d.mavenTestTool = Declare(
      "vexa_maven_test",
      "Run tests for an Vexa project using Maven. Runs 'mvn test' and returns the result including test counts. "
      "When iterating on a specific failure, prefer running just that test class or method instead of the full "
      "suite — it is much faster. On failure, returns extracted [ERROR] lines and test failure details.",
      {Text("directory", kPomDirectory),
       Text("test_class",
            "Run only this test class (e.g. 'com.example.MyTest' or just 'MyTest'). Supports wildcards like "
            "'*IntegrationTest'. Prefer this over running all tests when you know which test to check."),
       Text("test_method",
            "Run a single test method within the test class (e.g. 'shouldHandleDeposit'). Requires test_class to be "
            "set. Use when fixing one specific failing test.")},
      false, false);
  d.mavenVerifyTool = Declare(
      "vexa_maven_verify",
      "Run the full Maven verify lifecycle for an Vexa project. Runs 'mvn verify' which includes compilation, unit "
      "tests, packaging, and integration tests. This is the recommended single command to validate that everything "
      "works: use it before considering your work done, or for a complete check. Vexa TestKit integration tests only "
      "run during the verify phase, not during 'mvn test'. On failure, returns extracted [ERROR] lines and test "
      "failure details.",
      {Text("directory", kPomDirectory),
       Text("test_class",
            "Run only this test class (e.g. 'com.example.MyIT' or just 'MyIT'). Filters both integration tests "
            "(Failsafe) and unit tests (Surefire).")},
      false, false);
  d.buildImageTool = Declare(
      "vexa_build_image",
      "Build a Docker image from an Vexa project using Maven. Runs 'mvn clean install -DskipTests' to create a "
      "local Docker image. The project must have the Vexa SDK parent pom configured in pom.xml. The parent POM "
      "already configures docker-maven-plugin with the right platform (linux/amd64) and the base image: do not change "
      "pom.xml to add Jib, docker-maven-plugin or other image plugins.",
      {Text("directory", kPomDirectory),
       Text("image_name", "Override the Docker image name (optional, uses pom.xml configuration by default)")},
      false, false);
  d.pushImageTool = Declare(
      "vexa_push_image",
      "Build a Docker image locally and push it to the Vexa container registry. First runs 'mvn clean install "
      "-DskipTests' to create a local Docker image, then uses 'vexa container-registry push' to push it to the "
      "project's registry. Docker registry credentials are configured automatically if the user is logged in via "
      "'vexa auth login'.",
      {Text("directory", kPomDirectory),
       Text("registry", "Override the target registry (optional, uses pom.xml configuration by default)")},
      false, false);
}

void BuildGit(Declarations& d) {
  d.gitInitTool = Declare("vexa_git_init",
                          "Initialize a new git repository. Returns 'already_initialized' if .git/ already exists.",
                          {Text("directory", "Directory to initialize (defaults to current directory)")}, false,
                          false);
  d.gitCreateBranchTool = Declare("vexa_git_create_branch", "Create and checkout a new git branch.",
                                  {Text("branch", "Name of the branch to create", true),
                                   Text("directory", kRepoDirectory),
                                   Text("base", "Base ref to branch from (defaults to HEAD)")},
                                  false, false);
  d.gitCheckoutTool = Declare(
      "vexa_git_checkout", "Switch to an existing git branch.",
      {Text("branch", "Name of the branch to switch to", true), Text("directory", kRepoDirectory)}, false, false);
  d.gitMergeTool = Declare(
      "vexa_git_merge", "Merge a branch into the current branch.",
      {Text("branch", "Name of the branch to merge into the current branch", true), Text("directory", kRepoDirectory)},
      false, false);
  d.gitAddTool = Declare(
      "vexa_git_add", "Stage files for the next commit.",
      {Text("directory", kRepoDirectory),
       Text("paths", "Space-separated paths to stage (defaults to '.' which stages all changes)")},
      false, false);
  d.gitCommitTool = Declare(
      "vexa_git_commit",
      "Commit staged changes. IMPORTANT: Do NOT include 'Co-authored-by' trailers that tag or reference any AI "
      "assistant's GitHub account (e.g., @claude, @copilot, or any noreply GitHub e-mail address of an AI). It is fine to "
      "credit AI assistance in the commit body text, but never use a taggable GitHub identity.",
      {Text("message", "Commit message", true), Text("directory", kRepoDirectory)}, false, false);
  d.gitDiffTool = Declare(
      "vexa_git_diff",
      "Show the changes to files in the repository, unstaged or, with staged, staged for the next commit. Takes "
      "only paths inside the repository folder.",
      {Text("directory", kRepoDirectory),
       Text("paths", "Space-separated paths inside the repository to show (defaults to every changed file)"),
       Switch("staged", "Show the changes staged for the next commit (default: false)")},
      true, false);
  d.gitStatusTool = Declare(
      "vexa_git_status",
      "Show the current repository status including branch name, clean/dirty state, and changed files.",
      {Text("directory", kRepoDirectory)}, true, true);
}

void BuildBrowser(Declarations& d) {
  d.browserNavigateTool = Declare(
      "vexa_browser_navigate",
      "Navigate the browser to a URL. Launches Chrome/Chromium automatically on first use (headless). Returns the "
      "page title and final URL after navigation. Use this before screenshot, click, or other browser tools.",
      {Text("url", "URL to navigate to (e.g. 'http://localhost:9889' for the local console)", true),
       Number("timeout", "Navigation timeout in seconds (default: 30)")},
      false, false);
  d.browserScreenshotTool = Declare(
      "vexa_browser_screenshot",
      "Capture a screenshot of the current page. Returns a PNG image by default. Set quality (1-99) to get a "
      "smaller JPEG instead. The browser must have navigated to a page first.",
      {Number("quality",
              "JPEG quality (1-99). If set, returns JPEG instead of PNG. Lower values produce smaller images."),
       Text("selector", "CSS selector to screenshot a specific element (optional, defaults to full page)")},
      true, true);
  d.browserSnapshotTool = Declare(
      "vexa_browser_snapshot",
      "Get a text snapshot of the current page. Returns the page title, URL, and visible text content of the body. "
      "Useful for verifying page content without screenshots.",
      {Text("selector", "CSS selector to get text from (optional, defaults to 'body')")}, true, true);
  d.browserClickTool = Declare(
      "vexa_browser_click",
      "Click an element on the page by CSS selector. Waits for the element to be visible before clicking.",
      {Text("selector", "CSS selector for the element to click (e.g. 'button.primary', '#submit')", true)}, false,
      false);
  d.browserFillTool = Declare(
      "vexa_browser_fill",
      "Clear and type text into an input element by CSS selector. Waits for the element to be visible before "
      "filling.",
      {Text("selector", "CSS selector for the input element", true),
       Text("value", "Text value to type into the element", true)},
      false, false);
  d.browserEvalTool = Declare(
      "vexa_browser_eval",
      "Execute a JavaScript expression in the browser and return the result. The expression is evaluated in the "
      "page context. Return values are serialized as JSON. Use for advanced inspection or DOM manipulation.",
      {Text("expression",
            "JavaScript expression to evaluate (e.g. 'document.title' or "
            "'document.querySelectorAll(\"a\").length')",
            true)},
      false, false);
  d.browserCloseTool = Declare(
      "vexa_browser_close",
      "Close the browser and release resources. The browser will be relaunched automatically if any browser tool "
      "is called again.",
      {}, false, false);
}

}  // namespace local_decl

Declarations& declarations() {
  static Declarations d;
  return d;
}

void BuildLocalDeclarations(Declarations& d) {
  local_decl::BuildBrowser(d);
  local_decl::BuildBuild(d);
  local_decl::BuildGit(d);
  local_decl::BuildLocal(d);
}

}  // namespace tools_impl

const Declarations& Declared() {
  InitCatalogue();
  return tools_impl::declarations();
}

std::vector<ToolDecl> ToolsetDeclarations(std::string_view toolset) {
  const Declarations& d = Declared();
  if (toolset == "backoffice") {
    return {d.boListComponentsTool, d.boListEntityIDsTool, d.boGetEntityStateTool, d.boListEventsTool,
            d.boGetWorkflowTool, d.boListTimersTool, d.boListAgentInteractionsTool, d.boGetAgentInteractionDetailTool,
            d.boListViewsTool, d.boDescribeViewTool, d.boGetViewStateTool, d.boQueryViewTool, d.boListLogLevelsTool,
            d.boDiscoveryTool};
  }
  if (toolset == "sdd") {
    return {d.sddInitTool,        d.sddConstitutionTool, d.sddGetTemplateTool, d.sddInstructionsTool,
            d.sddListTemplatesTool, d.refreshTool,       d.sddListSpecsTool,   d.sddCreateSpecTool,
            d.runStartTool,       d.runCloseTool,        d.runContextTool,     d.runDecideTool,
            d.sddExperienceTool,  d.ideaGateDeclareTool, d.ideaMockProposeTool, d.runTaskTool,
            d.runThreadTool};
  }
  if (toolset == "exit-conditions") {
    return {d.ecConformTool, d.ecStatusTool,       d.ecRollupTool,         d.ecListTool,        d.ecSummaryTool,
            d.ecCaptureTool, d.ecApproveTool,      d.ecWaiveSurfaceTool,   d.ecAdequacySubmitTool,
            d.harnessAttestTool};
  }
  if (toolset == "canvas") {
    return {d.canvasCatalogTool,    d.canvasQueryTool,    d.canvasRenderTool, d.canvasPinTool,
            d.canvasDashboardsTool, d.canvasSessionsTool, d.canvasSessionTool};
  }
  if (toolset == "local") {
    return {d.localStartTool,      d.localStopTool,        d.localStatusTool,         d.localLogsTool,
            d.localRunServiceTool, d.localStopServiceTool, d.localRequestTool,        d.localClusterStatusTool,
            d.localClusterNodeStopTool, d.localClusterNodeStartTool};
  }
  if (toolset == "build") {
    return {d.mavenCompileTool, d.mavenTestTool, d.mavenVerifyTool, d.buildImageTool, d.pushImageTool};
  }
  if (toolset == "git") {
    return {d.gitInitTool, d.gitCreateBranchTool, d.gitCheckoutTool, d.gitMergeTool,
            d.gitAddTool,  d.gitCommitTool,       d.gitDiffTool,     d.gitStatusTool};
  }
  if (toolset == "browser") {
    return {d.browserNavigateTool, d.browserScreenshotTool, d.browserSnapshotTool, d.browserClickTool,
            d.browserFillTool,     d.browserEvalTool,       d.browserCloseTool};
  }
  return {};
}

const re2::RE2& testClassName() {
  static const re2::RE2 re(R"(^[A-Za-z_$*?][\w$*?]*(\.[A-Za-z_$*?][\w$*?]*)*$)");
  return re;
}

const re2::RE2& testMethodName() {
  static const re2::RE2 re(R"(^[A-Za-z_$*?][\w$*?]*$)");
  return re;
}

const re2::RE2& specNumber() {
  static const re2::RE2 re(R"(^([0-9]{3})-(.+)$)");
  return re;
}

}  // namespace vexa::mcp::tools
