// Text views of accounts, tokens, roles and the configuration, and the registration of every
// view this package owns.
#include <mutex>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/names/names.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/formatting.h"
#include "internal/printer/records.h"
#include "internal/printer/resources.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::printer {

namespace views_account_detail {

namespace auth = pelmo::auth::v1;
namespace projects = pelmo::projects::v1;
namespace users = pelmo::users::v1;

template <class M>
const M& As(const Output& v) {
  return static_cast<const M&>(v.message());
}

Result<void> ConfigValuesView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("KEY\tVALUE\t\n"));
  // Rows sorted by key, so that listings are stable between runs.
  for (const auto& [key, value] : v.record<ConfigValues>()->Values) {
    VEXA_CHECK(tw.Printf("%s\t%s\n", key, value));
  }
  return tw.Flush();
}

Result<void> ConfigContextsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("CONTEXT\t\n"));
  for (const auto& name : v.record<ConfigContexts>()->Contexts) VEXA_CHECK(tw.Printf("%s\t\n", name));
  return tw.Flush();
}

Result<void> CachedProjectView(const TextPrinter& tp, const Output& v) {
  const config::CachedProject& p = v.record<CachedProject>()->Entry;
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tNAME\tOWNER ID\tOWNER NAME\tOWNER TYPE\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", p.id, p.friendlyName, p.ownerId, p.ownerFriendlyName,
                       p.ownerType));
  return tw.Flush();
}

Result<void> CachedOrganizationView(const TextPrinter& tp, const Output& v) {
  const config::CachedOrganization& o = v.record<CachedOrganization>()->Entry;
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tID\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t\n", o.friendlyName, o.id));
  return tw.Flush();
}

Result<void> ProjectRolesView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\t\n"));
  for (const auto* m : v.messages()) {
    VEXA_CHECK(tw.Printf("%s\t\n", nameSegment(static_cast<const projects::Role*>(m)->name(), 3)));
  }
  return tw.Flush();
}

Result<void> ServiceTokensView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tDESCRIPTION\tSCOPES\tCREATED\t\n"));
  for (const auto* m : v.messages()) {
    const auto& t = *static_cast<const projects::ServiceToken*>(m);
    std::vector<std::string> scopes;
    for (int s : t.scopes()) {
      std::string name = auth::TokenScope_Name(static_cast<auth::TokenScope>(s));
      scopes.push_back(text::ToLower(name.empty() ? std::to_string(s) : name));
    }
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t\n", nameSegment(t.name(), 3), t.description(), scopes,
                         t.has_created_time() ? formatAge(&t.created_time()) : std::string()));
  }
  return tw.Flush();
}

Result<void> CurrentTokenView(const TextPrinter& tp, const Output& v) {
  const auto& t = As<auth::CurrentToken>(v);
  std::string type = auth::TokenType_Name(t.token_type());
  if (type.empty()) type = std::to_string(static_cast<int>(t.token_type()));
  std::vector<std::string> groups(t.groups().begin(), t.groups().end());
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tDESCRIPTION\tTYPE\tCREATED\tGROUPS\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", t.token_name(), t.description(), type,
                       t.has_created_time() ? formatAge(&t.created_time()) : std::string(),
                       text::Join(groups, ",")));
  return tw.Flush();
}

// The regions as the control plane lists them, shown when the organisations could not be read
// to name their owners.
Result<void> UserRegionsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("REGION\tORGANIZATION\tVEXA CONTAINER REGISTRY\n"));
  for (const auto* m : v.messages()) {
    const auto& r = static_cast<const users::Region&>(*m);
    std::string org = r.organization_name().empty() ? std::string("PUBLIC")
                                                    : names::Organization(r.organization_name()).ID();
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t\n", r.name(), org, r.container_registry()));
  }
  return tw.Flush();
}

// The audit header lines up with the audit lines of the log stream.
Result<void> TypeMarkerView(const TextPrinter& tp, const Output& v) {
  if (v.element_type() == "printer.AuditLogEvent") {
    tp.Printf("%-3s  %-19s  %-30s  %-36s\n", "SEQ", "TIMESTAMP", "TYPE", "REQUESTER");
  } else {
    tp.Printf("%s\n", v.element_type());
  }
  return Ok();
}

void RegisterAll() {
  registerTextView(std::string(ConfigValues::kTypeName), ConfigValuesView);
  registerTextView(std::string(ConfigContexts::kTypeName), ConfigContextsView);
  registerTextView(std::string(CurrentConfig::kTypeName), [](const TextPrinter& tp, const Output& v) {
    tp.Printf("%s\n", v.record<CurrentConfig>()->Name);
    return Ok();
  });
  registerTextView(std::string(CachedProject::kTypeName), CachedProjectView);
  registerTextView(std::string(CachedOrganization::kTypeName), CachedOrganizationView);
  registerTextView(MessageKey<users::CliLogin>(), [](const TextPrinter& tp, const Output& v) {
    tp.Printf("%s\n", As<users::CliLogin>(v).ui_redirect_url());
    return Ok();
  });
  registerTextView(MessageKey<users::UserTokenValue>(), [](const TextPrinter& tp, const Output& v) {
    tp.Printf("Token created: %s\n", As<users::UserTokenValue>(v).value());
    return Ok();
  });
  registerTextView(MessageKey<auth::AccessToken>(), [](const TextPrinter& tp, const Output& v) {
    tp.Printf("Token created: %s\n", As<auth::AccessToken>(v).token());
    return Ok();
  });
  registerTextView(MessageKey<projects::ServiceTokenValue>(), [](const TextPrinter& tp, const Output& v) {
    tp.Printf("Token created: %s\n", As<projects::ServiceTokenValue>(v).value());
    return Ok();
  });
  registerTextView(MessageListKey<projects::Role>(), ProjectRolesView);
  registerTextView(MessageListKey<projects::ServiceToken>(), ServiceTokensView);
  registerTextView(MessageListKey<users::Region>(), UserRegionsView);
  registerTextView(MessageKey<auth::CurrentToken>(), CurrentTokenView);
  registerTypeMarkerView(TypeMarkerView);
  RegisterAdminTables();
}

}  // namespace views_account_detail

void RegisterViews() {
  static std::once_flag once;
  std::call_once(once, views_account_detail::RegisterAll);
  RegisterResourcePrinters();
  RegisterBackofficeViews();
}

}  // namespace vexa::printer
