// The workload-identity set-up texts of the three clouds.
#include "internal/projectscmd/workload_identity.h"

#include <map>
#include <string_view>

#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::projectscmd {

namespace workload_identity_detail {

constexpr std::string_view kAwsTemplate = R"(OIDC provider for region {{.VexaRegion}}: {{.Issuer}}

Create the OIDC provider in your AWS account:

aws iam create-open-id-connect-provider --url {{.Issuer}} \
  --thumbprint-list 9e99a48a9960b14926bb7f3b02e22da2b0ab7280 \
  --client-id-list sts.amazonaws.com \
  --tags Key=vexa-region,Value={{.VexaRegion}}

Trust policy for a role that one service assumes:

{
  "Version": "2012-10-17",
  "Statement": [
    {
      "Effect": "Allow",
      "Principal": {
        "Federated": "arn:aws:iam::{{.AwsAccountId}}:oidc-provider/{{.OidcProvider}}"
      },
      "Action": "sts:AssumeRoleWithWebIdentity",
      "Condition": {
        "StringEquals": {
          "{{.OidcProvider}}:aud": "sts.amazonaws.com",
          "{{.OidcProvider}}:sub": "system:serviceaccount:{{.ProjectId}}:plx-{{.ServiceName}}"
        }
      }
    }
  ]
}

Check the AWS account id and the service name; the service account name is the service name with the prefix plx-.

Trust policy for a role that all services of the project assume:

{
  "Version": "2012-10-17",
  "Statement": [
    {
      "Effect": "Allow",
      "Principal": {
        "Federated": "arn:aws:iam::{{.AwsAccountId}}:oidc-provider/{{.OidcProvider}}"
      },
      "Action": "sts:AssumeRoleWithWebIdentity",
      "Condition": {
        "StringEquals": {
          "{{.OidcProvider}}:aud": "sts.amazonaws.com"
        },
        "StringLike": {
          "{{.OidcProvider}}:sub": "system:serviceaccount:{{.ProjectId}}:plx-*"
        }
      }
    }
  ]
}

Attach the role to the service when you deploy it:

vexa service deploy {{.ServiceName}} ... --aws-workload-identity-role-arn arn:aws:iam::{{.AwsAccountId}}:role/<ROLE NAME>
)";

constexpr std::string_view kGcpTemplate = R"(Workload identity pool used by this region:

//iam.googleapis.com/projects/{{.ProjectNumber}}/locations/global/workloadIdentityPools/{{.WorkloadIdentityPool}}

Principal for one service:

principal://iam.googleapis.com/projects/{{.ProjectNumber}}/locations/global/workloadIdentityPools/{{.WorkloadIdentityPool}}/subject/ns/{{.ProjectId}}/sa/plx-{{.ServiceName}}

Check the service name; the service account name is the service name with the prefix plx-.

Principal set for all services of the project:

principalSet://iam.googleapis.com/projects/{{.ProjectNumber}}/locations/global/workloadIdentityPools/{{.WorkloadIdentityPool}}/namespace/{{.ProjectId}}

If you prefer to configure OIDC, the issuer is: {{.Issuer}}

Attach a Google service account to the service when you deploy it:

vexa service deploy {{.ServiceName}} ... --gcp-workload-identity-service-account <SERVICE ACCOUNT>@<GCP PROJECT ID>.iam.gserviceaccount.com
)";

constexpr std::string_view kAzureTemplate = R"(OIDC provider to configure: {{.Issuer}}

Parameters of the federated credential:

{
  "name": "vexa-service-federated-credential",
  "issuer": "{{.Issuer}}",
  "subject": "system:serviceaccount:{{.ProjectId}}:plx-{{.ServiceName}}",
  "description": "Vexa service federated credential",
  "audiences": [
    "api://AzureADTokenExchange"
  ]
}

Check the service name; the service account name is the service name with the prefix plx-.
)";

// Every "{{.Name}}" of the template replaced by its value; the templates hold nothing else.
std::string Fill(std::string_view tmpl, const std::map<std::string, std::string>& values) {
  std::string out;
  size_t pos = 0;
  while (pos < tmpl.size()) {
    size_t open = tmpl.find("{{.", pos);
    if (open == std::string_view::npos) break;
    size_t close = tmpl.find("}}", open);
    if (close == std::string_view::npos) break;
    out.append(tmpl.substr(pos, open - pos));
    std::string key(tmpl.substr(open + 3, close - open - 3));
    auto it = values.find(key);
    if (it != values.end()) out += it->second;
    pos = close + 2;
  }
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace workload_identity_detail

std::string OidcProvider(const std::string& issuer) {
  constexpr std::string_view kScheme = "https://";
  if (issuer.size() > kScheme.size() && issuer.starts_with(kScheme)) return issuer.substr(kScheme.size());
  return issuer;
}

std::string RenderWorkloadIdentity(const pelmo::projects::v1::WorkloadIdentity& identity,
                                   const WorkloadIdentityValues& v) {
  namespace d = workload_identity_detail;
  if (identity.has_aws()) {
    const std::string& issuer = identity.aws().oidc_issuer();
    return d::Fill(d::kAwsTemplate, {{"Issuer", issuer},
                                     {"OidcProvider", OidcProvider(issuer)},
                                     {"ProjectId", v.projectId},
                                     {"ServiceName", v.serviceName},
                                     {"AwsAccountId", v.awsAccountId},
                                     {"VexaRegion", v.region}});
  }
  if (identity.has_gcp()) {
    const auto& g = identity.gcp();
    return d::Fill(d::kGcpTemplate, {{"ProjectNumber", std::to_string(g.project_number())},
                                     {"WorkloadIdentityPool", g.workloadidentitypool()},
                                     {"Issuer", g.oidc_issuer()},
                                     {"ProjectId", v.projectId},
                                     {"ServiceName", v.serviceName}});
  }
  if (identity.has_azure()) {
    return d::Fill(d::kAzureTemplate, {{"Issuer", identity.azure().oidc_issuer()},
                                       {"ProjectId", v.projectId},
                                       {"ServiceName", v.serviceName}});
  }
  return "";
}

}  // namespace vexa::projectscmd
