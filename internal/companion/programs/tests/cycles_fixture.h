// The fixture of the cycle tests: a throwaway console home and program folder, two systems,
// injected login, clock and systems, requests served in memory, and an active program with
// roles for the signer rules.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/companion/programs/cycles.h"
#include "internal/companion/programs/tests/serve_request.h"

namespace vexa::companion::programs::cycletest {

namespace fs = std::filesystem;
using nlohmann::json;

inline json RoleBody(const std::string& id, const std::string& holder, const std::string& delegate = "") {
  json r{{"id", id}, {"title", id}, {"holder", {{"login", holder}, {"name", holder}}}, {"from", "2026-03-01"}};
  if (!delegate.empty()) r["delegate"] = {{"login", delegate}, {"name", delegate}};
  return r;
}

inline json StartBody(const std::string& corpus = "eu-2026", bool urgent = false) {
  return json{{"trigger", {{"kind", "incident"}, {"summary", "a leak"}}}, {"corpus", corpus}, {"urgent", urgent}};
}

class CycleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/programs-cycles-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* d : {"home", "prog", "shop/vexa-context", "till/vexa-context"}) fs::create_directories(dir_ + "/" + d);
    now_ = *ParseRFC3339("2026-03-01T10:00:00Z");
    Options o;
    o.ConsoleHome = dir_ + "/home";
    o.Login = [this] { return login_; };
    o.Now = [this] { return now_; };
    o.Systems = [this](const Context&) -> Result<std::vector<System>> { return systems_; };
    api_ = std::make_unique<API>(New(o));
    systems_ = {{"s1", "Shop", dir_ + "/shop"}, {"s2", "Till", dir_ + "/till"}};
  }
  void TearDown() override {
    before_record_write = nullptr;
    fs::remove_all(dir_);
  }

  struct Reply {
    int status;
    json body;
  };
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "{}",
             const std::string& query = "") {
    httpx::Recorder w;
    ServeRequest(*api_, w, method, path, body, query);
    return {w.status(), json::parse(w.body(), nullptr, false)};
  }
  Reply As(const std::string& login, const std::string& method, const std::string& path,
           const std::string& body = "{}") {
    std::string saved = login_;
    login_ = login;
    Reply r = Call(method, path, body);
    login_ = saved;
    return r;
  }

  // An active program "payments" with the member shop, the owner ana, head-of-compliance
  // hana (delegate dave), and the roles a (alice) and b (bob). `answerSet` replaces the rule
  // of the Assess phase's lock when given.
  void Program(const json& answerSet = nullptr) {
    ASSERT_EQ(Call("POST", "/v1/programs", json{{"folder", dir_ + "/prog"}, {"name", "Payments"}}.dump()).status, 201);
    json setup = Call("GET", "/v1/programs/payments").body["setup"];
    json rules = setup["signerRules"];
    if (!answerSet.is_null()) {
      for (json& r : rules) {
        if (r["lockPoint"] == "answer-set") r = answerSet;
      }
    }
    json body{{"name", setup["name"]}, {"purpose", setup["purpose"]}, {"context", setup["context"]},
              {"signerRules", rules}};
    Reply put = Call("PUT", "/v1/programs/payments/setup", body.dump());
    ASSERT_EQ(put.status, 200) << put.body.dump();
    json roles{{"roles",
                {RoleBody("owner", "ana"), RoleBody("head-of-compliance", "hana", "dave"), RoleBody("a", "alice"), RoleBody("b", "bob")}}};
    Reply r = Call("PUT", "/v1/roles/payments", roles.dump());
    ASSERT_EQ(r.status, 200) << r.body.dump();
    ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump()).status, 201);
    ASSERT_EQ(Call("POST", "/v1/programs/payments/activate").status, 200);
  }
  void AddTill() { ASSERT_EQ(Call("POST", "/v1/programs/payments/members", json{{"system", "s2"}}.dump()).status, 201); }

  folder Folder() const { return folder(dir_ + "/prog"); }

  std::string dir_;
  std::string login_ = "ana";
  Time now_;
  std::vector<System> systems_;
  std::unique_ptr<API> api_;
};

}  // namespace vexa::companion::programs::cycletest
