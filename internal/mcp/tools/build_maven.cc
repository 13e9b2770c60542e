// The Maven tools: compile, test and verify a project.
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/maven/maven.h"
#include "internal/mcp/tools/declarations.h"
#include "internal/mcp/tools/local.h"
#include "internal/mcp/tools/local_common.h"

namespace vexa::mcp::tools {
namespace maven_tools {
namespace {

using local_impl::Str;

constexpr size_t kOutputLimit = 1000;
constexpr size_t kTailLimit = 2000;
constexpr size_t kErrorLines = 30;

enum class Goal { kCompile, kTest, kVerify };

// The steps the three tools share: the folder, the project check, the run and the answer.
ToolResult runGoal(const CallContext& call, const CallToolRequest& req, Goal goal) {
  auto folder = local_impl::AbsDir(GetString(req, "directory", "."));
  if (!folder.ok()) return ErrorResult(Sprintf("invalid directory: %v", folder.error()));
  if (auto checked = maven::CheckMavenProject(*folder); !checked.ok()) return ErrorResult(checked.error().message());
  std::string testClass = GetString(req, "test_class", "");
  std::string testMethod = GetString(req, "test_method", "");
  Result<std::vector<std::string>> args = std::vector<std::string>{"compile"};
  if (goal == Goal::kTest) args = maven::MavenTestArgs(testClass, testMethod);
  if (goal == Goal::kVerify) args = maven::MavenVerifyArgs(testClass);
  if (!args.ok()) return ErrorResult(args.error().message());

  maven::MavenRun run = maven::RunMaven(call.ctx, *folder, *args);
  std::string summary = goal == Goal::kCompile ? "" : maven::ExtractTestSummary(run.output);
  if (run.error) {
    std::string errors = maven::ExtractMavenErrors(run.output, kErrorLines);
    std::string tail = text::ToValidUTF8(maven::CutTail(run.output, kTailLimit));
    if (goal == Goal::kCompile) {
      return ErrorResult(Sprintf("compilation failed:\n%s\n\nFull output (tail):\n%s", errors, tail));
    }
    const char* head = goal == Goal::kTest ? "tests failed:" : "verify failed:";
    std::string msg = summary.empty() ? Sprintf("%s\n%s", head, errors)
                                      : Sprintf("%s\n%s\n\nTest summary:\n%s", head, errors, summary);
    return ErrorResult(msg + Sprintf("\n\nFull output (tail):\n%s", tail));
  }
  json::Any obj = json::Any::Object();
  obj.members["status"] = Str("success");
  obj.members["directory"] = Str(*folder);
  obj.members["output"] = Str(text::ToValidUTF8(maven::CutTail(run.output, kOutputLimit)));
  if (goal != Goal::kCompile) {
    if (!testClass.empty()) {
      bool withMethod = goal == Goal::kTest && !testMethod.empty();
      obj.members["test_filter"] = Str(withMethod ? testClass + "#" + testMethod : testClass);
    }
    if (!summary.empty()) obj.members["test_summary"] = Str(text::ToValidUTF8(summary));
  }
  if (goal == Goal::kVerify) obj.members["command"] = Str("mvn " + text::Join(*args, " "));
  return TextResult(local_impl::Dump(obj));
}

}  // namespace
}  // namespace maven_tools

std::vector<Tool> MavenTools() {
  using maven_tools::Goal;
  const Declarations& d = Declared();
  auto tool = [](Goal goal) {
    return [goal](const CallContext& call, const CallToolRequest& req) -> Result<ToolResult> {
      return maven_tools::runGoal(call, req, goal);
    };
  };
  return {
      {d.mavenCompileTool, tool(Goal::kCompile)},
      {d.mavenTestTool, tool(Goal::kTest)},
      {d.mavenVerifyTool, tool(Goal::kVerify)},
  };
}

}  // namespace vexa::mcp::tools
