// The route commands: each reads the route of one region, changes it and writes it back whole,
// then makes sure its host name belongs to the project.
#include "internal/routecmd/routes.h"

#include <iostream>
#include <memory>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/client/region/k8s_client.h"
#include "internal/command/edit.h"
#include "internal/command/resource_opts.h"
#include "internal/command/root.h"
#include "internal/descriptor/convert.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/routecmd/route_spec.h"
#include "internal/routehost/routehost.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::routecmd {

namespace routes_detail {

namespace k = kinds::v1alpha1;
using client::region::ConfiguredK8sClient;
using client::region::IsNotFound;

struct routeUpdateOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string filename;
  RouteFields fields;

  void addOptions(cli::FlagSet& f, bool update) {
    f.String(&filename, "filename", "", "The name of a file to read the route spec from").Short('f');
    f.String(&fields.hostname, "hostname", "", "The hostname");
    f.StringArray(&fields.paths, "path", {},
                  "A path mapping. For example, --path /somepath1=some-service1 --path /somepath2=some-service2");
    f.StringArray(&fields.corsOrigins, "cors-origin", {},
                  "A CORS origin to allow. For example, --cors-origin ORIGIN1 --cors-origin ORIGIN2");
    f.StringArray(&fields.corsMethods, "cors-method", {},
                  "A CORS method to allow. For example, --cors-method PUT --cors-method POST");
    f.String(&fields.clientCaSecret, "client-ca-secret", "",
             "The name of a TLS CA secret that should be used to authenticate client connections");
    f.String(&fields.serverCertificateSecret, "server-certificate-secret", "",
             "The name of a TLS certificate secret that should be used to serve connections");
    f.String(&fields.httpBasicRealm, "http-basic-realm", "", "The name of the realm to use for HTTP Basic authentication");
    // Passwords: the command line that is sent along with requests and shown in debug output
    // keeps the user names only.
    f.StringArray(&fields.httpBasicCredentials, "http-basic-credentials", {},
                  "Add an HTTP basic username and password, separated by =, to allow access to the route using HTTP "
                  "basic authentication. Multiple may be supplied.")
        .Secret(true);
    f.StringArray(&fields.clientCertificateSubject, "client-certificate-subject", {},
                  "Add a client certificate subject name, to be validated when a client CA cert is configured. "
                  "Prefix/suffix matching is supported using *.");
    if (!update) return;
    f.StringArray(&fields.removePaths, "remove-path", {},
                  "The path of a path mapping to remove from the url map. For example, --remove-path /somepath1 "
                  "--remove-path /somepath2");
    f.StringArray(&fields.removeCorsOrigins, "remove-cors-origin", {},
                  "A CORS origin to remove from the url map. For example, --remove-cors-origin ORIGIN1 "
                  "--remove-cors-origin ORIGIN2");
    f.StringArray(&fields.removeCorsMethods, "remove-cors-method", {},
                  "A CORS method to remove from the url map. For example, --remove-cors-method PUT "
                  "--remove-cors-method POST");
    f.Bool(&fields.removeClientCaSecret, "remove-client-ca-secret", false, "Remove the configured client CA secret");
    f.Bool(&fields.removeServerCertificateSecret, "remove-server-certificate-secret", false,
           "Remove the configured server certificate secret");
    f.Bool(&fields.removeHTTPBasic, "remove-http-basic", false,
           "Remove all HTTP basic credentials, disabling HTTP basic authentication.");
    f.Bool(&fields.removeClientCertificateSubject, "remove-client-certificate-subject", false,
           "Remove all client certificate subjects, disabling client certificate authentication.");
  }

  Result<void> validateOptions(bool create) {
    VEXA_CHECK(resolve());
    return validateFields(fields, filename, create);
  }

  Result<void> applyOptions(k::PelmoRoute& route) const {
    if (filename.empty()) return applyFieldOptions(fields, route.spec);
    auto bytes = fsutil::ReadFile(filename);
    if (!bytes.ok()) return Errorf("unable to read file %s: %w", filename, bytes.error());
    return readRouteSpec(filename, *bytes, route);
  }
};

struct exportRouteOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
  std::string file;
};

struct applyRouteOptions : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  std::string file;
};

// The host-name check after a route of the options' region was stored.
Result<void> checkHostname(command::singleRegionResourceOpts& o, const k::PelmoRoute& route) {
  VEXA_TRY(auto cp, o.env().ManagementClient());
  VEXA_TRY(auto print, o.env().Print());
  return routehost::checkAndAddHostname(*cp, *print, o.projectName, o.region(), route.spec, o.allRegions);
}

k::PelmoRoute newRoute(const command::singleRegionResourceOpts& o, const std::string& name) {
  k::PelmoRoute route;
  route.metadata.name = name;
  route.metadata.namespace_ = names::Project(o.projectName).ID();
  o.initResourceSync(&route);
  return route;
}

Result<void> listRoutes(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoRouteList list, k8s.GetPelmoRoutes());
  return print->Object(printer::Output::List(list.items));
}

Result<void> getRoute(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoRoute route, k8s.GetPelmoRoute(name));
  // What the platform keeps for its own bookkeeping says nothing about the route.
  route.metadata.SetManagedFields({});
  route.metadata.SetFinalizers({});
  return print->Object(printer::Output::Record(route));
}

Result<void> exportRoute(exportRouteOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(k::PelmoRoute route, k8s.GetPelmoRoute(name));
  auto yaml = descriptor::Marshal(descriptor::RouteToDocument(route, ""));
  if (!yaml.ok()) return Errorf("error marshalling YAML route descriptor: %w", yaml.error());
  if (o.file.empty()) {
    std::cout << *yaml << std::flush;
    return Ok();
  }
  if (auto w = fsutil::WriteFile(o.file, *yaml, 0644); !w.ok()) {
    return Errorf("error writing YAML route descriptor to file %s: %w", o.file, w.error());
  }
  return Ok();
}

Result<void> createRoute(routeUpdateOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  k::PelmoRoute route = newRoute(o, name);
  VEXA_CHECK(o.applyOptions(route));
  VEXA_CHECK(k8s.CreatePelmoRoute(route));
  VEXA_CHECK(checkHostname(o, route));
  print->Infof("Route created");
  return Ok();
}

Result<void> updateRoute(routeUpdateOptions& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoRoute route, k8s.GetPelmoRoute(name));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&route));
  VEXA_CHECK(o.applyOptions(route));
  VEXA_CHECK(k8s.UpdatePelmoRoute(route));
  VEXA_CHECK(checkHostname(o, route));
  print->Infof("Route updated.");
  return Ok();
}

Result<void> applyRoute(applyRouteOptions& o) {
  VEXA_TRY(auto print, o.env().Print());
  auto bytes = fsutil::ReadFileOrStdin(o.file);
  if (!bytes.ok()) return Errorf("error reading route descriptor: %w", bytes.error());
  VEXA_TRY(descriptor::Document doc, parseRouteDocument(*bytes));
  if (!doc.Region().empty()) return Error("metadata.region is not supported by this command, use --region instead");
  const k::PelmoRouteSpec& docSpec = *doc.As<k::PelmoRouteSpec>();
  return o.withK8sClient([&](ConfiguredK8sClient& k8s) -> Result<void> {
    k::PelmoRoute route;
    k::PelmoRouteSpec spec = docSpec;
    auto stored = k8s.GetPelmoRoute(doc.Name());
    const bool created = !stored.ok();
    if (created) {
      if (!IsNotFound(stored.error())) return stored.error();
      route = newRoute(o, doc.Name());
      if (spec.host.empty()) {
        VEXA_TRY(auto cp, o.env().ManagementClient());
        VEXA_TRY(spec.host, routehost::generateRouteHostname(*cp, o.projectName, o.region()));
        print->Infof("Generated hostname: %s", spec.host);
      }
    } else {
      route = std::move(*stored);
      VEXA_CHECK(o.validateAndUpdateResourceSync(&route));
      if (spec.host.empty()) spec.host = route.spec.host;
    }
    spec.resource_sync = route.spec.resource_sync;
    route.spec = std::move(spec);
    VEXA_CHECK(created ? k8s.CreatePelmoRoute(route) : k8s.UpdatePelmoRoute(route));
    VEXA_CHECK(checkHostname(o, route));
    print->Infof(created ? "Route created." : "Route updated.");
    return Ok();
  });
}

Result<void> editRoute(command::singleRegionResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoRoute route, k8s.GetPelmoRoute(name));
  VEXA_CHECK(o.validateAndUpdateResourceSync(&route));
  VEXA_TRY(std::string text, routeSpecToYaml(route.spec));
  VEXA_CHECK(command::TryEdit("route-*.yaml", text, [&](const std::string& edited) -> Result<void> {
    VEXA_CHECK(yamlBytesToRoute(edited, route));
    return k8s.UpdatePelmoRoute(route);
  }));
  VEXA_CHECK(checkHostname(o, route));
  print->Infof("Route updated.");
  return Ok();
}

Result<void> deleteRoute(command::allRegionsResourceOpts& o, ConfiguredK8sClient& k8s, const std::string& name) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(k::PelmoRoute route, k8s.GetPelmoRoute(name));
  VEXA_CHECK(o.validateAllRegionsResourceSync(&route, "delete"));
  VEXA_CHECK(k8s.DeletePelmoRoute(name));
  print->Infof("Route deleted.");
  return Ok();
}

// A command over the all-regions options, run once per region with --all-regions.
template <class Opts>
cli::Command allRegionsCommand(cli::CommandSpec spec, std::shared_ptr<Opts> o,
                               std::function<Result<void>(Opts&, ConfiguredK8sClient&, const cli::Args&)> step) {
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o, step](cli::Command&, const cli::Args& args) -> Result<void> {
    return o->withK8sClient([&](ConfiguredK8sClient& k8s) { return step(*o, k8s, args); });
  };
  return cmd;
}

cli::Command routeUpdateCommand(command::Env& env, cli::CommandSpec spec, bool update) {
  auto o = std::make_shared<routeUpdateOptions>(env);
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  o->addOptions(cmd.Flags(), update);
  cmd.pre_run = [o, update](cli::Command&, const cli::Args&) { return o->validateOptions(!update); };
  cmd.run = [o, update](cli::Command&, const cli::Args& args) -> Result<void> {
    const std::string name = args[0];
    return o->withK8sClient([&](ConfiguredK8sClient& k8s) {
      return update ? updateRoute(*o, k8s, name) : createRoute(*o, k8s, name);
    });
  };
  return cmd;
}

}  // namespace routes_detail

cli::Command routesCommand(command::Env& env) {
  namespace d = routes_detail;
  using AllOpts = command::allRegionsResourceOpts;
  cli::Command group({
      .use = "routes",
      .aliases = {"route"},
      .short_help = "Manage routes for your Vexa project.",
      .long_help = "Manage the ingress routes of your Vexa project.\n\nRoutes map incoming requests to the services of "
                   "the project. Each route has a hostname and a set of paths, each path mapping to a service.",
      .example = "vexa routes create my-route --hostname shop.example.com --path /=frontend --path /api=backend\n\n"
                 "See " +
                 std::string(command::kDocsSite) + "/operations/services/routes.html for more on managing routes.",
  });
  group.keep_children_order = true;

  group.AddCommand(d::allRegionsCommand<AllOpts>(
      {.use = "list", .short_help = "List all routes.", .long_help = "List a one-line summary of all routes."},
      std::make_shared<AllOpts>(env),
      [](AllOpts& o, client::region::ConfiguredK8sClient& k8s, const cli::Args&) { return d::listRoutes(o, k8s); }));

  group.AddCommand(d::allRegionsCommand<AllOpts>(
      {.use = "get NAME",
       .short_help = "Get a single route",
       .long_help = "Get a detailed summary of a single route.",
       .args = cli::ExactArgs(1)},
      std::make_shared<AllOpts>(env),
      [](AllOpts& o, client::region::ConfiguredK8sClient& k8s, const cli::Args& args) {
        return d::getRoute(o, k8s, args[0]);
      }));

  auto exportOpts = std::make_shared<d::exportRouteOptions>(env);
  cli::Command exportCmd = d::allRegionsCommand<d::exportRouteOptions>(
      {.use = "export NAME",
       .short_help = "Export a single route as a YAML descriptor",
       .long_help = "Export a route as a YAML descriptor, to keep in version control, edit and apply again.",
       .example = "vexa routes export _name_ -f _file-name_",
       .args = cli::ExactArgs(1)},
      exportOpts,
      [](d::exportRouteOptions& o, client::region::ConfiguredK8sClient& k8s, const cli::Args& args) {
        return d::exportRoute(o, k8s, args[0]);
      });
  exportCmd.Flags().String(&exportOpts->file, "file", "", "The YAML file to write. If not supplied, will write to stdout.")
      .Short('f');
  group.AddCommand(std::move(exportCmd));

  group.AddCommand(d::routeUpdateCommand(
      env,
      {.use = "create NAME",
       .short_help = "Create a route.",
       .long_help = "Create a route, either from a file with the route YAML, or from at least a hostname and a path.",
       .args = cli::ExactArgs(1)},
      false));
  group.AddCommand(d::routeUpdateCommand(
      env,
      {.use = "update NAME",
       .short_help = "Update a route",
       .long_help = "Update a route, either from a file with the route YAML, or with the other flags.",
       .args = cli::ExactArgs(1)},
      true));

  auto applyOpts = std::make_shared<d::applyRouteOptions>(env);
  cli::Command apply({
      .use = "apply",
      .short_help = "Apply a route descriptor to the currently configured project.",
      .long_help = "Apply a route descriptor, as produced by export, creating or updating the route.",
      .example = "vexa routes apply -f _file-name_",
      .args = cli::NoArgs(),
  });
  applyOpts->addFlags(apply.Flags());
  apply.Flags().String(&applyOpts->file, "file", "", "The YAML file to apply. If not supplied, will read from stdin.")
      .Short('f');
  apply.pre_run = [applyOpts](cli::Command&, const cli::Args&) { return applyOpts->resolve(); };
  apply.run = [applyOpts](cli::Command&, const cli::Args&) { return d::applyRoute(*applyOpts); };
  group.AddCommand(std::move(apply));

  auto editOpts = std::make_shared<command::singleRegionResourceOpts>(env);
  cli::Command edit({
      .use = "edit NAME",
      .short_help = "Edit a route",
      .long_help = "Edit a route as a YAML file in the editor named by the EDITOR environment variable.",
      .args = cli::ExactArgs(1),
  });
  editOpts->addFlags(edit.Flags());
  edit.pre_run = [editOpts](cli::Command&, const cli::Args&) { return editOpts->resolve(); };
  edit.run = [editOpts](cli::Command&, const cli::Args& args) -> Result<void> {
    const std::string name = args[0];
    return editOpts->withK8sClient(
        [&](client::region::ConfiguredK8sClient& k8s) { return d::editRoute(*editOpts, k8s, name); });
  };
  group.AddCommand(std::move(edit));

  group.AddCommand(d::allRegionsCommand<AllOpts>(
      {.use = "delete NAME", .short_help = "Delete a route", .long_help = "Delete a route.", .args = cli::ExactArgs(1)},
      std::make_shared<AllOpts>(env),
      [](AllOpts& o, client::region::ConfiguredK8sClient& k8s, const cli::Args& args) {
        return d::deleteRoute(o, k8s, args[0]);
      }));
  return group;
}

}  // namespace vexa::routecmd
