// The services running on this machine as `vexa local services list` shows them: the services
// that announce themselves through the service files of the local folder, then the runtime
// containers of the local engine.
#include "internal/base/timefmt.h"
#include "internal/container/container.h"
#include "internal/localfs/localfs.h"
#include "internal/servicescmd/parts.h"

namespace vexa::servicescmd {

Result<kinds::v1alpha1::PelmoServiceList> localServiceList() {
  namespace k = kinds::v1alpha1;
  k::PelmoServiceList list;
  VEXA_TRY(std::string folder, localfs::LocalConfigDirectory());
  VEXA_TRY(auto files, localfs::ReadRunningServiceFiles(folder));
  for (const auto& f : files) {
    k::PelmoService s;
    s.metadata.name = f->ServiceName;
    if (f->Timestamp != std::chrono::system_clock::time_point{})
      s.metadata.creation_timestamp = ToUnixTime(f->Timestamp);
    s.status.summary = "Ready";
    list.items.push_back(std::move(s));
  }
  // Without a container engine there are only the services of the files.
  auto containers = container::GetContainers();
  if (!containers.ok()) return list;
  for (const auto& c : *containers) {
    if (!container::IsRuntime(c.Image)) continue;
    k::PelmoService s;
    if (!c.Names.empty()) {
      std::string_view name = c.Names.front();
      if (name.starts_with("/")) name.remove_prefix(1);
      s.metadata.name = std::string(name);
    }
    s.metadata.creation_timestamp = UnixTime{c.Created, 0};
    s.status.summary = c.State;
    s.spec.containers.emplace_back();
    list.items.push_back(std::move(s));
  }
  return list;
}

}  // namespace vexa::servicescmd
