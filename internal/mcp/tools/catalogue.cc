// The declaration scheme and the declarations of the platform tools, built once by
// InitCatalogue.
#include <mutex>

#include "internal/base/json_writer.h"
#include "internal/mcp/tools/declarations_impl.h"
#include "internal/mcp/tools/tools.h"
#include "internal/mcp/tools/tools_impl.h"

namespace vexa::mcp::tools {

ToolDecl Declare(std::string name, std::string description, const std::vector<Param>& params, bool read_only,
                 bool idempotent) {
  json::Writer w;
  w.BeginObject().Key("type").String("object").Key("properties").BeginObject();
  for (const Param& p : params) {
    w.Key(p.name).BeginObject();
    switch (p.type) {
      case Param::Type::kString:
        w.Key("type").String("string");
        // A few choices explain themselves by their values and carry no description.
        if (!p.description.empty()) w.Key("description").String(p.description);
        if (!p.enum_values.empty()) {
          w.Key("enum").BeginArray();
          for (const std::string& e : p.enum_values) w.String(e);
          w.EndArray();
        }
        break;
      case Param::Type::kNumber:
        w.Key("type").String("number").Key("description").String(p.description);
        break;
      case Param::Type::kBoolean:
        w.Key("type").String("boolean").Key("description").String(p.description);
        break;
      case Param::Type::kArray:
        w.Key("type").String("array").Key("description").String(p.description);
        w.Key("items").Raw(p.items.empty() ? std::string_view(R"({"type":"string"})") : std::string_view(p.items));
        break;
      case Param::Type::kObject:
        w.Key("type").String("object").Key("description").String(p.description);
        w.Key("properties").BeginObject().EndObject();
        break;
    }
    w.EndObject();
  }
  w.EndObject().Key("required").BeginArray();
  for (const Param& p : params) {
    if (p.required) w.String(p.name);
  }
  w.EndArray().EndObject();
  auto schema = w.Finish();
  ToolDecl d;
  d.name = std::move(name);
  d.description = std::move(description);
  d.input_schema = schema.ok() ? *schema : std::string(R"({"type":"object","properties":{},"required":[]})");
  d.hints = ToolHints{.read_only = read_only, .destructive = true, .idempotent = idempotent, .open_world = true};
  return d;
}

namespace tools_impl {

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

namespace {

using T = Param::Type;

const Param kProject{"project", T::kString, "Project name or ID (optional, defaults to configured project)"};

std::string RoutesCreateText() {
  return "The `vexa routes create _name_` command will create a route for the project.\n"
         "You must either supply a filename containing the route YAML, or supply a minimum of a hostname and a path.";
}
std::string RoutesUpdateText() {
  return "The `vexa routes update _name_'` command will update a route for the project.\n"
         "You must either supply a filename containing the route YAML, or use other flags to manipulate the route.";
}

ToolDecl newRoutesCreateTool(const std::string& items) {
  return Declare("vexa_routes_create", RoutesCreateText(),
                 {{"route", T::kString, "Route name", true},
                  kProject,
                  {"hostname", T::kString, "Custom hostname for the route (optional)"},
                  {"paths", T::kArray,
                   "Array of path-to-service mappings. Each entry is an object with 'path' (e.g. '/api') and "
                   "'service' (service name) fields",
                   true, {}, items}},
                 false, false);
}

ToolDecl newRoutesUpdateTool(const std::string& items) {
  return Declare("vexa_routes_update", RoutesUpdateText(),
                 {{"route", T::kString, "Route name", true},
                  kProject,
                  {"paths", T::kArray,
                   "Array of path-to-service mappings. Each entry is an object with 'path' and 'service' fields", true,
                   {}, items}},
                 false, false);
}

void Build(Catalogue& c) {
  // descriptor
  c.projectApply = Declare(
      "vexa_project_apply",
      "The `vexa project apply` command applies a project descriptor containing\nmultiple services, creating or "
      "updating them as appropriate.",
      {{"descriptor_yaml", T::kString,
        "Multi-document YAML descriptor string containing Project, Service, Route, and other resource definitions",
        true},
       {"project", T::kString,
        "Project name or ID override (optional, usually specified in the descriptor's Project resource)"},
       {"dry_run", T::kBoolean, "Validate and show what would be applied without making changes (default false)"}},
      false, false);
  c.projectExport = Declare("vexa_project_export",
                            "The `vexa project export` command exports all services in the project\nas a "
                            "multi-document YAML descriptor that can be re-applied with `vexa project apply`.",
                            {kProject}, true, true);
  c.projectValidate = Declare(
      "vexa_project_validate",
      "Validate a YAML descriptor without applying it. Parses the descriptor, checks for structural errors, and "
      "returns validation results including a count of resources by type. Use this to catch errors before running "
      "vexa_project_apply.",
      {{"descriptor_yaml", T::kString, "Multi-document YAML descriptor string to validate", true}}, true, true);
  // hostnames
  c.hostnamesList = Declare("vexa_hostnames_list",
                            "List all hostnames configured for the project. Hostnames are required before routes can "
                            "be created. If no hostnames exist, use vexa_hostnames_add to create one.",
                            {kProject}, true, true);
  c.hostnamesAdd = Declare(
      "vexa_hostnames_add",
      "Add a hostname to the project. A hostname must exist before routes can be created. If the hostname parameter "
      "is omitted, the platform generates a random hostname automatically (such as "
      "'silent-river-1234.us-east1.vexa.app') — the easiest option for development, as it needs no DNS setup. "
      "Custom hostnames require a CNAME record pointing to the project's ingress address and DNS propagation (up to "
      "24h). The response contains the fully qualified hostname (FQHN) — use this value as the 'hostname' parameter "
      "in vexa_routes_create. TLS certificates are provisioned automatically by Vexa.",
      {{"hostname", T::kString, "Custom hostname to add (optional — omit to get an auto-generated hostname)"},
       kProject},
      false, false);
  // projects
  c.projectsList = Declare(
      "vexa_projects_list",
      "The `vexa projects list` command will list a one-line summary of all projects that your Vexa\naccount has "
      "access to.  The current project will have an asterisk '*' next to it.\n\nTIP: You can change the current "
      "project using `vexa config set project _my-project_`",
      {{"organization", T::kString,
        "Organization name or ID to filter by (optional, defaults to configured organization)"}},
      true, true);
  c.projectsGet = Declare(
      "vexa_projects_get",
      "The `vexa projects get _name_` command will display information about the project with name\n_name_, if it "
      "exists. Using the _id_ of the project is also supported. If no project name or id is supplied, the\ncurrent "
      "project is displayed.\n\nTIP: Use `vexa projects list` to confirm the project's _name_ or _id_.",
      {{"project", T::kString, "Project name or ID", true}}, true, true);
  c.projectsCreate = Declare(
      "vexa_projects_create",
      "The `vexa project new _name_ _[description]_ --region _region_ --organization _organization_` command will "
      "create a new project in\nthe chosen organization, giving it the name _name_ and the optional\ndescription "
      "_description_. It will be created in the region _region_.\n\nProject names should describe the project and "
      "be easy to recognise.\nThe rules for project names are:\n\n- up to 63 characters long\n- may include "
      "lowercase letters, numbers and hyphens\n- must not start or end with a hyphen\n- cannot include "
      "underscores, spaces or non-alphanumeric characters\n\nUse `vexa regions list` to get a list of possible "
      "regions.",
      {{"name", T::kString, "Project name", true},
       {"region", T::kString, "Region for the project (e.g. 'gcp-us-east1')", true},
       {"organization", T::kString, "Organization name or ID (optional, defaults to configured organization)"},
       {"description", T::kString, "Project description (optional)"}},
      false, false);
  c.projectsDelete = Declare(
      "vexa_projects_delete",
      "The `vexa projects delete _project-name_` command will delete the project.\nIf the project still has running "
      "services, you will need to delete them first.\n\nTIP: Use `vexa projects list` to identify a project.",
      {{"project", T::kString, "Project name or ID to delete", true}}, false, false);
  c.organizationsList = Declare(
      "vexa_organizations_list",
      "List all organizations the current user has access to. Use this to discover available organizations when "
      "the vexa://context resource shows an empty organization.",
      {}, true, true);
  // routes
  c.routesList = Declare("vexa_routes_list",
                         "The `vexa routes list` command will list a one-line summary of all routes that your "
                         "Vexa\nproject has configured.",
                         {kProject}, true, true);
  c.routesGet = Declare("vexa_routes_get", "The `vexa routes get` command will list a detailed summary of a route.",
                        {{"route", T::kString, "Route name", true}, kProject}, true, true);
  c.pathItemsSchema =
      R"j({"type":"object","properties":{"path":{"type":"string","description":"URL path prefix (e.g. '/api')"},)j"
      R"j("service":{"type":"string","description":"Service name to route to"}},"required":["path","service"]})j";
  c.routesCreate = newRoutesCreateTool(c.pathItemsSchema);
  c.routesUpdate = newRoutesUpdateTool(c.pathItemsSchema);
  c.routesDelete = Declare("vexa_routes_delete", "The `vexa route delete` command deletes a route.",
                           {{"route", T::kString, "Route name", true}, kProject}, false, false);
  // services
  c.servicesList = Declare(
      "vexa_services_list",
      "The `vexa services list` command lists a one-line summary of all services under your current\nproject. By "
      "default, it shows information for the primary region of the configured project only.",
      {kProject}, true, true);
  c.servicesGet = Declare(
      "vexa_services_get",
      "The `vexa services get _service-name_` command shows the details of a given service, including "
      "versions,\ncontainer image, routes, and other runtime concerns.",
      {{"service", T::kString, "Service name", true}, kProject}, true, true);
  c.servicesDeploy = Declare(
      "vexa_services_deploy",
      "The `vexa service deploy _service-name_ _docker-image_` command deploys a service with name\n_service-name_ "
      "using the _docker-image_.\n\nThis command is meant for rapid experimentation and development. For "
      "production, deploy through a service descriptor with `vexa service apply`.\n\nNOTE: if the image is in a "
      "private repository, Docker credentials are needed so that the platform can pull the images. See `vexa "
      "docker`.",
      {{"service", T::kString, "Service name", true},
       {"image", T::kString, "Container image to deploy (e.g. docker.io/myorg/myimage:latest)", true},
       kProject,
       {"push", T::kBoolean,
        "Push the image to the Vexa container registry before deploying (default false). Use this with a "
        "locally-built image from vexa_build_image."},
       {"env", T::kObject, "Environment variables as key-value pairs (optional)"},
       {"secret_env", T::kObject,
        "Environment variables from secrets as key-value pairs (optional). Values reference "
        "secret-name/secret-key, e.g. {\"MY_VAR\": \"secret-name/secret-key\"}"}},
      false, false);
  c.servicesUndeploy = Declare(
      "vexa_services_undeploy",
      "The `vexa services delete _service-name_` command deletes a service and removes all associated\nresources. "
      "Associated routes may be deleted as well with the `--delete-routes` flag.\n\nThe delete is soft: it can be "
      "undone for up to two weeks with `vexa services restore _service-name_`. Use the `--hard` flag to delete "
      "the service permanently at once.",
      {{"service", T::kString, "Service name to undeploy", true}, kProject}, false, false);
  c.servicesLogs = Declare(
      "vexa_services_logs",
      "Get the last few lines of logs for a specific service in the current project. By default, includes instance "
      "and lifecycle logs. If there's only one pod for that service and only one container's logs are requested, "
      "the logs from the container start will be returned, otherwise up to 100 lines per container will be "
      "returned.",
      {{"service", T::kString, "Service name", true},
       kProject,
       {"tail_lines", T::kNumber, "Number of recent log lines to return (default 100, max 1000)"}},
      true, true);
}

}  // namespace
}  // namespace tools_impl

void InitCatalogue() {
  static std::once_flag once;
  std::call_once(once, [] {
    Declarations& d = tools_impl::declarations();
    tools_impl::BuildBackofficeDeclarations(d);
    tools_impl::BuildFlowDeclarations(d);
    tools_impl::BuildLocalDeclarations(d);
    tools_impl::Build(tools_impl::catalogue());
  });
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& CommandDescriptions() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> kTable = {
      {"vexa_projects_list", {"projects", "list"}},
      {"vexa_projects_get", {"projects", "get"}},
      {"vexa_projects_create", {"projects", "new"}},
      {"vexa_services_list", {"services", "list"}},
      {"vexa_services_get", {"services", "get"}},
      {"vexa_services_deploy", {"services", "deploy"}},
      {"vexa_services_undeploy", {"services", "delete"}},
      {"vexa_services_logs", {"logs"}},
      {"vexa_routes_list", {"routes", "list"}},
      {"vexa_routes_get", {"routes", "get"}},
      {"vexa_routes_create", {"routes", "create"}},
      {"vexa_routes_update", {"routes", "update"}},
      {"vexa_routes_delete", {"routes", "delete"}},
      {"vexa_project_apply", {"projects", "apply"}},
      {"vexa_project_export", {"projects", "export"}},
  };
  return kTable;
}

std::string ProjectsDeleteDescription() {
  return "\nThe `vexa projects delete _project-name_` command will delete the project.\nIf the project still has "
         "running services, you will need to delete them first.\n\nTIP: Use `vexa projects list` to identify a "
         "project.\n\t\t";
}

std::vector<Tool> WithDescriptions(std::vector<Tool> tools, const std::map<std::string, std::string>& texts) {
  for (Tool& t : tools) {
    auto it = texts.find(t.decl.name);
    if (it != texts.end()) t.decl.description = it->second;
  }
  return tools;
}

}  // namespace vexa::mcp::tools
