// Output templates over messages: members by record member name, ranges, oneofs, accessors.
#include "api/template_value.h"

#include <gtest/gtest.h>

#include "internal/template/template.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::api {
namespace {

std::string Render(const char* text, const google::protobuf::Message& msg) {
  auto t = tmpl::Template::Parse("t", text);
  EXPECT_TRUE(t.ok()) << (t.ok() ? "" : t.error().message());
  if (!t.ok()) return "";
  std::string out;
  auto r = t->Execute(out, MessageValue(msg));
  if (!r.ok()) return "ERROR: " + r.error().message();
  return out;
}

TEST(TemplateValue, Templates_ReachFieldsByMemberName) {
  pelmo::projects::v1::Project p;
  p.set_name("projects/1");
  p.set_friendly_name("shop");
  p.mutable_owner()->set_friendly_name("acme");
  p.add_hostnames()->set_name("a.example");
  p.add_hostnames()->set_name("b.example");
  pelmo::auth::v1::CurrentToken t;
  t.add_scopes(pelmo::auth::v1::PROJECTS);
  t.add_scopes(pelmo::auth::v1::USER);
  pelmo::users::v1::CliLoginResult denied;
  denied.set_denied_reason("no");

  struct Case {
    const char* text;
    const google::protobuf::Message* msg;
    const char* want;
  };
  const Case cases[] = {
      {"{{.FriendlyName}} of {{.Owner.FriendlyName}}", &p, "shop of acme"},
      {"{{range .Hostnames}}{{.Name}};{{end}}", &p, "a.example;b.example;"},
      {"{{range .Scopes}}{{.}} {{end}}", &t, "PROJECTS USER "},
      {"{{.GetFriendlyName}}", &p, "shop"},
      {"{{.Result.DeniedReason}}|{{.GetDeniedReason}}|{{.GetToken}}", &denied, "no|no|<nil>"},
      {"{{if .Deleted}}deleted{{else}}live{{end}}", &p, "live"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.text, *c.msg), c.want) << c.text;

  // Field names are not member names, and an absent message cannot be walked into.
  EXPECT_NE(Render("{{.friendly_name}}", p).find("can't evaluate field friendly_name"),
            std::string::npos);
  EXPECT_NE(Render("{{.Deleted.Seconds}}", p).find("nil pointer evaluating"), std::string::npos);
}

}  // namespace
}  // namespace vexa::api
