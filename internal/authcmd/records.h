// What `auth current-login` prints for a user's token and for a project's token.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/template/value.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"
#include "pelmo/users/v1/users.pb.h"

namespace vexa::authcmd {

struct CurrentUser {
  static constexpr std::string_view kTypeName = "printer.CurrentUser";
  pelmo::users::v1::User User;
  pelmo::auth::v1::CurrentToken Token;
  std::vector<std::string> Groups;  // left out of the JSON when empty
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct CurrentProject {
  static constexpr std::string_view kTypeName = "printer.CurrentProject";
  pelmo::projects::v1::Project Project;
  pelmo::auth::v1::CurrentToken Token;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

}  // namespace vexa::authcmd
