// `vexa services views` and its `local services` twin, the logging levels of a deployed service
// and the effective runtime configuration of a running one.
#include <mutex>

#include "pelmo/backoffice/backoffice.pb.h"
#include "pelmo/backoffice/backoffice_client.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"

#include "api/component_call.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/printer.h"
#include "internal/printer/ledger.h"
#include "internal/printer/table.h"
#include "internal/servicescmd/parts.h"
#include "internal/servicescmd/backoffice_opts.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::servicescmd {

namespace views_detail {

namespace cb = pelmo::backoffice::component;
namespace bo = pelmo::backoffice;

std::string viewsHelp(bool local, std::string_view path, std::string_view tail) {
  return "\n" + componentPath(local, path) + std::string(tail);
}

struct describeViewOptions : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  std::string serviceName;
  std::string viewID;
  std::string table;
  std::string subject;
  std::string jsonPayload;
};

template <class F>
cli::Command viewCommand(std::shared_ptr<describeViewOptions> o, cli::CommandSpec spec, F pre, bool query = false) {
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  if (query) {
    cmd.Flags()
        .String(&o->jsonPayload, "data", "{}",
                "The JSON payload to send with the request. Use `service view describe` to see an empty payload "
                "example.")
        .Short('d');
  }
  cmd.pre_run = [o, pre](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_CHECK(o->validate(c, a));
    return pre(*o, a);
  };
  return cmd;
}

Result<void> noArgs(describeViewOptions&, const cli::Args&) { return Ok(); }

Result<void> serviceAndView(describeViewOptions& o, const cli::Args& a, std::string_view message) {
  if (a.size() < 2) return Errorf("%s", message);
  o.serviceName = a[0];
  o.viewID = a[1];
  return validateServiceNameAsDNS1123Label(o.serviceName);
}

}  // namespace views_detail

cli::Command viewsCommand(command::Env& env, bool local) {
  namespace d = views_detail;
  namespace cb = pelmo::backoffice::component;
  const std::string vexa = local ? "vexa local " : "vexa ";
  cli::Command group({
      .use = "views",
      .aliases = {"view"},
      .short_help = "Manage views.",
      .long_help = "The " + componentPath(local, "service views").substr(0, componentPath(local, "service views").size() - 1) +
                   "` commands manage the views for an Vexa project, including listing of existing views and "
                   "deleting views and their data when a view is no longer used.",
  });

  auto lo = std::make_shared<d::describeViewOptions>(env);
  auto list = d::viewCommand(lo,
                             {.use = "list SERVICE",
                              .short_help = "List all views.",
                              .long_help = d::viewsHelp(local, "service views list",
                                                        " command lists a one-line summary of\nall views under the "
                                                        "selected service."),
                              .example = vexa + "service views list customer-registry\n"
                                                "NAME               ACTIVE   LAST UPDATED\n"
                                                "CustomerByName     true     2d\n"
                                                "CustomerByEmail    true     5h",
                              .args = validateServiceNameArgument},
                             d::noArgs);
  list.run = [lo](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*lo, c, a[0]));
    VEXA_TRY(auto print, lo->env().Print());
    VEXA_TRY(auto resp, bo.Components().GetViews(Context::Background(), cb::GetViewsRequest()));
    return print->Object(printer::Output::Messages(resp.views()));
  };
  group.keep_children_order = true;
  group.AddCommand(std::move(list));

  auto de = std::make_shared<d::describeViewOptions>(env);
  auto describe = d::viewCommand(
      de,
      {.use = "describe SERVICE VIEW_ID",
       .short_help = "Describe a view.",
       .long_help = d::viewsHelp(local, "service views describe",
                                 " command shows a detailed description\nfor a view under the selected service."),
       .example = vexa + "service views describe customer-registry CustomerByName"},
      [](d::describeViewOptions& o, const cli::Args& a) {
        return d::serviceAndView(o, a, "please specify a service name and view id");
      });
  describe.run = [de](cli::Command& c, const cli::Args&) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*de, c, de->serviceName));
    VEXA_TRY(auto print, de->env().Print());
    cb::DescribeViewRequest req;
    req.set_view_id(de->viewID);
    VEXA_TRY(auto resp, bo.Components().DescribeView(Context::Background(), req));
    return print->Object(printer::Output::Message(resp));
  };
  group.AddCommand(std::move(describe));

  auto gs = std::make_shared<d::describeViewOptions>(env);
  auto getState = d::viewCommand(
      gs,
      {.use = "get-state SERVICE VIEW_ID TABLE (optional) SUBJECT",
       .short_help = "Get view state.",
       .long_help = d::viewsHelp(local, "service views get-state", " command gets the view state for a given subject."),
       .example = vexa + "service views get-state customer-registry customer-by-name Alice\n"
                         "if the view has multiple tables, you must also provide the table name:\n" +
                  vexa + "service views get-state customer-registry customer-by-name customers Alice",
       .args = cli::RangeArgs(3, 4)},
      [](d::describeViewOptions& o, const cli::Args& a) -> Result<void> {
        if (a.size() <= 2) return Errorf("please specify a service name, view id, table name and subject");
        o.serviceName = a[0];
        o.viewID = a[1];
        o.table = a.size() == 4 ? a[2] : std::string();
        o.subject = a.back();
        return validateServiceNameAsDNS1123Label(o.serviceName);
      });
  getState.run = [gs](cli::Command& c, const cli::Args&) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*gs, c, gs->serviceName));
    VEXA_TRY(auto print, gs->env().Print());
    cb::GetViewStateRequest req;
    req.set_view_id(gs->viewID);
    req.set_table(gs->table);
    req.set_subject(gs->subject);
    VEXA_TRY(auto resp, bo.Components().GetViewState(Context::Background(), req));
    printer::ViewState s;
    s.ViewID = resp.view_id();
    s.Table = resp.table();
    s.Subject = resp.subject();
    s.State = anyFromText(resp.state());
    s.StateType = resp.state_type();
    return print->Object(printer::Output::Record(s));
  };
  group.AddCommand(std::move(getState));

  auto dr = std::make_shared<d::describeViewOptions>(env);
  auto drop = d::viewCommand(
      dr,
      {.use = "drop SERVICE VIEW_NAME",
       .short_help = "Delete the data for an inactive view.",
       .long_help = d::viewsHelp(local, "service view drop",
                                 " command triggers the deletion\nof the data for views that are no longer active."),
       .example = vexa + "service views drop customer-registry CustomerByName\n"
                         "The data for view 'CustomerByName' of service 'customer-registry' has successfully been "
                         "dropped."},
      [](d::describeViewOptions& o, const cli::Args& a) {
        return d::serviceAndView(o, a, "please specify a service name and view name");
      });
  drop.run = [dr](cli::Command& c, const cli::Args&) -> Result<void> {
    VEXA_TRY(auto client, getBackofficeClient(*dr, c, dr->serviceName));
    VEXA_TRY(auto print, dr->env().Print());
    pelmo::backoffice::DropViewRequest req;
    req.set_name(dr->viewID);
    VEXA_CHECK(client.Backoffice().DropView(Context::Background(), req));
    print->Infof("The data for view '%v' of service '%v' has successfully been dropped.", dr->viewID, dr->serviceName);
    return Ok();
  };
  group.AddCommand(std::move(drop));

  auto qo = std::make_shared<d::describeViewOptions>(env);
  auto query = d::viewCommand(
      qo,
      {.use = "query SERVICE VIEW_ID METHOD_NAME",
       .short_help = "Query a view method.",
       .long_help = d::viewsHelp(local, "service views query",
                                 " command calls a view query method with a JSON payload and prints the JSON response."),
       .example = vexa + "service views query customer-registry CustomerByEmail getByEmail -d '{\"email\": "
                         "\"alice@example.com\"}'",
       .args = cli::ExactArgs(3)},
      d::noArgs, true);
  query.run = [qo](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(auto client, getBackofficeClient(*qo, c, a[0]));
    VEXA_TRY(auto replies, api::CallComponentTexts(client.Components(), Context::Background(), a[1], a[2],
                                                   qo->jsonPayload));
    for (const auto& r : replies) c.OutOrStdout() << r << "\n";
    return Ok();
  };
  group.AddCommand(std::move(query));
  return group;
}

// ---- logging levels ----

namespace logging_detail {

const std::vector<std::string>& levels() {
  static const std::vector<std::string> l{"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF"};
  return l;
}

void registerLogLevelTable() {
  static std::once_flag once;
  std::call_once(once, [] {
    printer::registerTableFormatter<pelmo::backoffice::LogLevel>()
        .col("LOGGER NAME", [](const pelmo::backoffice::LogLevel& l) { return printer::CellValue(l.logger_name()); })
        .col("LEVEL", [](const pelmo::backoffice::LogLevel& l) { return printer::CellValue(l.level()); });
  });
}

struct logLevelOpts : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
};

cli::Command levelCommand(command::Env& env, cli::CommandSpec spec,
                          std::function<Result<void>(logLevelOpts&, cli::Command&, const cli::Args&)> run) {
  auto o = std::make_shared<logLevelOpts>(env);
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = [o, run = std::move(run)](cli::Command& c, const cli::Args& a) { return run(*o, c, a); };
  return cmd;
}

}  // namespace logging_detail

Result<void> validateSetLogLevelArgument(cli::Command&, const cli::Args& args) {
  if (args.size() < 3) return Errorf("missing arguments, command takes 3 arguemnts: service name, logger name and log level");
  std::string level = text::ToUpper(args[2]);
  for (const auto& l : logging_detail::levels()) {
    if (l == level) return Ok();
  }
  return Errorf("unsupported log level [%s], supported log levels are: %s", level, text::Join(logging_detail::levels(), ", "));
}

Result<void> validateUnsetLogLevelArgument(cli::Command&, const cli::Args& args) {
  if (args.size() < 2) return Errorf("missing arguments, command takes 2 arguemnts: service name and logger name");
  return Ok();
}

Result<void> validateListLogLevelsArgument(cli::Command&, const cli::Args& args) {
  if (args.empty()) return Errorf("missing arguments, command takes 1 arguemnts: service name");
  return Ok();
}

cli::Command loggingCommand(command::Env& env) {
  namespace d = logging_detail;
  const std::string regions = " By default the command runs in the primary region. Use --region to select another "
                              "region, or --all-regions to run it in every region of the project.";
  cli::Command group({.use = "logging", .short_help = "Change the log level configuration of a service."});
  group.keep_children_order = true;
  group.AddCommand(d::levelCommand(
      env,
      {.use = "set-level [SERVICE_NAME] [LOGGER_NAME] [LEVEL]",
       .short_help = "Set the logger level configuration.",
       .long_help = "Set the logger level configuration for a specific logger in the given service. This "
                    "configuration will be applied to all instances of the service." + regions,
       .example = "vexa service logging set-level my-service com.example.MyClass DEBUG\n"
                  "vexa service logging set-level my-service com.example.MyClass DEBUG --all-regions",
       .args = validateSetLogLevelArgument},
      [](d::logLevelOpts& o, cli::Command& c, const cli::Args& a) {
        return withBackofficeClient(o, c, a[0], [&a](const client::backoffice::Client& bo) -> Result<void> {
          pelmo::backoffice::ChangeLogLevelRequest req;
          req.set_logger_name(a[1]);
          req.set_level(text::ToUpper(a[2]));
          VEXA_CHECK(bo.Backoffice().ChangeLogLevel(Context::Background(), req));
          return Ok();
        });
      }));
  group.AddCommand(d::levelCommand(
      env,
      {.use = "unset-level [SERVICE_NAME] [LOGGER_NAME]",
       .short_help = "Unset the logger level configuration.",
       .long_help = "Unset the logger level configuration for a specific logger in the given service. The level will "
                    "be reverted to the parent logger configuration. This configuration will be applied to all "
                    "instances of the service." + regions,
       .example = "vexa service logging unset-level my-service com.example.MyClass\n"
                  "vexa service logging unset-level my-service com.example.MyClass --all-regions",
       .args = validateUnsetLogLevelArgument},
      [](d::logLevelOpts& o, cli::Command& c, const cli::Args& a) {
        return withBackofficeClient(o, c, a[0], [&a](const client::backoffice::Client& bo) -> Result<void> {
          pelmo::backoffice::ChangeLogLevelRequest req;
          req.set_logger_name(a[1]);
          VEXA_CHECK(bo.Backoffice().ChangeLogLevel(Context::Background(), req));
          return Ok();
        });
      }));
  group.AddCommand(d::levelCommand(
      env,
      {.use = "list [SERVICE_NAME]",
       .short_help = "List the log levels configuration.",
       .long_help = "List the log levels configuration. By default the command runs in the primary region. Use "
                    "--region to select another region, or --all-regions to list the configuration of every region "
                    "of the project.",
       .example = "vexa service logging list my-service\nvexa service logging list my-service --all-regions",
       .args = validateListLogLevelsArgument},
      [](d::logLevelOpts& o, cli::Command& c, const cli::Args& a) {
        d::registerLogLevelTable();
        return withBackofficeClient(o, c, a[0], [&o](const client::backoffice::Client& bo) -> Result<void> {
          VEXA_TRY(auto print, o.env().Print());
          VEXA_TRY(auto resp, bo.Backoffice().GetLogLevels(Context::Background(), google::protobuf::Empty()));
          return print->Object(printer::Output::Messages(resp.log_levels()));
        });
      }));
  return group;
}

cli::Command vexaConfigCommand(command::Env& env, bool local) {
  auto o = std::make_shared<serviceComponentsOpts>(env);
  cli::Command cmd({
      .use = "vexa-config SERVICE",
      .short_help = "Show the effective Vexa config of a running service.",
      .long_help = "The " + componentPath(local, "services vexa-config") +
                   " command prints the effective Vexa configuration of a running service, as rendered by the "
                   "service's actor system.",
      .args = validateServiceNameArgument,
      .hidden = true,
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args& a) -> Result<void> {
    VEXA_TRY(auto bo, getBackofficeClient(*o, c, a[0]));
    VEXA_TRY(auto resp, bo.Backoffice().GetVexaConfig(Context::Background(), google::protobuf::Empty()));
    c.OutOrStdout() << resp.config() << "\n";
    return Ok();
  };
  return cmd;
}

// ---- connectivity ----

namespace connectivity_detail {

struct serviceConnectivityOptions : command::allRegionsResourceOpts {
  using allRegionsResourceOpts::allRegionsResourceOpts;
};

Result<void> summarise(serviceConnectivityOptions& o, const cli::Command& c,
                       const std::function<Result<kinds::v1alpha1::PelmoServiceList>()>& services) {
  VEXA_TRY(auto print, o.env().Print());
  VEXA_TRY(auto list, services());
  printer::ProjectServiceComponentSummary summary;
  for (const auto& s : list.items) {
    if (s.spec.soft_deleted) continue;
    // A service that is not ready has no runtime to ask.
    if (s.status.summary == "NotReady") {
      summary.AddService(s);
      continue;
    }
    VEXA_TRY(auto bo, getBackofficeClient(o, c, s.metadata.name));
    pelmo::backoffice::component::GetComponentsRequest req;
    VEXA_TRY(auto resp, bo.Components().GetComponents(Context::Background(), req));
    std::vector<pelmo::backoffice::component::Component> components(resp.components().begin(),
                                                                   resp.components().end());
    summary.AddServiceComponents(s, components);
  }
  return print->Object(printer::Output::Record(summary));
}

}  // namespace connectivity_detail

cli::Command connectivityCommand(command::Env& env, bool local) {
  namespace d = connectivity_detail;
  auto o = std::make_shared<d::serviceConnectivityOptions>(env);
  cli::Command cmd({
      .use = "connectivity",
      .short_help = "Summarize all services connectivity and status.",
      .long_help = "The " + componentPath(local, "services connectivity") +
                   " command summarizes the connectivity of all services of the project.",
      .args = local ? cli::ExactArgs(0) : cli::ArgsCheck(),
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args&) -> Result<void> {
    if (command::isLocal(c)) return d::summarise(*o, c, [] { return localServiceList(); });
    return o->withK8sClient([o, &c](client::region::ConfiguredK8sClient& k8s) {
      return d::summarise(*o, c, [&k8s] { return k8s.GetPelmoServices(); });
    });
  };
  return cmd;
}

}  // namespace vexa::servicescmd
