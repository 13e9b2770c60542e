// A program for the tests of holds, retention and packs: two member systems in temp folders,
// an owner, a head of compliance with a delegate and a security lead, and a clock the test
// moves. Everything is made through the API's own routes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/timefmt.h"
#include "internal/base/uuid.h"
#include "internal/companion/programs/internal.h"
#include "internal/companion/programs/tests/serve_request.h"
#include "internal/companion/programs/programs.h"

namespace vexa::companion::programs {

class HoldsFixture : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    char tmpl[] = "/tmp/programs-holds-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    namespace fs = std::filesystem;
    fs::create_directories(dir_ + "/home");
    fs::create_directories(dir_ + "/prog");
    for (const char* s : {"shop", "till"}) {
      fs::create_directories(dir_ + "/" + s);
      std::ofstream(dir_ + "/" + s + "/pom.xml")
          << "<project><groupId>com.example</groupId><artifactId>" << s << "</artifactId></project>";
    }
    now_ = *ParseRFC3339("2026-03-01T10:00:00Z");
    Options o;
    o.ConsoleHome = dir_ + "/home";
    o.Login = [this] { return login_; };
    o.Now = [this] { return now_; };
    o.Systems = [this](const Context&) -> Result<std::vector<System>> {
      return std::vector<System>{{"s1", "Shop", dir_ + "/shop"}, {"s2", "Till", dir_ + "/till"}};
    };
    api_ = std::make_unique<API>(New(o));

    login_ = "ana";
    ASSERT_EQ(Call("POST", "/v1/programs", json{{"folder", dir_ + "/prog"}, {"name", "Payments"}}.dump()).status, 201);
    Reply added = Call("POST", "/v1/programs/payments/members", json{{"system", "s1"}}.dump());
    ASSERT_EQ(added.status, 201) << added.body.dump();
    shop_ = *systemIDOf(dir_ + "/shop");
    json roles{{"roles", json::array({Role("owner", "Program owner", "ana"),
                                      Role("head-of-compliance", "Head of compliance", "hana", "dora"),
                                      Role("security", "Security lead", "bob")})}};
    Reply set = Call("PUT", "/v1/roles/payments", roles.dump());
    ASSERT_EQ(set.status, 200) << set.body.dump();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static json Role(const std::string& id, const std::string& title, const std::string& holder,
                   const std::string& delegate = "") {
    json r{{"id", id}, {"title", title}, {"holder", {{"login", holder}, {"name", holder}}}, {"from", "2026-03-01"}};
    if (!delegate.empty()) r["delegate"] = {{"login", delegate}, {"name", delegate}};
    return r;
  }

  struct Reply {
    int status;
    json body;
    std::string raw;
  };
  Reply Call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& query = "") {
    httpx::Recorder w;
    ServeRequest(*api_, w, method, path, body, query);
    return {w.status(), json::parse(w.body(), nullptr, false), w.body()};
  }
  Reply As(const std::string& login, const std::string& method, const std::string& path, const json& body = nullptr) {
    login_ = login;
    return Call(method, path, body.is_null() ? "" : body.dump());
  }
  void At(const std::string& rfc3339) { now_ = *ParseRFC3339(rfc3339); }

  std::string dir_;
  std::string login_ = "ana";
  std::string shop_;
  Time now_;
  std::unique_ptr<API> api_;
};

}  // namespace vexa::companion::programs
