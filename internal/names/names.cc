// Resource-name templates and the typed names built on them.
#include "internal/names/names.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "internal/base/format.h"
#include "internal/base/urlx.h"

namespace vexa::names {
namespace names_detail {

[[noreturn]] void Abort(const std::string& message) {
  // Only the program's own fixed templates and calls reach this: a programming error.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

std::vector<std::string> SplitSlash(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find('/', start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string JoinSlash(const std::vector<std::string>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n && i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Quotes regular-expression metacharacters the way the expression text shows them.
std::string QuoteMeta(std::string_view s) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  std::string out;
  for (char c : s) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace names_detail

using names_detail::Abort;
using names_detail::JoinSlash;
using names_detail::SplitSlash;

const resourceName* resourceName::newResourceName(std::string typeName, std::string pattern) {
  auto* t = new resourceName();  // templates live for the whole process
  t->typeName_ = std::move(typeName);
  t->build(std::move(pattern));
  return t;
}

const resourceName* resourceName::newChild(std::string typeName, std::string pattern) const {
  auto* t = new resourceName();
  t->typeName_ = std::move(typeName);
  t->parent_ = this;
  t->offset_ = offset_ + parts_;
  t->all_ = all_;
  t->build(std::move(pattern));
  t->expr_ = expr_ + "/" + t->expr_;
  return t;
}

void resourceName::build(std::string pattern) {
  pattern_ = std::move(pattern);
  std::vector<std::string> segs = SplitSlash(pattern_);
  std::string expr;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& s = segs[i];
    if (s.empty()) Abort(Sprintf("Empty part at index %d: %s", i, pattern_));
    Segment seg;
    if (s[0] == '{') {
      if (s.back() != '}') Abort(Sprintf("Bad dynamic field part at index %d: %s", i, pattern_));
      seg.placeholder = true;
      seg.text = s.substr(1, s.size() - 2);
    } else {
      if (s.find('%') != std::string::npos) {
        Abort(Sprintf("Illegal %% in part at index %d: %s", i, pattern_));
      }
      seg.text = s;
    }
    if (i > 0) expr += '/';
    expr += seg.placeholder ? "[^/]+" : names_detail::QuoteMeta(seg.text);
    own_.push_back(seg);
    all_.push_back(seg);
  }
  parts_ = static_cast<int>(segs.size());
  expr_ = expr;
}

// The expression is unanchored: a name fits when the whole template matches anywhere in it.
// Placeholders never cross a slash, so matching from a start position needs no backtracking.
bool resourceName::matchAt(std::string_view name, size_t pos) const {
  for (size_t i = 0; i < all_.size(); ++i) {
    if (i > 0) {
      if (pos >= name.size() || name[pos] != '/') return false;
      ++pos;
    }
    const Segment& seg = all_[i];
    if (seg.placeholder) {
      size_t end = pos;
      while (end < name.size() && name[end] != '/') ++end;
      if (end == pos) return false;
      pos = end;
    } else {
      if (name.substr(pos, seg.text.size()) != seg.text) return false;
      pos += seg.text.size();
    }
  }
  return true;
}

bool resourceName::matches(std::string_view name) const {
  for (size_t pos = 0; pos <= name.size(); ++pos) {
    if (matchAt(name, pos)) return true;
  }
  return false;
}

std::string resourceName::normalize(std::string_view name) const {
  if (name.empty()) return Sprintf("<empty %s>", typeName_);
  if (name[0] == '<') return std::string(name);
  if (matches(name)) return std::string(name);
  return Sprintf("<invalid %s: %s>", typeName_, name);
}

Result<void> resourceName::validate(std::string_view name) const {
  if (matches(name)) return Ok();
  return Errorf("%s resource name should have format %s, but was [%s]", typeName_, expr_, name);
}

bool resourceName::knows(std::string_view fieldName) const {
  for (const resourceName* t = this; t != nullptr; t = t->parent_) {
    if (t->typeName_ == fieldName) return true;
    for (const auto& s : t->own_) {
      if (s.placeholder && s.text == fieldName) return true;
    }
  }
  return false;
}

std::string resourceName::field(std::string_view name, std::string_view fieldName) const {
  if (!name.empty() && name[0] == '<') return std::string(name);
  std::vector<std::string> segs = SplitSlash(name);
  if (static_cast<int>(segs.size()) != parts_ + offset_) {
    return Sprintf("<invalid %s: %s>", typeName_, name);
  }
  size_t count = segs.size();
  for (const resourceName* t = this; t != nullptr; t = t->parent_) {
    if (t->typeName_ == fieldName) return JoinSlash(segs, count);
    for (size_t i = 0; i < t->own_.size(); ++i) {
      if (t->own_[i].placeholder && t->own_[i].text == fieldName) {
        return segs[i + static_cast<size_t>(t->offset_)];
      }
    }
    if (t->parent_ != nullptr) count = static_cast<size_t>(t->parent_->parts_ + t->parent_->offset_);
  }
  Abort(Sprintf("Unknown field name: %s", fieldName));
}

std::string resourceName::format(std::initializer_list<std::string_view> pairs) const {
  std::vector<std::string> v(pairs.begin(), pairs.end());
  return format(v);
}

std::string resourceName::format(const std::vector<std::string>& pairs) const {
  if (pairs.size() % 2 != 0) Abort("Format must be called with field name value pairs");
  std::vector<std::string> placeholders;
  for (const auto& s : own_) {
    if (s.placeholder) placeholders.push_back(s.text);
  }
  std::vector<std::string> values(placeholders.size());
  std::vector<bool> filled(placeholders.size(), false);
  std::vector<std::string> kept;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const std::string& key = pairs[i];
    if (key == typeName_) {
      if (pairs.size() == 2) return pairs[i + 1];
      std::string others;
      for (size_t j = 0; j < pairs.size(); j += 2) {
        if (j == i) continue;
        if (!others.empty()) others += ", ";
        others += pairs[j];
      }
      Abort(Sprintf("Unnecessary args: %s", others));
    }
    bool placed = false;
    for (size_t p = 0; p < placeholders.size(); ++p) {
      if (placeholders[p] == key) {
        values[p] = pairs[i + 1];
        filled[p] = true;
        placed = true;
        break;
      }
    }
    if (!placed) {
      kept.push_back(key);
      kept.push_back(pairs[i + 1]);
    }
  }
  std::string missing;
  for (size_t p = 0; p < placeholders.size(); ++p) {
    if (!filled[p]) {
      if (!missing.empty()) missing += ", ";
      missing += placeholders[p];
    }
  }
  if (!missing.empty()) Abort(Sprintf("Missing arguments: %s", missing));

  std::string own;
  size_t next = 0;
  for (size_t i = 0; i < own_.size(); ++i) {
    if (i > 0) own += '/';
    own += own_[i].placeholder ? values[next++] : own_[i].text;
  }
  if (parent_ != nullptr) return parent_->format(kept) + "/" + own;
  if (!kept.empty()) {
    std::string left;
    for (const auto& k : kept) {
      if (!left.empty()) left += ", ";
      left += k;
    }
    Abort(Sprintf("Unknown arguments: %s", left));
  }
  return own;
}

ResourceNameFieldExtractor Extractor(const resourceName* t, std::string_view fieldName) {
  if (!t->knows(fieldName)) {
    Abort(Sprintf("unknown field name in resource type %s: %s", t->typeName(), fieldName));
  }
  return ResourceNameFieldExtractor(t, std::string(fieldName));
}

namespace names_detail {

struct Templates {
  const resourceName* organization;
  const resourceName* organizationRole;
  const resourceName* organizationInvitation;
  const resourceName* organizationAuthDomain;
  const resourceName* organizationIdentityProvider;
  const resourceName* workloadIdentitySubject;
  const resourceName* workloadIdentityClaim;
  const resourceName* group;
  const resourceName* project;
  const resourceName* projectToken;
  const resourceName* service;
  const resourceName* projectRole;
  const resourceName* projectRoleBinding;
  const resourceName* projectInvitation;
  const resourceName* projectRealm;
  const resourceName* dockerCredentials;
  const resourceName* projectHost;
  const resourceName* regionService;
  const resourceName* regionGroupService;
  const resourceName* user;
  const resourceName* userToken;
};

// Made on first use rather than at static initialisation, so that a command that never
// touches names pays nothing at start-up.
const Templates& T() {
  static const Templates t = [] {
    Templates r{};
    r.organization = resourceName::newResourceName("organizationName", "organizations/{organizationId}");
    r.organizationRole = r.organization->newChild("organizationRole", "roles/{role}");
    r.organizationInvitation = r.organization->newChild("invitationName", "invitations/{invitationId}");
    r.organizationAuthDomain = r.organization->newChild("authDomainName", "domains/{authDomainId}");
    r.organizationIdentityProvider =
        r.organization->newChild("identityProviderName", "identityproviders/{identityProviderId}");
    r.workloadIdentitySubject =
        r.organizationIdentityProvider->newChild("workloadIdentitySubjectName", "subject/{subject}");
    r.workloadIdentityClaim = r.organizationIdentityProvider->newChild(
        "workloadIdentityClaimName", "claims/{claimName}/{claimValue}");
    r.group = r.organization->newChild("groupName", "groups/{group}");
    r.project = resourceName::newResourceName("projectName", "projects/{projectId}");
    r.projectToken = r.project->newChild("projectToken", "tokens/{tokenId}");
    r.service = r.project->newChild("serviceName", "services/{service}");
    r.projectRole = r.project->newChild("projectRole", "roles/{role}");
    r.projectRoleBinding = r.projectRole->newChild("projectRoleBinding", "bindings/{bindingId}");
    r.projectInvitation = r.project->newChild("invitationName", "invitations/{invitationId}");
    r.projectRealm = r.project->newChild("realmName", "regions/{realm}");
    r.dockerCredentials =
        r.project->newChild("dockerCredentialsName", "dockercredentials/{dockerCredentialsId}");
    r.projectHost = r.project->newChild("projectHostName", "hostnames/{hostname}");
    r.regionService = resourceName::newResourceName(
        "regionServiceName", "regions/{region}/projects/{projectId}/services/{service}");
    r.regionGroupService = resourceName::newResourceName(
        "regionGroupServiceName", "regiongroups/{regionGroup}/projects/{projectId}/services/{service}");
    r.user = resourceName::newResourceName("userName", "users/{userId}");
    r.userToken = r.user->newChild("userToken", "tokens/{tokenType}/{tokenId}");
    return r;
  }();
  return t;
}

// Organization role bindings come in two anchored forms:
//   organizations/O/rolebindings/B and the legacy organizations/O/roles/R/bindings/B.
bool MatchesRoleBinding(std::string_view text) {
  std::vector<std::string> s = SplitSlash(text);
  for (const auto& part : s) {
    if (part.empty()) return false;
  }
  if (s.size() == 4) return s[0] == "organizations" && s[2] == "rolebindings";
  if (s.size() == 6) return s[0] == "organizations" && s[2] == "roles" && s[4] == "bindings";
  return false;
}

}  // namespace names_detail

using names_detail::T;

const resourceName* OrganizationResourceName() { return T().organization; }
const resourceName* OrganizationRoleResourceName() { return T().organizationRole; }
const resourceName* OrganizationInvitationResourceName() { return T().organizationInvitation; }
const resourceName* OrganizationAuthDomainResourceName() { return T().organizationAuthDomain; }
const resourceName* OrganizationIdentityProviderResourceName() { return T().organizationIdentityProvider; }
const resourceName* WorkloadIdentitySubjectResourceName() { return T().workloadIdentitySubject; }
const resourceName* WorkloadIdentityClaimResourceName() { return T().workloadIdentityClaim; }
const resourceName* GroupResourceName() { return T().group; }
const resourceName* ProjectResourceName() { return T().project; }
const resourceName* ProjectTokenResourceName() { return T().projectToken; }
const resourceName* ServiceResourceName() { return T().service; }
const resourceName* ProjectRoleResourceName() { return T().projectRole; }
const resourceName* ProjectRoleBindingResourceName() { return T().projectRoleBinding; }
const resourceName* ProjectInvitationResourceName() { return T().projectInvitation; }
const resourceName* ProjectRealmResourceName() { return T().projectRealm; }
const resourceName* DockerCredentialsResourceName() { return T().dockerCredentials; }
const resourceName* ProjectHostResourceName() { return T().projectHost; }
const resourceName* RegionServiceResourceName() { return T().regionService; }
const resourceName* RegionGroupServiceResourceName() { return T().regionGroupService; }
const resourceName* UserResourceName() { return T().user; }
const resourceName* UserTokenResourceName() { return T().userToken; }

std::string PathUnescapeOrSelf(std::string_view text) {
  auto unescaped = url::PathUnescape(text);
  return unescaped.ok() ? *unescaped : std::string(text);
}

// ---- typed names ----

std::string OrganizationName::ID() const { return T().organization->field(s_, "organizationId"); }
OrganizationRoleName OrganizationName::Role(std::string_view role) const {
  return OrganizationRoleName(T().organizationRole->format({"organizationName", s_, "role", role}));
}
OrganizationInvitationName OrganizationName::Invitation(std::string_view id) const {
  return OrganizationInvitationName(
      T().organizationInvitation->format({"organizationName", s_, "invitationId", id}));
}
GroupName OrganizationName::Group(std::string_view group) const {
  return GroupName(T().group->format({"organizationName", s_, "group", url::PathEscape(group)}));
}
OrganizationAuthDomainName OrganizationName::AuthDomain(std::string_view id) const {
  return OrganizationAuthDomainName(T().organizationAuthDomain->normalize(
      T().organizationAuthDomain->format({"organizationName", s_, "authDomainId", id})));
}
OrganizationIdentityProviderName OrganizationName::IdentityProvider(std::string_view id) const {
  return OrganizationIdentityProviderName(T().organizationIdentityProvider->normalize(
      T().organizationIdentityProvider->format({"organizationName", s_, "identityProviderId", id})));
}
OrganizationRoleBindingName OrganizationName::RoleBinding(std::string_view id) const {
  return OrganizationRoleBindingName(s_ + "/rolebindings/" + std::string(id));
}

std::vector<std::string> OrganizationRoleBindingName::parts() const {
  if (!names_detail::MatchesRoleBinding(s_)) return {};
  return SplitSlash(s_);
}
std::string OrganizationRoleBindingName::ID() const {
  auto p = parts();
  return p.empty() ? s_ : p.back();
}
std::string OrganizationRoleBindingName::Role() const {
  auto p = parts();
  return p.size() == 6 ? p[3] : std::string();
}
names::OrganizationName OrganizationRoleBindingName::OrganizationName() const {
  auto p = parts();
  return names::OrganizationName(p.empty() ? s_ : p[0] + "/" + p[1]);
}
std::string OrganizationRoleBindingName::OrganizationID() const {
  auto p = parts();
  return p.empty() ? s_ : p[1];
}

std::string OrganizationRoleName::Role() const { return T().organizationRole->field(s_, "role"); }
names::OrganizationName OrganizationRoleName::OrganizationName() const {
  return names::OrganizationName(T().organizationRole->field(s_, "organizationName"));
}
std::string OrganizationRoleName::OrganizationID() const {
  return T().organizationRole->field(s_, "organizationId");
}
OrganizationRoleBindingName OrganizationRoleName::Binding(std::string_view id) const {
  return OrganizationRoleBindingName(s_ + "/bindings/" + std::string(id));
}

#define VEXA_NAMES_ORG_CHILD(Type, tmpl, idField)                                        \
  std::string Type::ID() const { return T().tmpl->field(s_, idField); }                   \
  names::OrganizationName Type::OrganizationName() const {                                \
    return names::OrganizationName(T().tmpl->field(s_, "organizationName"));              \
  }                                                                                       \
  std::string Type::OrganizationID() const { return T().tmpl->field(s_, "organizationId"); }

VEXA_NAMES_ORG_CHILD(OrganizationInvitationName, organizationInvitation, "invitationId")
VEXA_NAMES_ORG_CHILD(OrganizationAuthDomainName, organizationAuthDomain, "authDomainId")
VEXA_NAMES_ORG_CHILD(OrganizationIdentityProviderName, organizationIdentityProvider, "identityProviderId")
#undef VEXA_NAMES_ORG_CHILD

WorkloadIdentitySubjectName OrganizationIdentityProviderName::Subject(std::string_view subject) const {
  return WorkloadIdentitySubjectName(T().workloadIdentitySubject->format(
      {"identityProviderName", s_, "subject", url::PathEscape(subject)}));
}
WorkloadIdentityClaimName OrganizationIdentityProviderName::Claim(std::string_view claimName,
                                                                  std::string_view claimValue) const {
  return WorkloadIdentityClaimName(T().workloadIdentityClaim->format(
      {"identityProviderName", s_, "claimName", url::PathEscape(claimName), "claimValue",
       url::PathEscape(claimValue)}));
}

std::string WorkloadIdentitySubjectName::Subject() const {
  return PathUnescapeOrSelf(T().workloadIdentitySubject->field(s_, "subject"));
}
OrganizationIdentityProviderName WorkloadIdentitySubjectName::IdentityProviderName() const {
  return OrganizationIdentityProviderName(T().workloadIdentitySubject->field(s_, "identityProviderName"));
}
names::OrganizationName WorkloadIdentitySubjectName::OrganizationName() const {
  return names::OrganizationName(T().workloadIdentitySubject->field(s_, "organizationName"));
}

std::string WorkloadIdentityClaimName::ClaimName() const {
  return PathUnescapeOrSelf(T().workloadIdentityClaim->field(s_, "claimName"));
}
std::string WorkloadIdentityClaimName::ClaimValue() const {
  return PathUnescapeOrSelf(T().workloadIdentityClaim->field(s_, "claimValue"));
}
OrganizationIdentityProviderName WorkloadIdentityClaimName::IdentityProviderName() const {
  return OrganizationIdentityProviderName(T().workloadIdentityClaim->field(s_, "identityProviderName"));
}
names::OrganizationName WorkloadIdentityClaimName::OrganizationName() const {
  return names::OrganizationName(T().workloadIdentityClaim->field(s_, "organizationName"));
}

std::string GroupName::Group() const { return PathUnescapeOrSelf(T().group->field(s_, "group")); }
names::OrganizationName GroupName::OrganizationName() const {
  return names::OrganizationName(T().group->field(s_, "organizationName"));
}
std::string GroupName::OrganizationID() const { return T().group->field(s_, "organizationId"); }

std::string ProjectName::ID() const { return T().project->field(s_, "projectId"); }
ProjectTokenName ProjectName::Token(std::string_view id) const {
  return ProjectTokenName(T().projectToken->format({"projectName", s_, "tokenId", id}));
}
ServiceName ProjectName::Service(std::string_view service) const {
  return ServiceName(T().service->format({"projectName", s_, "service", service}));
}
ProjectRoleName ProjectName::Role(std::string_view role) const {
  return ProjectRoleName(T().projectRole->format({"projectName", s_, "role", role}));
}
ProjectInvitationName ProjectName::Invitation(std::string_view id) const {
  return ProjectInvitationName(T().projectInvitation->format({"projectName", s_, "invitationId", id}));
}
ProjectRealmName ProjectName::Realm(std::string_view realm) const {
  return ProjectRealmName(T().projectRealm->format({"projectName", s_, "realm", realm}));
}
DockerCredentialsName ProjectName::DockerCredentials(std::string_view id) const {
  return DockerCredentialsName(
      T().dockerCredentials->format({"projectName", s_, "dockerCredentialsId", id}));
}
ProjectHostName ProjectName::HostName(std::string_view hostname) const {
  return ProjectHostName(T().projectHost->format({"projectName", s_, "hostname", hostname}));
}

#define VEXA_NAMES_PROJECT_PARENT(Type, tmpl)                                              \
  names::ProjectName Type::ProjectName() const {                                           \
    return names::ProjectName(T().tmpl->field(s_, "projectName"));                         \
  }                                                                                        \
  std::string Type::ProjectID() const { return T().tmpl->field(s_, "projectId"); }

VEXA_NAMES_PROJECT_PARENT(ProjectTokenName, projectToken)
VEXA_NAMES_PROJECT_PARENT(ServiceName, service)
VEXA_NAMES_PROJECT_PARENT(ProjectRoleName, projectRole)
VEXA_NAMES_PROJECT_PARENT(ProjectRoleBindingName, projectRoleBinding)
VEXA_NAMES_PROJECT_PARENT(ProjectInvitationName, projectInvitation)
VEXA_NAMES_PROJECT_PARENT(ProjectRealmName, projectRealm)
VEXA_NAMES_PROJECT_PARENT(DockerCredentialsName, dockerCredentials)
VEXA_NAMES_PROJECT_PARENT(ProjectHostName, projectHost)
#undef VEXA_NAMES_PROJECT_PARENT

std::string ProjectTokenName::TokenID() const { return T().projectToken->field(s_, "tokenId"); }
std::string ServiceName::Service() const { return T().service->field(s_, "service"); }
std::string ProjectRoleName::Role() const { return T().projectRole->field(s_, "role"); }
ProjectRoleBindingName ProjectRoleName::Binding(std::string_view id) const {
  return ProjectRoleBindingName(T().projectRoleBinding->format({"projectRole", s_, "bindingId", id}));
}
std::string ProjectRoleBindingName::ID() const { return T().projectRoleBinding->field(s_, "bindingId"); }
std::string ProjectRoleBindingName::Role() const { return T().projectRoleBinding->field(s_, "role"); }
std::string ProjectInvitationName::ID() const { return T().projectInvitation->field(s_, "invitationId"); }
std::string ProjectRealmName::Realm() const { return T().projectRealm->field(s_, "realm"); }
std::string DockerCredentialsName::ID() const {
  return T().dockerCredentials->field(s_, "dockerCredentialsId");
}
std::string ProjectHostName::Hostname() const { return T().projectHost->field(s_, "hostname"); }

std::string UserName::ID() const { return T().user->field(s_, "userId"); }
UserTokenName UserName::Token(std::string_view tokenType, std::string_view tokenId) const {
  return UserTokenName(
      T().userToken->format({"userName", s_, "tokenType", tokenType, "tokenId", tokenId}));
}
std::string UserTokenName::TokenType() const { return T().userToken->field(s_, "tokenType"); }
std::string UserTokenName::TokenID() const { return T().userToken->field(s_, "tokenId"); }
names::UserName UserTokenName::UserName() const {
  return names::UserName(T().userToken->field(s_, "userName"));
}
std::string UserTokenName::UserID() const { return T().userToken->field(s_, "userId"); }

OrganizationName Organization(std::string_view n) { return OrganizationName(T().organization->normalize(n)); }
OrganizationRoleName OrganizationRole(std::string_view n) {
  return OrganizationRoleName(T().organizationRole->normalize(n));
}
OrganizationAuthDomainName OrganizationAuthDomain(std::string_view n) {
  return OrganizationAuthDomainName(T().organizationAuthDomain->normalize(n));
}
OrganizationIdentityProviderName OrganizationIdentityProvider(std::string_view n) {
  return OrganizationIdentityProviderName(T().organizationIdentityProvider->normalize(n));
}
GroupName Group(std::string_view n) { return GroupName(T().group->normalize(n)); }
ProjectName Project(std::string_view n) { return ProjectName(T().project->normalize(n)); }
ProjectRoleBindingName ProjectRoleBinding(std::string_view n) {
  return ProjectRoleBindingName(T().projectRoleBinding->normalize(n));
}
ProjectRealmName ProjectRealm(std::string_view n) { return ProjectRealmName(T().projectRealm->normalize(n)); }
UserName User(std::string_view n) { return UserName(T().user->normalize(n)); }

OrganizationRoleBindingName OrganizationRoleBinding(std::string_view n) {
  if (n.empty()) return OrganizationRoleBindingName("<empty organizationRoleBinding>");
  if (n[0] == '<' || names_detail::MatchesRoleBinding(n)) return OrganizationRoleBindingName(std::string(n));
  return OrganizationRoleBindingName(Sprintf("<invalid organizationRoleBinding: %s>", n));
}

OrganizationName OrganizationFromID(std::string_view id) {
  if (id.empty()) return OrganizationName();
  return OrganizationName(T().organization->format({"organizationId", id}));
}
ProjectName ProjectFromID(std::string_view id) {
  if (id.empty()) return ProjectName();
  return ProjectName(T().project->format({"projectId", id}));
}
UserName UserFromID(std::string_view id) {
  if (id.empty()) return UserName();
  return UserName(T().user->format({"userId", id}));
}
GroupName OrganizationGroupName(std::string_view text) {
  if (!T().group->validate(text).ok()) return GroupName();
  return GroupName(std::string(text));
}
std::string RegionService(std::string_view region, std::string_view projectId, std::string_view service) {
  return T().regionService->format({"region", region, "projectId", projectId, "service", service});
}
std::string RegionGroupService(std::string_view regionGroup, std::string_view projectId,
                               std::string_view service) {
  return T().regionGroupService->format(
      {"regionGroup", regionGroup, "projectId", projectId, "service", service});
}

bool isOrganizationRoleBindingName(std::string_view text) { return names_detail::MatchesRoleBinding(text); }

std::string OrganizationRoleBindingRole(std::string_view roleName, std::string_view bindingName) {
  static constexpr std::string_view kBuiltIn = "roles/organization/";
  if (roleName.substr(0, kBuiltIn.size()) == kBuiltIn) return std::string(roleName.substr(kBuiltIn.size()));
  if (!roleName.empty()) return OrganizationRole(roleName).Role() + " (custom)";
  return OrganizationRoleBinding(bindingName).Role();
}

}  // namespace vexa::names
