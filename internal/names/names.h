// Resource names of the control plane ("organizations/acme/roles/admin"): templates, typed
// names with accessors for their parts and builders for the names beneath them.
//
// A name that is empty or does not fit its template is never an error here: it becomes a
// placeholder beginning with "<" ("<empty organizationName>", "<invalid projectName: x>"),
// and every accessor hands such a placeholder on unchanged, so a bad name reaches the printer
// or the server showing what it is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::names {

// A path template such as "organizations/{organizationId}/roles/{role}". Built once at start;
// misuse by the program itself (bad template, unknown field, wrong pairs) ends the process.
class resourceName {
 public:
  static const resourceName* newResourceName(std::string typeName, std::string pattern);
  const resourceName* newChild(std::string typeName, std::string pattern) const;

  std::string normalize(std::string_view name) const;
  Result<void> validate(std::string_view name) const;
  std::string field(std::string_view name, std::string_view fieldName) const;
  std::string format(std::initializer_list<std::string_view> pairs) const;
  std::string format(const std::vector<std::string>& pairs) const;

  // The expression text as users see it in messages ("organizations/[^/]+/groups/[^/]+").
  const std::string& expression() const { return expr_; }
  const std::string& typeName() const { return typeName_; }
  bool matches(std::string_view name) const;
  // True when this template or an ancestor has `fieldName` as its typeName or a field.
  bool knows(std::string_view fieldName) const;

 private:
  struct Segment {
    bool placeholder = false;
    std::string text;  // literal text, or the field name
  };
  resourceName() = default;
  void build(std::string pattern);
  bool matchAt(std::string_view name, size_t pos) const;

  const resourceName* parent_ = nullptr;
  std::string typeName_;
  std::string pattern_;
  int parts_ = 0;
  int offset_ = 0;
  std::vector<Segment> own_;
  std::vector<Segment> all_;  // ancestors' segments then ours
  std::string expr_;
};

// A validated (template, field) pair whose Extract picks that field out of a name text.
class ResourceNameFieldExtractor {
 public:
  ResourceNameFieldExtractor(const resourceName* t, std::string fieldName)
      : template_(t), fieldName_(std::move(fieldName)) {}
  std::string Extract(std::string_view name) const { return template_->field(name, fieldName_); }

 private:
  const resourceName* template_;
  std::string fieldName_;
};
ResourceNameFieldExtractor Extractor(const resourceName* t, std::string_view fieldName);

// The templates, made once on first use.
const resourceName* OrganizationResourceName();
const resourceName* OrganizationRoleResourceName();
const resourceName* OrganizationInvitationResourceName();
const resourceName* OrganizationAuthDomainResourceName();
const resourceName* OrganizationIdentityProviderResourceName();
const resourceName* WorkloadIdentitySubjectResourceName();
const resourceName* WorkloadIdentityClaimResourceName();
const resourceName* GroupResourceName();
const resourceName* ProjectResourceName();
const resourceName* ProjectTokenResourceName();
const resourceName* ServiceResourceName();
const resourceName* ProjectRoleResourceName();
const resourceName* ProjectRoleBindingResourceName();
const resourceName* ProjectInvitationResourceName();
const resourceName* ProjectRealmResourceName();
const resourceName* DockerCredentialsResourceName();
const resourceName* ProjectHostResourceName();
const resourceName* RegionServiceResourceName();
const resourceName* RegionGroupServiceResourceName();
const resourceName* UserResourceName();
const resourceName* UserTokenResourceName();

// The text with URL path escapes decoded, or unchanged when it is not validly escaped.
std::string PathUnescapeOrSelf(std::string_view text);

// Base of the typed names: a string with String().
class NameBase {
 public:
  NameBase() = default;
  explicit NameBase(std::string s) : s_(std::move(s)) {}
  const std::string& String() const { return s_; }
  bool empty() const { return s_.empty(); }
  friend bool operator==(const NameBase& a, const NameBase& b) { return a.s_ == b.s_; }

 protected:
  std::string s_;
};

class OrganizationRoleName;
class OrganizationInvitationName;
class GroupName;
class OrganizationAuthDomainName;
class OrganizationIdentityProviderName;
class OrganizationRoleBindingName;
class WorkloadIdentitySubjectName;
class WorkloadIdentityClaimName;
class ProjectTokenName;
class ServiceName;
class ProjectRoleName;
class ProjectRoleBindingName;
class ProjectInvitationName;
class ProjectRealmName;
class DockerCredentialsName;
class ProjectHostName;
class UserTokenName;

class OrganizationName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  OrganizationRoleName Role(std::string_view role) const;
  OrganizationInvitationName Invitation(std::string_view invitationId) const;
  GroupName Group(std::string_view group) const;
  OrganizationAuthDomainName AuthDomain(std::string_view authDomainId) const;
  OrganizationIdentityProviderName IdentityProvider(std::string_view identityProviderId) const;
  OrganizationRoleBindingName RoleBinding(std::string_view id) const;
};

class OrganizationRoleBindingName : public NameBase {
 public:
  using NameBase::NameBase;
  std::vector<std::string> parts() const;
  std::string ID() const;
  std::string Role() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
};

class OrganizationRoleName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string Role() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
  OrganizationRoleBindingName Binding(std::string_view id) const;
};

class OrganizationInvitationName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
};

class OrganizationAuthDomainName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
};

class OrganizationIdentityProviderName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
  WorkloadIdentitySubjectName Subject(std::string_view subject) const;
  WorkloadIdentityClaimName Claim(std::string_view claimName, std::string_view claimValue) const;
};

class WorkloadIdentitySubjectName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string Subject() const;
  OrganizationIdentityProviderName IdentityProviderName() const;
  names::OrganizationName OrganizationName() const;
};

class WorkloadIdentityClaimName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ClaimName() const;
  std::string ClaimValue() const;
  OrganizationIdentityProviderName IdentityProviderName() const;
  names::OrganizationName OrganizationName() const;
};

class GroupName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string Group() const;
  names::OrganizationName OrganizationName() const;
  std::string OrganizationID() const;
};

class ProjectName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  ProjectTokenName Token(std::string_view tokenId) const;
  ServiceName Service(std::string_view service) const;
  ProjectRoleName Role(std::string_view role) const;
  ProjectInvitationName Invitation(std::string_view invitationId) const;
  ProjectRealmName Realm(std::string_view realm) const;
  DockerCredentialsName DockerCredentials(std::string_view id) const;
  ProjectHostName HostName(std::string_view hostname) const;
};

#define VEXA_NAMES_PROJECT_CHILD(Type)        \
  class Type : public NameBase {              \
   public:                                    \
    using NameBase::NameBase;                 \
    names::ProjectName ProjectName() const;   \
    std::string ProjectID() const;

VEXA_NAMES_PROJECT_CHILD(ProjectTokenName)
  std::string TokenID() const;
};
VEXA_NAMES_PROJECT_CHILD(ServiceName)
  std::string Service() const;
};
VEXA_NAMES_PROJECT_CHILD(ProjectRoleName)
  std::string Role() const;
  ProjectRoleBindingName Binding(std::string_view bindingId) const;
};
VEXA_NAMES_PROJECT_CHILD(ProjectRoleBindingName)
  std::string ID() const;
  std::string Role() const;
};
VEXA_NAMES_PROJECT_CHILD(ProjectInvitationName)
  std::string ID() const;
};
VEXA_NAMES_PROJECT_CHILD(ProjectRealmName)
  std::string Realm() const;
};
VEXA_NAMES_PROJECT_CHILD(DockerCredentialsName)
  std::string ID() const;
};
VEXA_NAMES_PROJECT_CHILD(ProjectHostName)
  std::string Hostname() const;
};
#undef VEXA_NAMES_PROJECT_CHILD

class UserName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string ID() const;
  UserTokenName Token(std::string_view tokenType, std::string_view tokenId) const;
};

class UserTokenName : public NameBase {
 public:
  using NameBase::NameBase;
  std::string TokenType() const;
  std::string TokenID() const;
  names::UserName UserName() const;
  std::string UserID() const;
};

// Normalizers: the name itself when it fits, else a placeholder.
OrganizationName Organization(std::string_view name);
OrganizationRoleName OrganizationRole(std::string_view name);
OrganizationAuthDomainName OrganizationAuthDomain(std::string_view name);
OrganizationIdentityProviderName OrganizationIdentityProvider(std::string_view name);
GroupName Group(std::string_view name);
ProjectName Project(std::string_view name);
ProjectRoleBindingName ProjectRoleBinding(std::string_view name);
ProjectRealmName ProjectRealm(std::string_view name);
UserName User(std::string_view name);
OrganizationRoleBindingName OrganizationRoleBinding(std::string_view name);

OrganizationName OrganizationFromID(std::string_view id);
ProjectName ProjectFromID(std::string_view id);
UserName UserFromID(std::string_view id);
GroupName OrganizationGroupName(std::string_view text);
std::string RegionService(std::string_view region, std::string_view projectId, std::string_view service);
std::string RegionGroupService(std::string_view regionGroup, std::string_view projectId,
                               std::string_view service);

bool isOrganizationRoleBindingName(std::string_view text);
// The role text shown for an organization role binding.
std::string OrganizationRoleBindingRole(std::string_view roleName, std::string_view bindingName);

}  // namespace vexa::names
