// The text every agent receives when it connects: how the platform is built and how its tools
// are meant to be used, in the order an agent needs them.
#include "internal/mcp/mcp.h"

namespace vexa::mcp {

std::string_view Instructions() {
  static constexpr std::string_view kText =
      R"(Vexa is a platform for building and running responsive, resilient services on the JVM. You write your service against the Vexa SDK as a set of components; the platform deploys, scales and replicates them across regions, keeps their state durable, and exposes them through HTTP and gRPC endpoints. These tools let you develop such a service locally and deploy it to the platform.

COMPONENTS
Services are built from these kinds of components:
- Event Sourced Entities — durable state kept as an append-only journal of events, with snapshots, and state replicated across regions.
- Key Value Entities — durable state stored and replaced as a whole value.
- Workflows — multi-step orchestrations with durable execution, retries and step-level observability.
- Views — read-side projections of entity and workflow state, queried over gRPC or HTTP.
- Agents — components that orchestrate model interactions with tool calls, guardrails and interaction logging.
- Timers — scheduled calls that survive restarts.
- Endpoints — HTTP and gRPC endpoints, including MCP endpoints.

RESOURCE HIERARCHY
Organization → Project → Services and Routes.
- A project is a collection of services deployed to one or more regions.
- A service is a containerised application identified by an image.
- A route maps incoming HTTP requests to services by hostname and path prefix.
- A project descriptor is a multi-document YAML file that defines all of a project's resources.

Parameter conventions:
- The `project` parameter of most tools takes a project's friendly name or its UUID. Without it, the configured project is used.
- Read the resource "vexa://context" for the current project and organization, and "vexa://regions" for the regions of the current project.

IMPORTANT: When you are connected to this server, the Vexa plugin is already installed and initialised. Do not suggest running set-up, vexa_sdd_init or /vexa:setup unless the user asks for it or an error shows that resources are missing. vexa_sdd_init exists for first-time initialisation only; it is idempotent and answers "already_initialized" when the resources are present. Use vexa_refresh to update skills, templates and documentation that seem outdated.

LOCAL DEVELOPMENT (default — iterate here until the service works):
1. Read the project's conventions with vexa_sdd_constitution.
2. Read AGENTS.md and the documentation under vexa-context/ for the SDK's API patterns; run vexa_refresh when they seem outdated.
3. Take specification, plan and task templates from vexa_sdd_get_template.
4. Compile with vexa_maven_compile and fix compilation errors first.
5. Run the tests with vexa_maven_test; narrow a failure to one class or method with its test_class or test_method parameter.
6. Validate with vexa_maven_verify (the full life cycle, with integration tests) before you call a task done.
7. Start the local environment in the background with vexa_local_start.
8. Start the service with vexa_local_run_service. It compiles first, and replaces a service already running from the same folder.
9. Watch the service with vexa_local_status and vexa_local_logs.
10. Call its HTTP endpoints with vexa_local_request; the port is read from the service files ~/.vexa/local/*.conf. For example: vexa_local_request with method "POST", path "/carts/c1/items" and body {"productId":"p1","quantity":2}.
11. Iterate: change the code and call vexa_local_run_service again.
12. Stop the service with vexa_local_stop_service, which stops only services that vexa_local_run_service started.

PLATFORM DEPLOYMENT (explicit — only when the user is ready to ship):
1. First read "vexa://context". With no organization, list organizations with vexa_organizations_list, ask the user which one to use, and pass the choice as the organization parameter of later calls. With no project, list projects with vexa_projects_list (optionally for one organization), ask the user or offer vexa_projects_create, and pass the choice as the project parameter of every later platform call. Never change the user's stored configuration with 'vexa config set'.
2. Build an image with vexa_build_image. A local container engine must be running. Note the image and tag it prints.
3. Push and deploy in one step with vexa_services_deploy with push set to true. Give secrets through secret_env, a map from environment variable name to "secret-name/secret-key".
4. Check the deployed service with vexa_services_logs.
5. Expose the service with vexa_routes_create.
As an alternative, vexa_push_image builds and pushes an image without deploying it. Do not build images or deploy anything during the local loop; do so only when the user asks.

Error handling:
- vexa_local_run_service compiles first and returns Maven's [ERROR] lines at once when compiling fails.
- A service that exits during start-up is reported with the last 50 lines of its log.
- vexa_local_stop_service stops only services in the service registry that vexa_local_run_service started.
- vexa_build_image runs 'mvn clean install -DskipTests' and returns the [ERROR] lines when the build fails.
- Never edit pom.xml to add Jib, docker-maven-plugin or buildx configuration: the SDK's parent POM already sets the platform (linux/amd64) and the base image for deployment.
- Registry credentials for a push are set up automatically for a signed-in user. The common push failures are: not being signed in, no container registry in the project's region, and no running container engine.
- vexa_local_logs reads the service's own output with source "service" and the runtime's log with source "daemon".
- When a tool fails, tell the user what failed and why before you try a fix.

Platform facts:
- A project can be deleted only after all its services are removed.
- Deleting a service is a soft delete by default, and can be undone for up to two weeks.
- Destructive operations (delete, undeploy, and apply without dry_run) change live infrastructure: confirm the user's intent first.

Git commits: never add Co-authored-by trailers that tag or reference an AI assistant's account on the code-hosting service. Mentioning AI help in the message body is fine. vexa_git_commit enforces this.

SERVICE INTROSPECTION (backoffice toolset):
The backoffice tools read the internal state of running services, locally (with local set to true) or deployed (without it): components, entity state and event journals, workflow executions, views, agent interactions and timers. Use page_size and page_token for long results. All of them are read-only.

BROWSER TESTING (browser toolset):
1. Start the local environment and the service.
2. Open a page with vexa_browser_navigate: the local console on http://localhost:9889, or a service's own port.
3. Capture the page with vexa_browser_screenshot.
4. Read its text with vexa_browser_snapshot.
5. Use vexa_browser_click and vexa_browser_fill on forms and buttons.
6. Run JavaScript in the page with vexa_browser_eval.
A headless Chrome or Chromium starts on first use; its path may be given in CHROME_PATH. vexa_browser_close releases it. Combine the browser tools with the backoffice tools to compare what a page shows with entity and view state.

LOCAL CONSOLE CANVAS (canvas toolset):
These tools answer a question as a screen in the local console, which must be running (vexa local console, or vexa_local_start).
1. Call vexa_canvas_catalog once for the block vocabulary and the rendering rules.
2. Use vexa_canvas_query to look at data and to test the read-only command a block will use.
3. Use vexa_canvas_render to add the screen to a session; fix any reported block errors and render again.
4. Before a follow-up screen, call vexa_canvas_session to read the notes the user pinned, and use vexa_canvas_pin to keep a screen as a refreshing dashboard.
)";
  return kText;
}

}  // namespace vexa::mcp
