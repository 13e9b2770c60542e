// Field access by record member names, and the naming rules behind it.
#include "api/member_access.h"
#include "api/token_scopes.h"

#include <gtest/gtest.h>

#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/billing/v1alpha/billing.pb.h"
#include "pelmo/datamanagement/v1alpha/data_management.pb.h"
#include "pelmo/organizations/v1/organizations.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::api {
namespace {

TEST(MemberAccess, Names_FollowTheCodeGenerationRule) {
  struct Case {
    const char* field;
    const char* member;
    const char* json;
  };
  const Case cases[] = {
      {"friendly_name", "FriendlyName", "friendlyName"},
      {"s3", "S3", "s3"},
      {"line_1", "Line_1", "line1"},
      {"fullName", "FullName", "fullName"},
      {"result", "Result", "result"},
      {"sealed_value", "SealedValue", "sealedValue"},
      {"api_host", "ApiHost", "apiHost"},
      {"oidc_code", "OidcCode", "oidcCode"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MemberName(c.field), c.member) << c.field;
    EXPECT_EQ(DefaultJsonName(c.field), c.json) << c.field;
  }
}

TEST(MemberAccess, GetMember_ScalarsEnumsListsOptionalsAndMessages) {
  pelmo::projects::v1::Project p;
  p.set_name("projects/1");
  p.set_friendly_name("shop");
  p.mutable_owner()->set_friendly_name("acme");
  p.add_hostnames()->set_name("h1");
  p.add_hostnames()->set_name("h2");

  auto fn = GetMember(p, "FriendlyName");
  ASSERT_TRUE(fn.ok());
  EXPECT_EQ(fn->kind, MemberValue::Kind::kString);
  EXPECT_EQ(fn->s, "shop");

  auto owner = GetMember(p, "Owner");
  ASSERT_TRUE(owner.ok());
  auto owner_name = owner->Get("FriendlyName");
  ASSERT_TRUE(owner_name.ok());
  EXPECT_EQ(owner_name->s, "acme");

  auto hosts = GetMember(p, "Hostnames");
  ASSERT_TRUE(hosts.ok());
  ASSERT_EQ(hosts->kind, MemberValue::Kind::kList);
  ASSERT_EQ(hosts->list.size(), 2u);
  EXPECT_EQ(hosts->list[1].Get("Name")->s, "h2");

  // An absent sub-message is a typed nil: walking into it is an error, not a crash.
  auto deleted = GetMember(p, "Deleted");
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(deleted->kind, MemberValue::Kind::kMessage);
  EXPECT_EQ(deleted->message, nullptr);
  auto seconds = deleted->Get("Seconds");
  ASSERT_FALSE(seconds.ok());
  EXPECT_TRUE(Is(seconds.error(), kErrNilMessage));

  // Field names are not members; neither are unknown names.
  for (const char* bad : {"friendly_name", "friendlyName", "Nope"}) {
    auto r = GetMember(p, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(Is(r.error(), kErrNoMember)) << bad;
  }

  pelmo::auth::v1::CurrentToken t;
  t.add_scopes(pelmo::auth::v1::PROJECTS);
  t.add_scopes(static_cast<pelmo::auth::v1::TokenScope>(42));
  auto scopes = GetMember(t, "Scopes");
  ASSERT_TRUE(scopes.ok());
  ASSERT_EQ(scopes->list.size(), 2u);
  EXPECT_EQ(scopes->list[0].kind, MemberValue::Kind::kEnum);
  EXPECT_EQ(scopes->list[0].s, "PROJECTS");
  EXPECT_EQ(scopes->list[0].i, 1);
  EXPECT_EQ(scopes->list[1].s, "42");

  pelmo::billing::v1alpha::BillingAddress a;
  a.set_line_1("");
  auto line1 = GetMember(a, "Line_1");
  ASSERT_TRUE(line1.ok());
  EXPECT_EQ(line1->kind, MemberValue::Kind::kString);  // set, even though empty
  auto line2 = GetMember(a, "Line_2");
  ASSERT_TRUE(line2.ok());
  EXPECT_EQ(line2->kind, MemberValue::Kind::kNull);  // never set
}

TEST(MemberAccess, Oneof_ReachedByItsOwnNameThenTheAlternative) {
  pelmo::users::v1::CliLoginResult r;
  auto unset = GetMember(r, "Result");
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->kind, MemberValue::Kind::kNull);

  r.set_denied_reason("no");
  auto set = GetMember(r, "Result");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->kind, MemberValue::Kind::kOneof);
  EXPECT_EQ(set->Get("DeniedReason")->s, "no");
  EXPECT_FALSE(set->Get("Token").ok());  // not the alternative that is set
  // Alternatives are members of the oneof, not of the message.
  EXPECT_FALSE(GetMember(r, "DeniedReason").ok());

  pelmo::datamanagement::v1alpha::ExportStore store;
  store.mutable_s3()->set_bucket("b");
  auto s3 = GetMember(store, "Store");
  ASSERT_TRUE(s3.ok());
  auto s3msg = s3->Get("S3");
  ASSERT_TRUE(s3msg.ok());
  EXPECT_EQ(s3msg->Get("Bucket")->s, "b");
}

TEST(MemberAccess, Map_EntriesSortedByKey) {
  pelmo::organizations::v1::OAuthWorkloadIdentityProvider idp;
  (*idp.mutable_claim_mappings())["z"] = "1";
  (*idp.mutable_claim_mappings())["a"] = "2";
  auto m = GetMember(idp, "ClaimMappings");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->kind, MemberValue::Kind::kMap);
  ASSERT_EQ(m->map.size(), 2u);
  EXPECT_EQ(m->map[0].first, "a");
  EXPECT_EQ(m->map[1].second.s, "1");
}

// The scope names are spelled out for the help text; the schema is what they must match.
TEST(TokenScopes, SpelledOutNamesMatchTheSchema) {
  const auto* d = pelmo::auth::v1::TokenScope_descriptor();
  ASSERT_EQ(d->value_count(), static_cast<int>(ValidTokenScopes().size()));
  for (int i = 0; i < d->value_count(); ++i) {
    EXPECT_EQ(TokenScopeName(d->value(i)->number()), d->value(i)->name());
  }
  EXPECT_EQ(TokenScopeName(-1), "");
  EXPECT_EQ(TokenScopeName(d->value_count()), "");
}

TEST(TokenScopes, AnyLetterCaseAccepted_ListSortedLowerCase) {
  EXPECT_EQ(ValidTokenScopes(),
            (std::vector<std::string>{"all", "container_registry", "execution", "organizations",
                                      "projects", "user"}));
  struct Case {
    const char* name;
    std::optional<int32_t> want;
  };
  const Case cases[] = {
      {"Container_Registry", pelmo::auth::v1::CONTAINER_REGISTRY},
      {"execution", pelmo::auth::v1::EXECUTION},
      {"ALL", pelmo::auth::v1::ALL},
      {"container-registry", std::nullopt},
      {"", std::nullopt},
      {"admin", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupTokenScope(c.name), c.want) << c.name;
}

}  // namespace
}  // namespace vexa::api
