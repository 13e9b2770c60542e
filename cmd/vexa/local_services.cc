// `vexa local services run` and `stop`: the service operations of the local MCP tools from the
// command line, refused while the local console is not running.
#include "cmd/vexa/local_console.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/tabwriter.h"
#include "internal/localfs/daemon.h"
#include "internal/mcp/tools/local.h"
#include "internal/printer/output.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/services_commands.h"
#include "internal/template/value.h"

namespace vexa::cmd {
namespace local_services {
namespace {

constexpr const char* kErrDaemonNotRunning = "the local runtime is not running; start it with 'vexa local start'";

// A service started or stopped, as the printer shows it: one table row in text, an object in
// JSON.
class localServiceResult : public printer::PrintableAsText {
 public:
  localServiceResult(mcp::tools::LocalService s, std::string status) : s_(std::move(s)), status_(std::move(status)) {}

  Result<void> PrintObjectAsText(TabWriter& tw) const override {
    VEXA_CHECK(tw.Write("NAME\tSTATUS\tPORT\tPID\tDIRECTORY\tLOG FILE\n"));
    return tw.Printf("%s\t%s\t%s\t%s\t%s\t%s\n", s_.name, status_, s_.port, s_.pid > 0 ? std::to_string(s_.pid) : "-",
                     s_.directory, s_.log_file.empty() ? "-" : s_.log_file);
  }
  std::string TypeName() const override { return "main.localServiceResult"; }
  void WriteJson(json::Writer& w) const override {
    w.BeginObject();
    w.Key("name").String(s_.name);
    w.Key("status").String(status_);
    w.Key("port").String(s_.port);
    if (s_.pid > 0) w.Key("pid").Int(s_.pid);
    w.Key("directory").String(s_.directory);
    if (!s_.log_file.empty()) w.Key("log_file").String(s_.log_file);
    w.EndObject();
  }
  tmpl::Value TemplateValue() const override {
    return tmpl::Value::MakeRecord(TypeName(), {{"Name", tmpl::Value::String(s_.name)},
                                                {"Status", tmpl::Value::String(status_)},
                                                {"Port", tmpl::Value::String(s_.port)},
                                                {"Pid", tmpl::Value::Int(s_.pid)},
                                                {"Directory", tmpl::Value::String(s_.directory)},
                                                {"LogFile", tmpl::Value::String(s_.log_file)}});
  }

 private:
  mcp::tools::LocalService s_;
  std::string status_;
};

Result<void> print(command::Env& env, mcp::tools::LocalService s, const char* status) {
  localServiceResult result(std::move(s), status);
  VEXA_TRY(printer::Printer * p, env.Print());
  return p->Object(printer::Output::SelfPrinting(result));
}

}  // namespace
}  // namespace local_services

cli::Command localServicesRunCommand(command::Env& env) {
  cli::CommandSpec spec = servicescmd::LocalServicesRunSpec();
  spec.run = [&env](cli::Command& cmd, const cli::Args& args) -> Result<void> {
    if (!localfs::DaemonRunning()) return Error(local_services::kErrDaemonNotRunning);
    VEXA_TRY(mcp::tools::LocalService s, mcp::tools::RunService(cmd.Context(), args.empty() ? "." : args[0], {}));
    return local_services::print(env, std::move(s), "running");
  };
  return cli::Command(std::move(spec));
}

cli::Command localServicesStopCommand(command::Env& env) {
  cli::CommandSpec spec = servicescmd::LocalServicesStopSpec();
  spec.run = [&env](cli::Command&, const cli::Args& args) -> Result<void> {
    if (!localfs::DaemonRunning()) return Error(local_services::kErrDaemonNotRunning);
    VEXA_TRY(mcp::tools::LocalService s, mcp::tools::StopService(args[0]));
    return local_services::print(env, std::move(s), "stopped");
  };
  return cli::Command(std::move(spec));
}

}  // namespace vexa::cmd
