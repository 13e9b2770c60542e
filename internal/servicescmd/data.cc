// `vexa services data`: the group, the commands that list, show, follow and cancel data tasks,
// the progress display of a followed task, and the byte sizes of the export's options.
#include "internal/servicescmd/data.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <ostream>

#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management_client.h"
#include "pelmo/projects/v1/projects.pb.h"

#include "api/enum_text.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/client/client.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"

namespace vexa::servicescmd {

namespace data_detail {

namespace dm = pelmo::datamanagement::v1alpha;

// The largest byte count plus one, 2^64, which a double holds exactly.
constexpr double kTwoTo64 = 18446744073709551616.0;

std::string taskName(const std::string& projectName, const std::string& service, const std::string& id) {
  return Sprintf("%s/data-tasks/%s", projectName + "/services/" + service, id);
}

Result<dm::DataManagementClient> dataClient(serviceDataOpts& o) {
  VEXA_TRY(auto cp, o.env().ManagementClient());
  return cp->NewDataManagementClient(o.region());
}

// A command of the group with its region flags and pre-run.
cli::Command dataCommand(std::shared_ptr<serviceDataOpts> o, cli::CommandSpec spec,
                         std::function<Result<void>(serviceDataOpts&, cli::Command&, const cli::Args&)> run) {
  cli::Command cmd(std::move(spec));
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->validate(); };
  cmd.run = [o, run = std::move(run)](cli::Command& c, const cli::Args& a) { return run(*o, c, a); };
  return cmd;
}

Result<void> listTasks(serviceDataOpts& o, cli::Command&, const cli::Args& args) {
  std::string parent = o.projectName;
  if (!args.empty()) parent += "/services/" + args[0];
  VEXA_TRY(auto client, dataClient(o));
  VEXA_TRY(auto print, o.env().Print());
  return print->Paged<dm::Task>([&](const std::string& token, int32_t size) -> Result<printer::Page<dm::Task>> {
    dm::ListTasksRequest req;
    req.set_parent(parent);
    req.set_page_size(size);
    req.set_page_token(token);
    VEXA_TRY(auto resp, client.ListTasks(Context::Background(), req));
    printer::Page<dm::Task> page;
    page.items.assign(resp.items().begin(), resp.items().end());
    page.nextToken = resp.next_page_token();
    return page;
  });
}

Result<void> getTask(serviceDataOpts& o, cli::Command&, const cli::Args& args) {
  VEXA_TRY(auto client, dataClient(o));
  VEXA_TRY(auto print, o.env().Print());
  dm::GetTaskRequest req;
  req.set_name(taskName(o.projectName, args[0], args[1]));
  VEXA_TRY(auto task, client.GetTask(Context::Background(), req));
  return print->Object(printer::Output::Message(task));
}

Result<void> watchTask(serviceDataOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto client, dataClient(o));
  return serviceDataDoWatchTask(client, taskName(o.projectName, args[0], args[1]), c.ErrOrStderr(), progressOnTerminal(c));
}

Result<void> cancelTask(serviceDataOpts& o, cli::Command&, const cli::Args& args) {
  VEXA_TRY(auto client, dataClient(o));
  VEXA_TRY(auto print, o.env().Print());
  dm::CancelTaskRequest req;
  req.set_name(taskName(o.projectName, args[0], args[1]));
  VEXA_CHECK(client.CancelTask(Context::Background(), req));
  print->Infof("Task cancelled.");
  return Ok();
}

}  // namespace data_detail

// Defined with export and import.
cli::Command serviceDataExportCommand(command::Env& env);
cli::Command serviceDataImportCommand(command::Env& env);

Result<uint64_t> parseBytes(std::string_view text) {
  static const RE2 pattern(R"(^([0-9]+(?:\.[0-9]*[1-9])?)\s*((?:[KkMmGgTt]i?)?[Bb])$)", RE2::Quiet);
  std::string number;
  std::string unit;
  if (!RE2::FullMatch(text, pattern, &number, &unit)) {
    return Errorf("value must be a byte value with suffix B, KB, KiB, MB, MiB, GB, GiB, TB or TiB");
  }
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(number.c_str(), &end);
  if (errno == ERANGE || end != number.c_str() + number.size() || !std::isfinite(value)) {
    return Errorf("error parsing bytes number '%s': %s", number, "value out of range");
  }
  unit = text::ToLower(unit);
  int steps = -1;
  double base = 1000;
  if (unit == "b") {
    steps = 0;
  } else if (unit.size() >= 2) {
    const std::string_view prefixes = "kmgt";
    auto at = prefixes.find(unit[0]);
    if (at != std::string_view::npos && (unit.substr(1) == "b" || unit.substr(1) == "ib")) {
      steps = static_cast<int>(at) + 1;
      if (unit.substr(1) == "ib") base = 1024;
    }
  }
  if (steps < 0) return Errorf("error parsing bytes: '%s', unit parsed was '%s'", text, unit);
  for (int i = 0; i < steps; ++i) value *= base;
  // Converting a value past the largest count would wrap it into a small one, or worse.
  if (value >= data_detail::kTwoTo64) {
    return Errorf("byte value '%s' is too large, the largest is 18446744073709551615 bytes", text);
  }
  return static_cast<uint64_t>(value);
}

bool progressOnTerminal(const cli::Command& c) {
  return &c.ErrOrStderr() == &std::cerr && ::isatty(STDERR_FILENO) == 1;
}

std::string dataTaskID(std::string_view name) {
  std::vector<std::string> parts = text::Split(name, "/");
  return parts.size() > 5 ? parts[5] : std::string(name);
}

std::string dataTaskStatusWord(int status) {
  std::string name = api::EnumText(*data_detail::dm::TaskStatus_descriptor(), status);
  return name.starts_with("TASK_STATUS_") ? name.substr(12) : name;
}

void TaskProgressWriter::Progress(const pelmo::datamanagement::v1alpha::TaskProgress& p) {
  // A backslash, a bar, a slash and a dash; the first message shows the bar.
  static constexpr std::string_view kSpinner = "\\|/-";
  spinner_ = spinner_ >= 3 ? 0 : spinner_ + 1;
  const std::string spin(1, kSpinner[static_cast<std::size_t>(spinner_)]);
  const std::string status = dataTaskStatusWord(p.current_status());
  if (terminal_) {
    // The name is padded so that a shorter one hides what a longer one left on the line.
    out_ << Sprintf("\r %s %9s %3d%% complete, operation %d of %d: %-50s", spin, status,
                    p.estimate_percent_complete(), p.current_task_number(), p.total_tasks(), p.current_task_name());
    if (!p.last_error().empty()) out_ << Sprintf("\nLast error: %s\n", p.last_error());
  } else {
    out_ << Sprintf(" %s %9s %3d%% complete, operation %d of %d: %s\n", spin, status, p.estimate_percent_complete(),
                    p.current_task_number(), p.total_tasks(), p.current_task_name());
    if (!p.last_error().empty()) out_ << Sprintf("Last error: %s\n", p.last_error());
  }
  out_.flush();
}

void TaskProgressWriter::Finish() {
  if (terminal_) out_ << "\n";
  out_.flush();
}

Result<void> serviceDataDoWatchTask(const pelmo::datamanagement::v1alpha::DataManagementClient& client,
                                    const std::string& name, std::ostream& out, bool terminal) {
  namespace dm = data_detail::dm;
  dm::WatchTaskRequest req;
  req.set_name(name);
  VEXA_TRY(auto stream, client.WatchTask(Context::Background(), req));
  TaskProgressWriter writer(out, terminal);
  std::optional<Error> failed;
  int last = -1;
  for (;;) {
    auto p = stream.Recv();
    if (!p.ok()) {
      if (!Is(p.error(), api::kErrEndOfStream)) failed = p.error();
      break;
    }
    writer.Progress(*p);
    last = p->current_status();
    if (last == dm::TASK_STATUS_COMPLETE || last == dm::TASK_STATUS_ERROR || last == dm::TASK_STATUS_CANCELLED) break;
  }
  writer.Finish();
  if (failed) return *failed;
  if (last == dm::TASK_STATUS_ERROR) return Errorf("data task [%s] ended with status ERROR", dataTaskID(name));
  return Ok();
}

Result<void> serviceDataOpts::validate() { return resolve(); }

cli::Command serviceDataCommand(command::Env& env) {
  namespace d = data_detail;
  cli::Command group({.use = "data", .short_help = "Manage the data of a service."});
  group.keep_children_order = true;
  group.AddCommand(serviceDataExportCommand(env));
  group.AddCommand(serviceDataImportCommand(env));
  group.AddCommand(d::dataCommand(std::make_shared<serviceDataOpts>(env),
                                  {.use = "list-tasks [SERVICE]",
                                   .short_help = "List data operation tasks for a service",
                                   .long_help = "The `vexa service data list-tasks` command lists all data tasks for a "
                                                "service.",
                                   .args = cli::MaximumNArgs(1)},
                                  d::listTasks));
  group.AddCommand(d::dataCommand(std::make_shared<serviceDataOpts>(env),
                                  {.use = "get-task SERVICE TASK_UUID",
                                   .short_help = "Get a data operation task for a service",
                                   .long_help = "The `vexa service data get-task` command gets a data task for a service.",
                                   .args = cli::ExactArgs(2)},
                                  d::getTask));
  group.AddCommand(d::dataCommand(std::make_shared<serviceDataOpts>(env),
                                  {.use = "watch-task SERVICE TASK_UUID",
                                   .short_help = "Watch a data operation task for a service",
                                   .long_help = "The `vexa service data watch-task` command watches a data task for a "
                                                "service.",
                                   .args = cli::ExactArgs(2)},
                                  d::watchTask));
  group.AddCommand(d::dataCommand(std::make_shared<serviceDataOpts>(env),
                                  {.use = "cancel-task SERVICE TASK_UUID",
                                   .short_help = "Cancel a data operation task for a service",
                                   .long_help = "The `vexa service data cancel-task` command cancels a data task for a "
                                                "service.",
                                   .args = cli::ExactArgs(2)},
                                  d::cancelTask));
  return group;
}

}  // namespace vexa::servicescmd
