// The declarations of the tools whose handlers live beside this library's own: the back-office
// tools (handled here), the feature-flow (`sdd`), exit-condition and canvas tools, and the local,
// build, git and browser tools. A handler library pairs each declaration with its handler in a
// group and registers the group with the server; a toolset with no registered group offers
// nothing. Each member is named after its tool ("vexa_sdd_init" is `sddInitTool`).
#pragma once

#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace re2 {
class RE2;
}

namespace vexa::mcp::tools {

struct Declarations {
  // backoffice
  ToolDecl boListComponentsTool, boListEntityIDsTool, boGetEntityStateTool, boListEventsTool, boGetWorkflowTool,
      boListTimersTool, boListAgentInteractionsTool, boGetAgentInteractionDetailTool, boListViewsTool,
      boDescribeViewTool, boGetViewStateTool, boQueryViewTool, boListLogLevelsTool, boDiscoveryTool;
  // sdd
  ToolDecl sddInitTool, sddConstitutionTool, sddGetTemplateTool, sddInstructionsTool, sddListTemplatesTool,
      refreshTool, sddListSpecsTool, sddCreateSpecTool, runStartTool, runCloseTool, runContextTool, runDecideTool,
      sddExperienceTool, ideaGateDeclareTool, ideaMockProposeTool, runTaskTool, runThreadTool;
  // exit-conditions
  ToolDecl ecConformTool, ecStatusTool, ecRollupTool, ecListTool, ecSummaryTool, ecCaptureTool, ecApproveTool,
      ecWaiveSurfaceTool, ecAdequacySubmitTool, harnessAttestTool;
  // canvas
  ToolDecl canvasCatalogTool, canvasQueryTool, canvasRenderTool, canvasPinTool, canvasDashboardsTool,
      canvasSessionsTool, canvasSessionTool;
  // local
  ToolDecl localStartTool, localStopTool, localStatusTool, localLogsTool, localRunServiceTool, localStopServiceTool,
      localRequestTool, localClusterStatusTool, localClusterNodeStopTool, localClusterNodeStartTool;
  // build
  ToolDecl mavenCompileTool, mavenTestTool, mavenVerifyTool, buildImageTool, pushImageTool;
  // git
  ToolDecl gitInitTool, gitCreateBranchTool, gitCheckoutTool, gitMergeTool, gitAddTool, gitCommitTool, gitDiffTool,
      gitStatusTool;
  // browser
  ToolDecl browserNavigateTool, browserScreenshotTool, browserSnapshotTool, browserClickTool, browserFillTool,
      browserEvalTool, browserCloseTool;
};

// The declarations, built on first use (with the rest of the catalogue).
const Declarations& Declared();

// The declarations of one of the toolsets above, in the order its group adds them; empty for
// any other name.
std::vector<ToolDecl> ToolsetDeclarations(std::string_view toolset);

// A test class name, plain or dotted, whose parts may hold the wildcards * and ?.
const re2::RE2& testClassName();
// One test method name, with the same wildcards.
const re2::RE2& testMethodName();
// A numbered spec folder: three digits, a hyphen and the feature name (two groups).
const re2::RE2& specNumber();

// The port of a service running on this machine, from the "http-port" line of its service file
// in ~/.vexa/local; the not-found errors name the services that are there.
Result<std::string> findLocalServicePort(std::string_view service);

// The back-office tools: each opens a client of the named service (deployed, through its
// region's back-office proxy, or on this machine) and answers with JSON.
std::vector<Tool> BackofficeTools();

}  // namespace vexa::mcp::tools
