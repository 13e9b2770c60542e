// `vexa services export`, `apply` and `edit`: a service's descriptor written out, read back
// strictly and saved as a new service or an update of the existing one.
#include "internal/servicescmd/descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>

#include "internal/base/format.h"
#include "internal/cliutil/images.h"
#include "internal/command/edit.h"
#include "internal/command/lookup.h"
#include "internal/command/resource_opts.h"
#include "internal/config/config.h"
#include "internal/fsutil/fsutil.h"
#include "internal/names/names.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/parts.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/yaml_json.h"
#include "operators/deployment/api/pelmo/multiregionv1/unknown.h"

namespace vexa::servicescmd {

namespace k = kinds::v1alpha1;
using kinds::multiregionv1::Members;
using kinds::multiregionv1::Omit;

void Describe(Members& m, applyServiceDescriptorSpec& v) {
  m.Text("image", v.image, Omit::kAlways);
  m.TextMap("labels", v.labels);
  m.TextMap("annotations", v.annotations);
  m.List("env", v.env);
  m.RawList("volumeMounts", v.volume_mounts);
  m.Record("jwt", v.jwt);
  m.Record("resources", v.resources);
  m.Raw("telemetry", v.telemetry);
  m.Record("replication", v.replication);
  m.Raw("tls", v.tls);
  m.Record("workloadIdentity", v.workload_identity, Omit::kAlways);
  m.Unknown(v.unknown);
}

void Describe(Members& m, applyServiceDescriptor& v) {
  m.Text("name", v.name, Omit::kAlways);
  m.Record("service", v.service, Omit::kAlways);
  m.Unknown(v.unknown);
}

applyServiceDescriptor descriptorFromService(const k::PelmoService& service) {
  applyServiceDescriptor d;
  d.name = service.metadata.name;
  if (!service.spec.containers.empty()) {
    const k::PelmoContainer& c = service.spec.containers.front();
    d.service.image = c.image;
    d.service.env = c.env;
    d.service.volume_mounts = c.volume_mounts;
  }
  d.service.labels = service.spec.labels;
  d.service.annotations = service.spec.annotations;
  d.service.jwt = service.spec.jwt;
  d.service.resources = service.spec.resources;
  d.service.telemetry = service.spec.telemetry;
  d.service.replication = service.spec.replication;
  d.service.tls = service.spec.tls;
  if (service.spec.workload_identity) d.service.workload_identity = *service.spec.workload_identity;
  return d;
}

Result<std::string> writeDescriptor(const applyServiceDescriptor& d) {
  VEXA_TRY(std::string json, kinds::multiregionv1::ToJSON(d));
  auto value = yaml::FromJsonText(json);
  if (!value.ok()) return Error("the descriptor is not valid JSON");
  yaml::EmitOptions options;
  options.indent = 2;
  options.indent_sequences = false;
  options.sort_keys = true;
  return yaml::Emit(*value, options);
}

Result<applyServiceDescriptor> readDescriptor(std::string_view text) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text, yaml::kUntrustedInput));
  // As JSON text with the numbers as written, so that members carried through come back
  // unchanged.
  VEXA_TRY(std::string value, yaml::ToJsonText(root));
  if (!root.Resolve().IsMapping()) return Error("the descriptor must be a mapping");
  VEXA_TRY(applyServiceDescriptor d, kinds::multiregionv1::FromJSON<applyServiceDescriptor>(value));
  // Members the decoder kept but the descriptor does not define are refused.
  auto unknown = kinds::multiregionv1::FindUnknownMember(d);
  if (!unknown.name.empty()) return Errorf("json: unknown field %q", unknown.name);
  return d;
}

Result<void> validateDescriptor(const applyServiceDescriptor& d, const std::string& expectedName) {
  if (!expectedName.empty()) {
    if (d.name != expectedName) return Error("cannot change the name of the service");
  } else if (d.name.empty()) {
    return Error("service must have a name, please set the name field");
  }
  if (d.service.image.empty()) return Error("invalid service descriptor: service.image is required");
  if (d.service.resources && d.service.resources->runtime) {
    const std::string& mode = d.service.resources->runtime->mode;
    if (mode != "sidecar" && mode != "embedded") {
      return Errorf("invalid service descriptor: if service.runtime.mode is specified it as to be either %s or %s",
                    "sidecar", "embedded");
    }
  }
  return cliutil::validateImageName(d.service.image);
}

void applyDescriptorToService(const applyServiceDescriptor& d, k::PelmoService& service) {
  if (service.spec.containers.empty()) service.spec.containers.emplace_back();
  k::PelmoContainer& c = service.spec.containers.front();
  c.image = d.service.image;
  c.env = d.service.env;
  c.volume_mounts = d.service.volume_mounts;
  service.spec.labels = d.service.labels;
  service.spec.annotations = d.service.annotations;
  service.spec.jwt = d.service.jwt;
  service.spec.resources = d.service.resources;
  service.spec.telemetry = d.service.telemetry;
  service.spec.replication = d.service.replication;
  service.spec.tls = d.service.tls;
  if (!service.spec.workload_identity) service.spec.workload_identity.emplace();
  k::PelmoWorkloadIdentity& wi = *service.spec.workload_identity;
  wi.aws = d.service.workload_identity.aws;
  wi.azure = d.service.workload_identity.azure;
  wi.gcp = d.service.workload_identity.gcp;
  wi.vexa = d.service.workload_identity.vexa;
}

namespace descriptor_detail {

struct applyExportServiceOpts : command::singleRegionResourceOpts {
  using singleRegionResourceOpts::singleRegionResourceOpts;
  cli::Command* cmd = nullptr;
  std::string file;
};

Result<std::string> loadServiceDescriptor(const std::string& name, client::region::ConfiguredK8sClient& k8s) {
  auto service = k8s.GetPelmoService(name);
  if (!service.ok()) {
    if (client::region::IsNotFound(service.error())) return Errorf("service %s not found", name);
    return Errorf("error getting service %s: %w", name, service.error());
  }
  auto text = writeDescriptor(descriptorFromService(*service));
  if (!text.ok()) return Errorf("error marshalling descriptor: %w", text.error());
  return text;
}

Result<void> saveServiceDescriptor(const std::string& bytes, const std::string& expectedName,
                                   command::singleRegionResourceOpts& o, cli::Command& cmd,
                                   client::region::ConfiguredK8sClient& k8s) {
  auto read = readDescriptor(bytes);
  if (!read.ok()) return Errorf("error unmarshalling YAML descriptor: %w", read.error());
  const applyServiceDescriptor& d = *read;
  VEXA_CHECK(validateDescriptor(d, expectedName));
  if (cliutil::isPlcrImageName(d.service.image)) {
    VEXA_TRY(config::CachedProject project, command::currentCachedProject(o.env(), cmd));
    if (auto valid = cliutil::validateVxcrImageName(d.service.image, project); !valid.ok()) {
      std::fputs("invalid service descriptor: service.image is not a valid Vexa container registry image.\n", stdout);
      return valid.error();
    }
  }
  VEXA_TRY(auto print, o.env().Print());
  auto existing = k8s.GetPelmoService(d.name);
  if (!existing.ok()) {
    if (!client::region::IsNotFound(existing.error())) {
      return Errorf("error looking up existing service: %w", existing.error());
    }
    VEXA_TRY(std::string store, determineDefaultStoreName(k8s));
    k::PelmoService service;
    service.metadata.name = d.name;
    service.metadata.namespace_ = names::Project(o.projectName).ID();
    service.spec.containers.emplace_back();
    service.spec.containers.front().name = "user-function";
    applyDescriptorToService(d, service);
    service.spec.store_config.emplace();
    service.spec.store_config->store = k::LocalObjectReference{store, {}};
    o.initResourceSync(&service);
    if (auto created = k8s.CreatePelmoService(service); !created.ok()) {
      return Errorf("error creating Vexa service: %w", created.error());
    }
    print->Infof("Vexa service %s created.", d.name);
    return Ok();
  }
  k::PelmoService service = std::move(*existing);
  if (service.spec.soft_deleted) return Error("service is deleted, please restore before updating");
  VEXA_CHECK(o.validateAndUpdateResourceSync(&service));
  applyDescriptorToService(d, service);
  if (auto updated = k8s.UpdatePelmoService(service); !updated.ok()) {
    return Errorf("error updating service: %w", updated.error());
  }
  print->Infof("Vexa service %s updated.", d.name);
  return Ok();
}

// Descriptors may carry secret material (HMAC keys of the JWT settings), so a new file is
// readable by its owner only.
Result<void> writeOwnerOnly(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return SysError(errno, "open", path);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error err = SysError(errno, "write", path);
      ::close(fd);
      return err;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return SysError(errno, "close", path);
  return Ok();
}

}  // namespace descriptor_detail

cli::Command exportServiceCommand(command::Env& env) {
  namespace d = descriptor_detail;
  auto o = std::make_shared<d::applyExportServiceOpts>(env);
  cli::Command cmd({
      .use = "export [SERVICE]",
      .short_help = "Export a service as its service descriptor.",
      .long_help = "The `vexa service export` command exports a service descriptor.",
      .example = "vexa service export shopping-cart -f _file-name_",
      .args = cli::ExactArgs(1),
  });
  o->addFlags(cmd.Flags());
  cmd.Flags()
      .String(&o->file, "file", "", "The YAML file to export to. If not supplied, will write to stdout.")
      .Short('f');
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
    o->cmd = &c;
    std::string name = args[0];
    return o->withK8sClient([o, name](client::region::ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(std::string bytes, d::loadServiceDescriptor(name, k8s));
      if (!o->file.empty()) {
        if (auto written = d::writeOwnerOnly(o->file, bytes); !written.ok()) {
          return Errorf("error writing descriptor out to file: %w", written.error());
        }
        return Ok();
      }
      std::fwrite(bytes.data(), 1, bytes.size(), stdout);
      std::fflush(stdout);
      return Ok();
    });
  };
  return cmd;
}

cli::Command applyServiceCommand(command::Env& env) {
  namespace d = descriptor_detail;
  auto o = std::make_shared<d::applyExportServiceOpts>(env);
  cli::Command cmd({
      .use = "apply",
      .short_help = "Apply a service descriptor to the currently configured project.",
      .long_help = "The `vexa service apply` command creates the service described by a service descriptor, or updates "
                   "it when it exists.\n\nFor more information on deploying services, see the platform documentation "
                   "on services.",
      .example = "vexa service apply -f _file-name_",
      .args = cli::NoArgs(),
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().String(&o->file, "file", "", "The YAML file to apply. If not supplied, will read from stdin.").Short('f');
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = [o](cli::Command& c, const cli::Args&) -> Result<void> {
    o->cmd = &c;
    std::string bytes;
    if (!o->file.empty()) {
      auto read = fsutil::ReadFile(o->file);
      if (!read.ok()) return Errorf("error reading YAML descriptor from file %s: %w", o->file, read.error());
      bytes = std::move(*read);
    } else {
      std::istream& in = c.InOrStdin();
      bytes.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) return Errorf("error reading YAML descriptor from stdin: %w", Error("read error"));
    }
    return o->withK8sClient([o, &c, &bytes](client::region::ConfiguredK8sClient& k8s) {
      return d::saveServiceDescriptor(bytes, "", *o, c, k8s);
    });
  };
  return cmd;
}

cli::Command editServiceCommand(command::Env& env) {
  namespace d = descriptor_detail;
  auto o = std::make_shared<command::singleRegionResourceOpts>(env);
  cli::Command cmd({
      .use = "edit [SERVICE]",
      .short_help = "Edit a service descriptor in the currently configured project.",
      .long_help = "The `vexa service edit` command edits a service descriptor.",
      .example = "vexa service edit shopping-cart",
      .args = cli::ExactArgs(1),
  });
  o->addFlags(cmd.Flags());
  cmd.pre_run = [o](cli::Command&, const cli::Args&) { return o->resolve(); };
  cmd.run = [o](cli::Command& c, const cli::Args& args) -> Result<void> {
    std::string name = args[0];
    return o->withK8sClient([o, &c, name](client::region::ConfiguredK8sClient& k8s) -> Result<void> {
      VEXA_TRY(std::string bytes, d::loadServiceDescriptor(name, k8s));
      return command::TryEdit("vexa-service-*.yaml", bytes, [&](const std::string& edited) {
        return d::saveServiceDescriptor(edited, name, *o, c, k8s);
      });
    });
  };
  return cmd;
}

}  // namespace vexa::servicescmd
