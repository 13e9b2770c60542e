// `vexa services components` and its `local services` twin: the components a running service
// serves, the ids, events and state of its entity and workflow instances, and its watermarks and
// progress checks.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/backoffice/component/component_backoffice_client.h"

#include "api/watermark_file.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"

namespace vexa::servicescmd {

namespace components_detail {

namespace cb = pelmo::backoffice::component;
using Clock = std::chrono::system_clock;

// The component kinds whose instances the commands read, as their subgroups name them.
struct componentGroup {
  std::string name;
  std::string idArg;
  std::string noun;
  bool supportsTTL = false;
};

const componentGroup& entityGroup() {
  static const componentGroup g{"entities", "ENTITY_ID", "entity", true};
  return g;
}
const componentGroup& workflowGroup() {
  static const componentGroup g{"workflows", "WORKFLOW_ID", "workflow", false};
  return g;
}
const componentGroup& statefulGroup() {
  static const componentGroup g{"", "ID", "stateful component", true};
  return g;
}

std::string groupPath(const componentGroup& g, std::string_view command) {
  return "service components " + (g.name.empty() ? std::string() : g.name + " ") + std::string(command);
}



// A command of the group: its options record, the pre-run of the shared options and the
// project flags.
template <class O>
cli::Command backofficeCommand(std::shared_ptr<O> o, cli::CommandSpec spec,
                               std::function<Result<void>(O&, cli::Command&, const cli::Args&)> run) {
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o, run = std::move(run)](cli::Command& c, const cli::Args& a) { return run(*o, c, a); };
  return cmd;
}

// ---- list ----

cli::Command listComponentsCommand(command::Env& env, bool local) {
  auto o = std::make_shared<serviceComponentsOpts>(env);
  auto cmd = backofficeCommand<serviceComponentsOpts>(
      o,
      {.use = "list SERVICE",
       .short_help = "List the components served by this service.",
       .long_help = "The " + componentPath(local, "service components list") +
                    " command lists the components served by this service.",
       .args = cli::ExactArgs(1)},
      [](serviceComponentsOpts& o, cli::Command& c, const cli::Args& args) -> Result<void> {
        VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
        VEXA_TRY(auto print, o.env().Print());
        auto stub = bo.Components();
        const bool provided = o.includeProvided;
        return print->Paged<cb::Component>(
            [&stub, provided](const std::string& token, int32_t size) -> Result<printer::Page<cb::Component>> {
              cb::GetComponentsRequest req;
              req.set_page_token(token);
              req.set_page_size(size);
              req.set_include_provided(provided);
              VEXA_TRY(auto resp, stub.GetComponents(Context::Background(), req));
              printer::Page<cb::Component> page;
              page.items.assign(resp.components().begin(), resp.components().end());
              page.nextToken = resp.next_page_token();
              return page;
            });
      });
  cmd.Flags().Bool(&o->includeProvided, "include-provided", false, "Whether to include Runtime components in the list.");
  return cmd;
}

// ---- instance reads ----

struct listIDsOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  std::chrono::nanoseconds timeWindow{0};
  int limit = 100;
};

Result<void> listIDs(listIDsOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  const auto now = Clock::now();
  const auto from = now - std::chrono::duration_cast<Clock::duration>(o.timeWindow);
  // Written even under --quiet: it says which window the ids below belong to.
  c.ErrOrStderr() << Sprintf("Recently active ids from %s (UTC) to %s (UTC) \n", FormatRFC3339(from),
                             FormatRFC3339(now));
  auto stub = bo.Components();
  const std::string component = args[1];
  const int32_t limit = static_cast<int32_t>(o.limit);
  return print->BulkPaged<printer::EntityID>([&]() -> Result<std::vector<printer::EntityID>> {
    std::vector<printer::EntityID> ids;
    std::string token;
    do {
      cb::GetStatefulComponentIdsRequest req;
      req.set_component_name(component);
      setProtoTime(from, req.mutable_from());
      setProtoTime(now, req.mutable_to());
      req.set_limit(limit);
      req.set_page_token(token);
      VEXA_TRY(auto resp, stub.GetStatefulComponentIds(Context::Background(), req));
      for (const auto& id : resp.ids()) ids.push_back(printer::EntityID{id});
      token = resp.next_page_token();
    } while (!token.empty() && (limit <= 0 || static_cast<int32_t>(ids.size()) < limit));
    return ids;
  });
}

cli::Command listIDsCommand(command::Env& env, bool local, const componentGroup& g, std::string use,
                            std::string shortHelp, std::string path, std::string tail, std::string deprecated) {
  auto o = std::make_shared<listIDsOpts>(env);
  auto cmd = backofficeCommand<listIDsOpts>(o,
                                            {.use = std::move(use),
                                             .short_help = std::move(shortHelp),
                                             .long_help = "The " + componentPath(local, path) + tail,
                                             .args = cli::ExactArgs(2),
                                             .deprecated = std::move(deprecated)},
                                            listIDs);
  (void)g;
  cmd.Flags().Duration(&o->timeWindow, "time-window", std::chrono::hours(24), "How far back to look for ids, e.g. 1h, 24h.");
  cmd.Flags().Int(&o->limit, "limit", 100, "Maximum number of ids to return.");
  return cmd;
}

cli::Command listIDsCommand(command::Env& env, bool local, const componentGroup& g, std::string deprecated = {}) {
  return listIDsCommand(env, local, g, "list-ids SERVICE_NAME COMPONENT_ID",
                        Sprintf("List recently active IDs for the given %s component served by this service within "
                                "specified time window (24h by default).",
                                g.noun),
                        groupPath(g, "list-ids"), " command lists ids for the given " + g.noun + " component in this service.",
                        std::move(deprecated));
}

struct listEventsOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  bool raw = false;
  bool includeState = false;
  bool includeInternalEvents = false;
};

Result<void> listEvents(listEventsOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  auto stub = bo.Components();
  return print->Paged<printer::EventSourcedEvent>(
      [&](const std::string& token, int32_t size) -> Result<printer::Page<printer::EventSourcedEvent>> {
        cb::GetEventSourcedEntityEventsRequest req;
        req.set_component_name(args[1]);
        req.set_id(args[2]);
        req.set_include_state(o.includeState);
        req.set_page_size(size);
        req.set_page_token(token);
        req.set_include_internal_events(o.includeInternalEvents);
        VEXA_TRY(auto resp, stub.GetEventSourcedEntityEvents(Context::Background(), req));
        printer::Page<printer::EventSourcedEvent> page;
        for (const auto& e : resp.events()) {
          printer::EventSourcedEvent r;
          r.ComponentName = args[1];
          r.EntityID = args[2];
          r.Sequence = e.sequence();
          r.OriginRegion = e.origin_region();
          if (e.has_timestamp()) r.Timestamp = timeOfProto(e.timestamp());
          if (!o.raw) {
            r.Event = anyFromText(e.event());
            r.EventType = e.event_type();
            if (o.includeState) {
              r.State = anyFromText(e.state());
              r.StateType = e.state_type();
            }
          } else {
            if (e.has_raw_event()) {
              r.Event = anyFromBytes(e.raw_event().value());
              r.EventType = e.raw_event().type_url();
            }
            if (o.includeState && e.has_raw_state()) {
              r.State = anyFromBytes(e.raw_state().value());
              r.StateType = e.raw_state().type_url();
            }
          }
          page.items.push_back(std::move(r));
        }
        page.nextToken = resp.next_page_token();
        return page;
      });
}

cli::Command listEventsCommand(command::Env& env, bool local, const componentGroup& g, std::string deprecated = {}) {
  auto o = std::make_shared<listEventsOpts>(env);
  auto cmd = backofficeCommand<listEventsOpts>(
      o,
      {.use = "list-events SERVICE_NAME COMPONENT_ID " + g.idArg,
       .short_help = Sprintf("List events from the event journal for the given service, %s component and id.", g.noun),
       .long_help = "The " + componentPath(local, groupPath(g, "list-events")) +
                    " command lists events from the event journal for the given service, " + g.noun +
                    " component and id",
       .args = cli::ExactArgs(3),
       .deprecated = std::move(deprecated)},
      listEvents);
  cmd.Flags().Bool(&o->raw, "raw", false, "Use to specify that messages should not be decoded, but should be a raw format.");
  cmd.Flags().Bool(&o->includeState, "include-state", false,
                   Sprintf("Whether events should include the state of the %s after each event has been applied.", g.noun));
  cmd.Flags().Bool(&o->includeInternalEvents, "include-internal-events", false,
                   "Whether to include internal events in the list.");
  return cmd;
}

struct getStateOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  bool raw = false;
};

Result<void> getState(getStateOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  auto stub = bo.Components();
  // A view answers to DescribeView; its state is read by subject, with the view commands.
  cb::DescribeViewRequest dv;
  dv.set_view_id(args[1]);
  if (stub.DescribeView(Context::Background(), dv).ok()) {
    return Errorf("component [%s] is a view, please use `vexa services views get-state` command to query the view "
                  "state",
                  args[1]);
  }
  cb::GetStatefulComponentStateRequest req;
  req.set_component_name(args[1]);
  req.set_id(args[2]);
  VEXA_TRY(auto resp, stub.GetStatefulComponentState(Context::Background(), req));
  printer::ComponentState s;
  s.ComponentName = resp.component_name();
  s.ID = resp.id();
  s.Sequence = resp.sequence();
  if (!o.raw) {
    s.State = anyFromText(resp.state());
    s.StateType = resp.state_type();
  } else if (resp.has_raw_state()) {
    s.State = anyFromBytes(resp.raw_state().value());
    s.StateType = resp.raw_state().type_url();
  }
  return print->Object(printer::Output::Record(s));
}

cli::Command getStateCommand(command::Env& env, bool local, const componentGroup& g, std::string deprecated = {}) {
  auto o = std::make_shared<getStateOpts>(env);
  auto cmd = backofficeCommand<getStateOpts>(
      o,
      {.use = "get-state SERVICE_NAME COMPONENT_ID " + g.idArg,
       .short_help = Sprintf("Get the state for the given service, %s component and id.", g.noun),
       .long_help = "The " + componentPath(local, groupPath(g, "get-state")) +
                    " command gets the state for the given ID of the " + g.noun + ".",
       .args = cli::ExactArgs(3),
       .deprecated = std::move(deprecated)},
      getState);
  cmd.Flags().Bool(&o->raw, "raw", false, "Use to specify that messages should not be decoded, but should be a raw format.");
  return cmd;
}

cli::Command entitiesCommand(command::Env& env, bool local) {
  const componentGroup& g = entityGroup();
  cli::Command group({
      .use = "entities",
      .aliases = {"entity", "e"},
      .short_help = "Manage entity components.",
      .long_help = "The " + componentPath(local, "service components entities") +
                   " commands manage individual entity instances of a service.",
  });
  group.keep_children_order = true;
  group.AddCommand(listIDsCommand(env, local, g));
  group.AddCommand(listEventsCommand(env, local, g));
  group.AddCommand(getStateCommand(env, local, g));
  group.AddCommand(deleteSnapshotCommand(env, local, g.name, g.idArg, g.noun));
  group.AddCommand(forceSnapshotCommand(env, local, g.name, g.idArg, g.noun, g.supportsTTL));
  return group;
}

cli::Command workflowsCommand(command::Env& env, bool local) {
  const componentGroup& g = workflowGroup();
  cli::Command group = workflowsLifecycleGroup(env, local);
  group.AddCommand(listIDsCommand(env, local, g));
  group.AddCommand(listEventsCommand(env, local, g));
  group.AddCommand(getStateCommand(env, local, g));
  group.AddCommand(deleteSnapshotCommand(env, local, g.name, g.idArg, g.noun));
  group.AddCommand(forceSnapshotCommand(env, local, g.name, g.idArg, g.noun, g.supportsTTL));
  return group;
}

// ---- watermarks ----

Result<void> getWatermark(serviceComponentsOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  auto w = bo.Components().GetWatermark(Context::Background(), cb::GetWatermarkRequest());
  if (!w.ok()) return unsupportedRuntimeError(w.error(), args[0], "watermarks");
  return print->Object(printer::Output::Message(*w));
}

struct checkProgressOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  std::vector<std::string> watermarkFiles;
};

}  // namespace components_detail

Result<std::vector<pelmo::backoffice::component::Watermark>> readWatermarks(const std::vector<std::string>& sources,
                                                                           std::istream& in) {
  std::vector<pelmo::backoffice::component::Watermark> out;
  bool stdinRead = false;
  for (const auto& source : sources) {
    std::string text;
    if (source == "-") {
      if (stdinRead) return Errorf("--watermark - can only be given once");
      stdinRead = true;
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      std::ifstream f(source, std::ios::binary);
      if (!f) return Errorf("open %s: %s", source, std::strerror(errno));
      text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
      if (f.bad()) return Errorf("read %s: %s", source, std::strerror(errno));
    }
    VEXA_TRY(auto w, api::ReadWatermarkFile(source, text));
    out.push_back(std::move(w));
  }
  return out;
}

namespace components_detail {

Result<void> checkProgress(checkProgressOpts& o, cli::Command& c, const cli::Args& args) {
  const std::string& service = args[0];
  const std::string& component = args[1];
  VEXA_TRY(auto watermarks, readWatermarks(o.watermarkFiles, c.InOrStdin()));
  VEXA_TRY(auto bo, getBackofficeClient(o, c, service));
  VEXA_TRY(auto print, o.env().Print());
  auto stub = bo.Components();
  if (!watermarks.empty()) {
    bool own = false;
    for (const auto& w : watermarks) own = own || w.service_name() == service;
    if (!own) {
      auto w = stub.GetWatermark(Context::Background(), cb::GetWatermarkRequest());
      if (!w.ok()) return unsupportedRuntimeError(w.error(), service, "watermarks");
      watermarks.push_back(std::move(*w));
    }
  }
  cb::CheckProgressRequest req;
  req.set_component_id(component);
  for (const auto& w : watermarks) *req.add_watermarks() = w;
  auto resp = stub.CheckProgress(Context::Background(), req);
  if (!resp.ok()) return unsupportedRuntimeError(resp.error(), service, "watermarks");
  VEXA_CHECK(print->Object(printer::Output::Message(*resp)));
  for (const auto& src : resp->unverifiable_sources()) {
    if (src.reason() != cb::UnverifiableSource::MISSING_WATERMARK) continue;
    for (const auto& w : watermarks) {
      if (w.service_name() != src.service_name()) continue;
      print->Infof("Watermark for service [%s] was taken in region [%s] and was not used for source [%s], take it in "
                   "the region the check runs in.",
                   w.service_name(), w.region(), src.source());
      print->Infof("");
      break;
    }
  }
  if (resp->projections().empty()) {
    return Errorf("no source of component [%s] could be verified against the watermark", component);
  }
  if (!resp->caught_up()) return Errorf("component [%s] has not caught up with the watermark", component);
  return Ok();
}

cli::Command getWatermarkCommand(command::Env& env, bool local) {
  auto o = std::make_shared<serviceComponentsOpts>(env);
  const std::string prefix = local ? "vexa local " : "vexa ";
  return backofficeCommand<serviceComponentsOpts>(
      o,
      {.use = "get-watermark SERVICE_NAME",
       .short_help = "Get the latest write timestamp per slice for the entities consumed by the service.",
       .long_help = "The " + componentPath(local, "service components get-watermark") +
                    " command gets the latest write timestamp per slice, as JSON, for the entity types consumed by "
                    "the views and consumers of the service, including the entity types behind its service to "
                    "service event producers. Save the output to a file and pass it to `" +
                    prefix +
                    "service components check-progress` to verify that a view or consumer has processed everything "
                    "that was written before the watermark was taken.\n\nTimestamps are only comparable within one "
                    "region. Run both commands against the same region.",
       .example = prefix + "service components get-watermark my-service > watermark.json",
       .args = cli::ExactArgs(1)},
      getWatermark);
}

cli::Command checkProgressCommand(command::Env& env, bool local) {
  auto o = std::make_shared<checkProgressOpts>(env);
  const std::string prefix = local ? "vexa local " : "vexa ";
  auto cmd = backofficeCommand<checkProgressOpts>(
      o,
      {.use = "check-progress SERVICE_NAME COMPONENT_ID",
       .short_help = "Check if a view or consumer has caught up with a watermark.",
       .long_help =
           "The " + componentPath(local, "service components check-progress") +
           " command compares the progress of a view or consumer with a watermark and fails when the component has "
           "not caught up.\n\nFor a Pelmo service COMPONENT_ID is the view id, or the gRPC service name of a view or "
           "of an action with subscriptions.\n\nA watermark of the service's own entities is taken as part of the "
           "check, which covers views and consumers of entities in the same service. For a service to service "
           "consumer, take the watermark on the producing service with `" +
           prefix +
           "service components get-watermark` and pass it with --watermark, one file per producing service when a "
           "view has sources from several services. Entity types in the watermark that the component does not "
           "consume are ignored. A watermark from another region is not used: run the check in every region of "
           "interest with a watermark from that region.\n\nSources that cannot be verified (topic sources and "
           "sources without a matching watermark) are listed and do not count; the command fails when no source "
           "could be verified. Events committed late, within the backtracking window of the event queries before "
           "the watermark, can still arrive after the check: run it again once the backtracking window plus the "
           "behind-current-time of the event queries has passed since the watermark was taken.",
       .example = prefix + "service components check-progress my-service my-view\n" + prefix +
                  "service components check-progress my-service my-consumer --watermark upstream-watermark.json",
       .args = cli::ExactArgs(2)},
      checkProgress);
  cmd.Flags().StringArray(&o->watermarkFiles, "watermark", {},
                          "A watermark JSON file from a producing service, or - for standard input. Can be given "
                          "several times.");
  return cmd;
}

}  // namespace components_detail

cli::Command serviceComponentsCommand(command::Env& env, bool local) {
  namespace d = components_detail;
  const d::componentGroup& st = d::statefulGroup();
  cli::Command group({
      .use = "components",
      .aliases = {"component", "c"},
      .short_help = "Inspect components of a service.",
      .long_help = "The `vexa service components` commands provides a way to inspect the components of a service "
                   "but also to peek at the data stored in the different entities.",
  });
  group.keep_children_order = true;
  group.AddCommand(d::listComponentsCommand(env, local));
  group.AddCommand(d::listIDsCommand(
      env, local, st, "list-entity-ids SERVICE_NAME COMPONENT_ID",
      "List recently active entity IDs for the given component served by this service within specified time window "
      "(24h by default).",
      "service components list-entity-ids", " command lists entity ids for the given component in this service.",
      "please use `list-ids` command instead"));
  group.AddCommand(
      d::listIDsCommand(env, local, st, "please use `entities list-ids` or `workflows list-ids` command instead."));
  group.AddCommand(d::listEventsCommand(env, local, st,
                                        "please use `entities list-events` or `workflows list-events` command instead."));
  group.AddCommand(listInteractionsCommand(env, local));
  group.AddCommand(listTimersCommand(env, local));
  group.AddCommand(
      d::getStateCommand(env, local, st, "please use `entities get-state` or `workflows get-state` command instead."));
  group.AddCommand(getWorkflowCommand(env, local));
  group.AddCommand(serviceComponentsAgentsCommand(env, local));
  group.AddCommand(d::entitiesCommand(env, local));
  group.AddCommand(d::workflowsCommand(env, local));
  group.AddCommand(consumersCommand(env, local));
  group.AddCommand(d::getWatermarkCommand(env, local));
  group.AddCommand(d::checkProgressCommand(env, local));
  return group;
}

}  // namespace vexa::servicescmd
