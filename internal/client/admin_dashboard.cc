// Billing plans (the user's and the operators' forms) and the metrics dashboard's
// synchronisation service. The dashboard service runs on a host of its own, named by the
// administration service's system configuration and cached after the first lookup; it trusts
// the system-roles token carried in every request.
#include <google/protobuf/empty.pb.h>

#include <cstdio>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "internal/names/names.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/admin/v1alpha/admin_client.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/billing/v1alpha/billing_client.h"
#include "pelmo/consolegrafanasync/v1alpha/grafana_sync.pb.h"
#include "pelmo/consolegrafanasync/v1alpha/grafana_sync_client.h"

namespace vexa::client {

namespace av1 = pelmo::admin::v1alpha;
namespace bv1 = pelmo::billing::v1alpha;
namespace gs = pelmo::consolegrafanasync::v1alpha;

// Billing plans.

Result<bv1::GetCurrentBillingPlanResponse> Client::GetCurrentBillingPlan(const std::string& billingId) {
  VEXA_TRY(auto cc, authedContext());
  bv1::GetCurrentBillingPlanRequest req;
  req.set_billing_id(billingId);
  auto r = bv1::BillingClient(conn_).GetCurrentBillingPlan(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to retrive the current billing plan: %v", r.error());
  return std::move(*r);
}

Result<std::vector<bv1::BillingPlan>> Client::ListBillingPlans(const std::string& billingId) {
  VEXA_TRY(auto cc, authedContext());
  bv1::ListBillingPlansRequest req;
  req.set_billing_id(billingId);
  auto r = bv1::BillingClient(conn_).ListUpgradeBillingPlans(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to retrive the available billing plans: %v", r.error());
  if (Debug) std::fputs(Sprintf("DEBUG: ListBillingPlans response: %+v\n", r->ShortDebugString()).c_str(), stdout);
  return std::vector<bv1::BillingPlan>(r->plans().begin(), r->plans().end());
}

Result<std::vector<av1::BillingPlan>> Client::AdminListBillingPlans(const std::string& billingId) {
  VEXA_TRY(auto cc, authedContext());
  av1::ListBillingPlansRequest req;
  req.set_billing_id(billingId);
  auto r = av1::AdminClient(conn_).ListBillingPlans(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to retrive the available billing plans: %v", r.error());
  if (Debug) {
    std::fputs(Sprintf("DEBUG: AdminListBillingPlans response: %+v\n", r->ShortDebugString()).c_str(), stdout);
  }
  return std::vector<av1::BillingPlan>(r->plans().begin(), r->plans().end());
}

Result<void> Client::UpdateBillingPlan(const std::string& billingId, const std::string& planId) {
  VEXA_TRY(auto cc, authedContext());
  bv1::SetNewBillingPlanRequest req;
  req.set_billing_id(billingId);
  req.set_plan_id(planId);
  auto r = bv1::BillingClient(conn_).SetNewBillingPlan(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to set the new billing plan: %v", r.error());
  return Ok();
}

Result<void> Client::AdminUpdateBillingPlan(const std::string& billingId, const std::string& planId) {
  VEXA_TRY(auto cc, authedContext());
  av1::SetNewBillingPlanRequest req;
  req.set_billing_id(billingId);
  req.set_plan_id(planId);
  auto r = av1::AdminClient(conn_).UpdateBillingPlan(cc->ctx, req, cc->opts);
  if (!r.ok()) return Errorf("unable to set the new billing plan: %v", r.error());
  return Ok();
}

// The dashboard synchronisation service.

Result<std::pair<std::shared_ptr<api::Conn>, std::string>> Client::grafanaConnAndToken() {
  std::string host = config_->GetGrafanaHostname();
  if (host.empty()) {
    VEXA_TRY(auto sys, AdminGetSystemConfig());
    host = sys.grafana_metrics_hostname();
    VEXA_CHECK(config_->SaveGrafanaHostname(host));
  }
  VEXA_TRY(auto token, AdminGetCachedSystemRolesToken());
  // TLS and nothing else: the main connection's retry policy, user agent, gRPC-Web and
  // command-line headers belong to the control plane, not to the dashboard.
  grpchelper::DialOptions d;
  d.target = GrafanaAddress ? GrafanaAddress(host) : host + ":443";
  d.retryUnavailable = false;
  VEXA_TRY(auto conn, grpchelper::Dial(d));
  return std::make_pair(std::move(conn), std::move(token));
}

Result<std::vector<std::string>> Client::AdminGrafanaListKnownProjects() {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  VEXA_TRY(auto cc, authedContext());
  gs::ListAllKnownProjectsRequest req;
  req.set_auth_token(ct.second);
  VEXA_TRY(auto r, gs::GrafanaSyncClient(ct.first).ListAllKnownProjects(cc->ctx, req, cc->opts));
  std::vector<std::string> out;
  for (const auto& name : r.project_names()) out.push_back(names::Project(name).String());
  return out;
}

namespace dashboard_impl {
// Hands every progress message to `progress` until the stream ends; the end is success.
Result<void> Drain(api::StreamReader<gs::SyncProjectsProgress>& reader,
                   const std::function<void(const gs::SyncProjectsProgress&)>& progress) {
  for (;;) {
    auto msg = reader.Recv();
    if (!msg.ok()) {
      if (Is(msg.error(), api::kErrEndOfStream)) return Ok();
      return msg.error();
    }
    progress(*msg);
  }
}
}  // namespace dashboard_impl

Result<void> Client::AdminGrafanaSyncProjects(const std::vector<std::string>& projectNames,
                                              const std::function<void(const gs::SyncProjectsProgress&)>& progress) {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  // A synchronisation may run long: no time limit, only the caller's credentials.
  CallContext cc;
  VEXA_CHECK(addAuth(&cc));
  gs::SyncProjectsRequest req;
  req.set_auth_token(ct.second);
  for (const auto& name : projectNames) req.add_project_names(name);
  VEXA_TRY(auto reader, gs::GrafanaSyncClient(ct.first).SyncProjects(cc.ctx, req, cc.opts));
  return dashboard_impl::Drain(reader, progress);
}

Result<void> Client::AdminGrafanaSyncAllKnownProjects(
    const std::function<void(const gs::SyncProjectsProgress&)>& progress) {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  CallContext cc;
  VEXA_CHECK(addAuth(&cc));
  gs::SyncAllKnownProjectsRequest req;
  req.set_auth_token(ct.second);
  VEXA_TRY(auto reader, gs::GrafanaSyncClient(ct.first).SyncAllKnownProjects(cc.ctx, req, cc.opts));
  return dashboard_impl::Drain(reader, progress);
}

Result<void> Client::AdminGrafanaDeleteProject(const std::string& projectName) {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  VEXA_TRY(auto cc, authedContext());
  gs::DeleteProjectRequest req;
  req.set_auth_token(ct.second);
  req.set_project_name(projectName);
  VEXA_CHECK(gs::GrafanaSyncClient(ct.first).DeleteProject(cc->ctx, req, cc->opts));
  return Ok();
}

Result<void> Client::AdminGrafanaGrantAdmin() {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  VEXA_TRY(auto cc, authedContext());
  gs::GrantAdminRequest req;
  req.set_auth_token(ct.second);
  VEXA_CHECK(gs::GrafanaSyncClient(ct.first).GrantAdmin(cc->ctx, req, cc->opts));
  return Ok();
}

Result<gs::GrafanaProject> Client::AdminGrafanaGetProject(const std::string& projectName) {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  VEXA_TRY(auto cc, authedContext());
  gs::GetGrafanaProjectRequest req;
  req.set_auth_token(ct.second);
  req.set_project_name(projectName);
  return gs::GrafanaSyncClient(ct.first).GetGrafanaProject(cc->ctx, req, cc->opts);
}

Result<gs::GrafanaProject> Client::AdminGrafanaEnsureProjectAdmin(const std::string& projectName) {
  VEXA_TRY(auto ct, grafanaConnAndToken());
  VEXA_TRY(auto cc, authedContext());
  gs::EnsureProjectRoleRequest req;
  req.set_auth_token(ct.second);
  req.set_project_name(projectName);
  req.set_role(gs::GRAFANA_ORGANIZATION_ROLE_ADMIN);
  return gs::GrafanaSyncClient(ct.first).EnsureProjectRole(cc->ctx, req, cc->opts);
}

}  // namespace vexa::client
