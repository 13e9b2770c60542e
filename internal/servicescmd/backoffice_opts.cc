// What every command that talks to a service's runtime shares: the pre-run that resolves the
// project and checks the service exists, the choice of back-office client (the region's
// back-office proxy, or the runtime on this machine under `local services`), the run in one
// region or in all of them, and the runtime's answer to an operation it lacks.
#include <google/protobuf/timestamp.pb.h>
#include <nlohmann/json.hpp>

#include "api/conn.h"
#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/container/container.h"
#include "internal/client/region/k8s_client.h"
#include "internal/localfs/localfs.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::servicescmd {

Result<void> serviceComponentsOpts::validate(cli::Command& cmd, const cli::Args& args) {
  if (command::isLocal(cmd)) return Ok();
  VEXA_CHECK(resolve());
  if (args.empty()) return Ok();
  auto k8s = getK8sClient();
  if (!k8s.ok()) return Ok();  // the back-office call reports what is wrong
  if (!(*k8s)->GetPelmoService(args[0]).ok()) {
    return Errorf("service [%s] not found in project [%s]", args[0], projectName);
  }
  return Ok();
}

Result<std::string> findLocalService(const std::string& service,
                                     const std::vector<std::shared_ptr<localfs::RunningService>>& files,
                                     const std::function<Result<std::vector<container::Summary>>()>& containers) {
  std::vector<std::string> known;
  for (const auto& f : files) {
    if (f->ServiceName == service) return Sprintf("localhost:%d", f->Port);
    known.push_back(f->ServiceName);
  }
  VEXA_TRY(auto list, containers());
  for (const auto& c : list) {
    if (c.Names.empty()) continue;  // nothing to match it by
    std::string name = c.Names.front().empty() ? std::string() : c.Names.front().substr(1);
    if (name != service) {
      known.push_back(std::move(name));
      continue;
    }
    for (const auto& p : c.Ports) {
      if (p.PrivatePort != 0 && p.PublicPort != 0) return Sprintf("localhost:%d", p.PublicPort);
    }
    return Errorf("cannot determine the Vexa runtime advertised port for %s", service);
  }
  std::string names;
  for (const auto& n : known) names += (names.empty() ? "" : " ") + n;
  return Errorf("service [%s] not found in [%s]", service, names);
}

Result<client::backoffice::Client> getBackofficeClient(command::multiRegionResourceOpts& o, const cli::Command& cmd,
                                                       const std::string& service) {
  if (command::isLocal(cmd)) {
    VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
    VEXA_TRY(auto files, localfs::ReadRunningServiceFiles(folder, stderr));
    VEXA_TRY(std::string address, findLocalService(service, files, []() -> Result<std::vector<container::Summary>> {
               // Only the runtime containers can be services.
               VEXA_TRY(auto all, container::GetContainers());
               std::vector<container::Summary> runtimes;
               for (auto& c : all) {
                 if (container::IsRuntime(c.Image)) runtimes.push_back(std::move(c));
               }
               return runtimes;
             }));
    return client::backoffice::NewLocalClient(service, address);
  }
  VEXA_TRY(auto cp, o.env().ManagementClient());
  return client::backoffice::NewClient(cp, o.region().backoffice_proxy_hostname(), o.projectName, service);
}

Result<void> withBackofficeClient(command::allRegionsResourceOpts& o, const cli::Command& cmd,
                                  const std::string& service,
                                  const std::function<Result<void>(const client::backoffice::Client&)>& op) {
  if (!o.allRegionsFlag) {
    VEXA_TRY(auto bo, getBackofficeClient(o, cmd, service));
    return op(bo);
  }
  VEXA_TRY(auto print, o.env().Print());
  const std::vector<command::Region> regions = o.allRegions;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    o.regionIndex = i;
    o.isPrimary = regions[i].primary();
    const std::string realm = command::RegionRealm(regions[i]);
    print->Infof("Region: %s", realm);
    auto bo = getBackofficeClient(o, cmd, service);
    if (!bo.ok()) {
      print->Infof("Error connecting to region %s: %v", realm, bo.error());
    } else if (auto r = op(*bo); !r.ok()) {
      print->Infof("Error running command in region %s: %v", realm, r.error());
    }
    print->Infof("");
  }
  return Ok();
}

Error unsupportedRuntimeError(const Error& err, const std::string& service, std::string_view feature) {
  if (api::CodeOf(err) == api::Code::kUnimplemented) {
    return Errorf("the Vexa runtime of service [%s] does not support %s yet; a runtime update is required", service,
                  feature);
  }
  return err;
}

std::optional<std::string> anyFromText(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // The runtime's rendering is JSON; anything else is kept as a JSON string.
  if (nlohmann::json::accept(text)) return text;
  return nlohmann::json(text).dump();
}

std::optional<std::string> anyFromBytes(const std::string& bytes) {
  return nlohmann::json(EncodeBase64(bytes)).dump();
}

std::chrono::system_clock::time_point timeOfProto(const google::protobuf::Timestamp& t) {
  using Clock = std::chrono::system_clock;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(t.seconds()) +
                                                                        std::chrono::nanoseconds(t.nanos())));
}

void setProtoTime(std::chrono::system_clock::time_point t, google::protobuf::Timestamp* out) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  out->set_seconds(ns / 1'000'000'000);
  out->set_nanos(static_cast<int32_t>(ns % 1'000'000'000));
}

std::string componentPath(bool local, std::string_view path) {
  return std::string("`vexa ") + (local ? "local " : "") + std::string(path) + "`";
}

}  // namespace vexa::servicescmd
