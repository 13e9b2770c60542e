// The current-user and current-project records: JSON, template values and text views.
#include "internal/authcmd/records.h"

#include <mutex>

#include "api/json_forms.h"
#include "api/template_value.h"
#include "internal/authcmd/auth_commands.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"

namespace vexa::authcmd {

namespace records_detail {

void WriteMessage(json::Writer& w, const google::protobuf::Message& m) {
  auto j = api::ProtoJson(m, api::JsonLayout::kCompact);
  if (j.ok()) {
    w.Raw(*j);
  } else {
    w.SetError(j.error());
  }
}

std::string Segment(std::string_view name, size_t k) {
  std::vector<std::string> parts = text::Split(name, "/");
  return k < parts.size() ? parts[k] : "";
}

Result<void> CurrentUserView(const printer::TextPrinter& tp, const printer::Output& v) {
  const auto* r = v.record<CurrentUser>();
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tUSERNAME\tNAME\tEMAIL\tVERIFIED\tTOKEN CREATED\tGROUPS\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%t\t%s\t%s\t\n", Segment(r->User.name(), 1), r->User.friendly_name(),
                       r->User.fullname(), r->User.email(), r->User.email_verified(),
                       r->Token.has_created_time() ? printer::formatAge(&r->Token.created_time()) : std::string(),
                       text::Join(r->Groups, ", ")));
  return tw.Flush();
}

Result<void> CurrentProjectView(const printer::TextPrinter& tp, const printer::Output& v) {
  const auto* r = v.record<CurrentProject>();
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tPROJECT NAME\tTOKEN ID\tTOKEN DESCRIPTION\tTOKEN CREATED\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", Segment(r->Project.name(), 1), r->Project.friendly_name(),
                       Segment(r->Token.token_name(), 3), r->Token.description(),
                       r->Token.has_created_time() ? printer::formatAge(&r->Token.created_time()) : std::string()));
  return tw.Flush();
}

// The user token table: ID, DESCRIPTION, TYPE, AGE, SCOPES.
Result<void> UserTokensView(const printer::TextPrinter& tp, const printer::Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tDESCRIPTION\tTYPE\tAGE\tSCOPES\t\n"));
  for (const auto* m : v.messages()) {
    const auto& t = *static_cast<const pelmo::users::v1::UserToken*>(m);
    std::string type = pelmo::users::v1::UserTokenType_Name(t.token_type());
    std::vector<std::string> scopes;
    for (int s : t.scopes()) {
      std::string name = pelmo::auth::v1::TokenScope_Name(static_cast<pelmo::auth::v1::TokenScope>(s));
      scopes.push_back(name.empty() ? std::to_string(s) : name);
    }
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", Segment(t.name(), 4), t.description(), type,
                         t.has_created_time() ? printer::formatAge(&t.created_time()) : std::string(),
                         text::Join(scopes, ",")));
  }
  return tw.Flush();
}

}  // namespace records_detail

void CurrentUser::WriteJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("user");
  records_detail::WriteMessage(w, User);
  w.Key("token");
  records_detail::WriteMessage(w, Token);
  if (!Groups.empty()) {
    w.Key("groups").BeginArray();
    for (const auto& g : Groups) w.String(g);
    w.EndArray();
  }
  w.EndObject();
}

tmpl::Value CurrentUser::TemplateValue() const {
  std::vector<tmpl::Value> groups;
  for (const auto& g : Groups) groups.push_back(tmpl::Value::String(g));
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"User", api::MessageValue(User)},
                                                          {"Token", api::MessageValue(Token)},
                                                          {"Groups", tmpl::Value::MakeList(std::move(groups))}});
}

void CurrentProject::WriteJson(json::Writer& w) const {
  w.BeginObject();
  w.Key("project");
  records_detail::WriteMessage(w, Project);
  w.Key("token");
  records_detail::WriteMessage(w, Token);
  w.EndObject();
}

tmpl::Value CurrentProject::TemplateValue() const {
  return tmpl::Value::MakeRecord(std::string(kTypeName), {{"Project", api::MessageValue(Project)},
                                                          {"Token", api::MessageValue(Token)}});
}

void RegisterViews() {
  static std::once_flag once;
  std::call_once(once, [] {
    printer::registerTextView(std::string(CurrentUser::kTypeName), records_detail::CurrentUserView);
    printer::registerTextView(std::string(CurrentProject::kTypeName), records_detail::CurrentProjectView);
    printer::registerTextView(printer::MessageListKey<pelmo::users::v1::UserToken>(),
                              records_detail::UserTokensView);
  });
}

}  // namespace vexa::authcmd
