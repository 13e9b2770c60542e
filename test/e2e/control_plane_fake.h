// A fake control plane for process-level tests: the auth, users, organisations and projects
// services with canned answers on a loopback gRPC server, a record of every call with its
// metadata, and a gRPC-Web front that passes HTTP/1.1 requests on to the same services, as the
// proxies in front of the real platform do.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pelmo/auth/v1/auth.grpc.pb.h"
#include "pelmo/organizations/v1/organizations.grpc.pb.h"
#include "pelmo/projects/v1/projects.grpc.pb.h"
#include "pelmo/users/v1/users.grpc.pb.h"

namespace vexa::api::testing {
class FakeServer;
}

namespace vexa::e2e {

struct Call {
  std::string method;  // "CreateAccessToken"
  std::multimap<std::string, std::string> metadata;
  std::string Get(const std::string& key) const {
    auto it = metadata.find(key);
    return it == metadata.end() ? std::string() : it->second;
  }
};

class ControlPlane {
 public:
  ControlPlane();
  ~ControlPlane();

  // "127.0.0.1:<port>" of the native gRPC server and of the gRPC-Web front.
  std::string address() const;
  std::string webAddress() const;

  std::vector<Call> Calls() const;
  // A project "shop" of the organisation "acme" with one primary region "eu" whose resource API
  // is at `regionEndpoint`; the region is returned for the test to fill in further.
  pelmo::projects::v1::Region& AddShopProject(const std::string& projectId, const std::string& orgId,
                                              const std::string& regionEndpoint);
  int Count(const std::string& method) const;
  // The headers of every request the gRPC-Web front received, lower-case keys.
  std::vector<std::multimap<std::string, std::string>> WebRequests() const;

  // Canned answers; set before the program runs.
  pelmo::auth::v1::CurrentToken currentToken;
  pelmo::users::v1::User user;
  std::vector<std::string> regions;
  // Regions with every field, listed after the bare names above.
  std::vector<pelmo::users::v1::Region> fullRegions;
  // The organisations' custom roles, all on one page; updates are recorded below.
  std::vector<pelmo::organizations::v1::CustomRole> customRoles;
  // The organisation listing answers with an internal error.
  bool failListOrganizations = false;
  std::vector<pelmo::organizations::v1::OrganizationAndRoles> organizations;
  std::vector<pelmo::projects::v1::Project> projects;
  // Projects served this many to a page when above 0 (else all on one page).
  int projectsPageSize = 0;
  // The user's tokens, served two to a page so that lookups must follow the pages.
  std::vector<pelmo::users::v1::UserToken> tokens;
  // The verdict of a browser sign-in; none keeps the stream open until the login expires.
  std::optional<pelmo::users::v1::CliLoginResult> loginVerdict;
  int64_t loginExpireSeconds = 4102444800;  // 2100-01-01

  // What the program sent.
  std::vector<std::string> deletedTokens() const;
  std::vector<pelmo::users::v1::CreateTokenRequest> createdTokens() const;
  std::vector<pelmo::organizations::v1::UpdateCustomRoleRequest> updatedCustomRoles;
  // The organisation of every region listing, in order ("" for all of them).
  std::vector<std::string> regionListOrganizations;

  // The other calls of the organisations and projects services, by "Service/Method"
  // ("Organizations/CreateRoleBinding"): the canned answer, an internal error with a text
  // instead, and every request received, in order.
  template <class M>
  void Answer(const std::string& key, const M& answer) {
    std::lock_guard lk(mu);
    answers_[key] = answer.SerializeAsString();
  }
  void Fail(const std::string& key, const std::string& text) {
    std::lock_guard lk(mu);
    failures_[key] = text;
  }
  template <class M>
  std::vector<M> Sent(const std::string& key) const {
    std::lock_guard lk(mu);
    std::vector<M> out;
    auto it = sent_.find(key);
    if (it == sent_.end()) return out;
    for (const auto& bytes : it->second) {
      out.emplace_back();
      out.back().ParseFromString(bytes);
    }
    return out;
  }
  // The projects service: the regions of every project, the answer of the instance-type
  // listing (or UNIMPLEMENTED, as an older control plane answers), and what was created and
  // deleted. A created project joins `projects`.
  std::vector<pelmo::projects::v1::Region> projectRegions;
  bool instanceTypesUnimplemented = false;
  pelmo::projects::v1::ListAllowedInstanceTypesResponse instanceTypes;
  std::vector<pelmo::projects::v1::CreateProjectRequest> createdProjects;
  std::vector<std::string> deletedProjects;
  std::vector<pelmo::projects::v1::CreateTokenRequest> createdProjectTokens;
  std::vector<std::string> deletedProjectTokens;
  std::vector<pelmo::projects::v1::UpdateProjectRequest> updatedProjects;
  std::string uiBaseUrl = "https://console.example";
  std::vector<pelmo::projects::v1::Hostname> hostnames;
  std::vector<std::string> deletedHostnames;
  // The requests of CreateHostname; a request without a name is answered with "gen-<n>". What
  // is created joins `hostnames`.
  std::vector<pelmo::projects::v1::Hostname> createdHostnames;

  // Used by the services.
  std::map<std::string, std::string> answers_;
  std::map<std::string, std::string> failures_;
  std::map<std::string, std::vector<std::string>> sent_;
  void Record(const std::string& method, const std::multimap<std::string, std::string>& md);
  mutable std::mutex mu;
  int accessTokensIssued = 0;
  // Registry tokens are "vxcr-<n>", counted from 1.
  int registryTokensIssued = 0;
  std::vector<std::string> deleted_;
  std::vector<pelmo::users::v1::CreateTokenRequest> created_;
  std::vector<std::string> resetTokens;  // the tokens of password resets, in order

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::vector<Call> calls_;
};

}  // namespace vexa::e2e
