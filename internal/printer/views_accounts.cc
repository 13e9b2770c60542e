// Text views of a project's access: its role bindings and its pending invitations.
#include "internal/base/format.h"
#include "internal/printer/formatting.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::printer {

namespace views_accounts_detail {

namespace projects = pelmo::projects::v1;

// The binding's MFA flag is what the table shows; older services send nothing else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool ProjectBindingMfaEnabled(const projects::RoleBinding& b) { return b.mfa_enabled(); }
#pragma GCC diagnostic pop

Result<void> ProjectRoleBindingsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ROLE BINDING ID\tROLE\tPRINCIPAL\tMFA\t\n"));
  for (const auto* m : v.messages()) {
    const auto& b = *static_cast<const projects::RoleBinding*>(m);
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%t\t\n", nameSegment(b.name(), 5), nameSegment(b.name(), 3),
                         formatRoleBindingPrincipal(b.principal(), b.principal_friendly_name(), b.user_full_name(),
                                                    b.user_email()),
                         ProjectBindingMfaEnabled(b)));
  }
  return tw.Flush();
}

Result<void> ProjectInvitationsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("EMAIL\tROLE\t\n"));
  for (const auto* m : v.messages()) {
    const auto& i = *static_cast<const projects::Invitation*>(m);
    VEXA_CHECK(tw.Printf("%s\t%s\t\n", i.email(), i.role_id()));
  }
  return tw.Flush();
}

}  // namespace views_accounts_detail

void RegisterProjectAccessViews() {
  namespace d = views_accounts_detail;
  registerTextView(MessageListKey<d::projects::RoleBinding>(), d::ProjectRoleBindingsView);
  registerTextView(MessageListKey<d::projects::Invitation>(), d::ProjectInvitationsView);
}

}  // namespace vexa::printer
