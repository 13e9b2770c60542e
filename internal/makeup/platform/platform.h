// Makeups read for real: a project's deployed services through the control plane, each
// region's resource API and each service's back office through its region's proxy, and a
// service running on this machine through its own back office.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/makeup/environment.h"
#include "internal/makeup/makeup.h"
#include "internal/makeup/search.h"

namespace pelmo::projects::v1 {
class Region;
}  // namespace pelmo::projects::v1

namespace vexa::client {
class Client;
namespace region {
class ConfiguredK8sClient;
}  // namespace region
namespace backoffice {
class Client;
}  // namespace backoffice
}  // namespace vexa::client

namespace vexa::makeup::platform {

// A project on the hosted platform. Clients are dialled once per region and per service and
// shared with the calls that use them, so a call still running when the platform is closed
// keeps its client alive until it ends.
class Platform : public Environment {
 public:
  Platform(std::shared_ptr<client::Client> cp, std::string project);
  ~Platform() override;

  const std::string& Project() const { return project_; }

  Result<ComponentPage> Components(const Context& ctx, const std::string& region, const std::string& service,
                                   const std::string& pageToken) override;
  Result<ViewInfo> DescribeView(const Context& ctx, const std::string& region, const std::string& service,
                                const std::string& viewID) override;
  Result<std::vector<std::string>> Regions(const Context& ctx) override;
  Result<makeup::Release> Release(const Context& ctx, const std::string& region,
                                  const std::string& service) override;
  Result<std::vector<Service>> Services(const Context& ctx, const std::string& region) override;
  // Forgets every back-office client; each connection closes once no call uses it.
  void Close();

 private:
  Result<std::shared_ptr<client::region::ConfiguredK8sClient>> region(const std::string& name);
  Result<std::shared_ptr<client::backoffice::Client>> backoffice(const std::string& region,
                                                                 const std::string& service);

  std::shared_ptr<client::Client> cp_;
  std::string project_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<pelmo::projects::v1::Region>> regions_;
  std::map<std::string, std::shared_ptr<client::region::ConfiguredK8sClient>> k8s_;
  std::map<std::string, std::shared_ptr<client::backoffice::Client>> office_;
};

// A platform for the project with this id ("" leaves the project name empty).
std::shared_ptr<Platform> NewPlatform(std::shared_ptr<client::Client> cp, const std::string& projectID);

// One service on this machine: one region and one service, both without a name.
class Local : public Environment {
 public:
  explicit Local(std::shared_ptr<client::backoffice::Client> c);

  Result<ComponentPage> Components(const Context& ctx, const std::string& region, const std::string& service,
                                   const std::string& pageToken) override;
  Result<ViewInfo> DescribeView(const Context& ctx, const std::string& region, const std::string& service,
                                const std::string& viewID) override;
  Result<std::vector<std::string>> Regions(const Context& ctx) override;
  Result<makeup::Release> Release(const Context& ctx, const std::string& region,
                                  const std::string& service) override;
  Result<std::vector<Service>> Services(const Context& ctx, const std::string& region) override;
  // Lets the connection go; it closes once no call uses it.
  Result<void> Close();

 private:
  std::shared_ptr<client::backoffice::Client> client();
  std::mutex mu_;
  std::shared_ptr<client::backoffice::Client> client_;
};
std::shared_ptr<Local> NewLocal(std::shared_ptr<client::backoffice::Client> c);

// Where a project folder's service runs on this machine: (base URL, reason), exactly one of
// them non-empty. The host passes the exit-condition engine's service locator.
using Locator = std::function<std::pair<std::string, std::string>(const std::string& dir)>;

// The longest a project's makeup is read, whatever the caller asks for.
inline constexpr std::chrono::seconds kMostTime{45};

// The facts of the service running on this machine from `dir`, read within `limit` (at most
// 45 seconds) and the default bounds.
Result<Facts> ReadProject(const Locator& locate, const std::string& dir, std::chrono::nanoseconds limit);
// A reader of project folders with that limit; the idea record's makeup reader has this shape.
std::function<Result<Facts>(const std::string& dir)> ProjectReader(Locator locate, std::chrono::nanoseconds limit);

// The default bounds with the time limit lowered to 45 seconds.
Bounds boundsWithin(std::chrono::nanoseconds limit);

}  // namespace vexa::makeup::platform
