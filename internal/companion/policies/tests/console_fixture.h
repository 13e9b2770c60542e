// The workbench as the console drives it: the fixture project made a Vexa project, a settings
// document and a service registry in a temporary home, a Running hook, the write reports
// collected, and requests served in memory.
#pragma once

#include <mutex>

#include "internal/companion/policies/tests/workbench_fixture.h"
#include "internal/httpx/http.h"

namespace vexa::companion::policies::testing {

struct Answer {
  int status = 0;
  std::string body;
  govdoc::Value json;
  std::string nosniff;
};

struct Report {
  std::string id, label;
  std::vector<std::string> paths;
};

class Console : public Workbench {
 protected:
  void SetUp() override {
    Workbench::SetUp();
    MakeProject(root_);
    home_ = tmp_ + "/home";
    Options o;
    o.CorpusDir = corpus_;
    o.ConsoleHome = home_ + "/console";
    o.ProfilesPath = home_ + "/canvas/profiles.json";
    o.ServiceRegistryPath = home_ + "/mcp-service-registry.json";
    o.Running = [this] { return running_; };
    o.Wrote = [this](const std::string& id, const std::string& label, const std::vector<std::string>& paths) {
      std::lock_guard<std::mutex> hold(mu_);
      reports_.push_back({id, label, paths});
    };
    api_ = std::make_unique<API>(o);
    api_->now = [this] { return clock_; };
    g_ = openGovernance(*api_, root_);
    savedSubject_ = signerSubject;
    signerSubject = [](const std::string&) { return std::string("ana@example.com"); };
  }
  void TearDown() override {
    signerSubject = savedSubject_;
    Workbench::TearDown();
  }

  // A full Vexa project: pom.xml, vexa-context/ and .vexa/.
  static void MakeProject(const std::string& dir) {
    Put(dir + "/pom.xml", "<project/>\n");
    Put(dir + "/vexa-context/README.md", "context\n");
    Put(dir + "/.vexa/README.md", "vexa\n");
  }

  Answer Call(const std::string& method, const std::string& rawPath, const std::string& body = "") {
    httpx::Request r;
    r.method = method;
    const size_t q = rawPath.find('?');
    r.raw_path = rawPath.substr(0, q);
    r.path = r.raw_path;
    if (q != std::string::npos) r.raw_query = rawPath.substr(q + 1);
    r.body = std::make_shared<httpx::StringBody>(body);
    httpx::Recorder w;
    api_->ServeHTTP(w, r);
    Answer a{w.status(), w.body(), {}, w.sent_header().Get("X-Content-Type-Options")};
    EXPECT_EQ(w.sent_header().Get("Content-Type"), "application/json");
    auto v = govdoc::decodeJSON(w.body());
    EXPECT_TRUE(v.ok()) << w.body();
    if (v.ok()) a.json = *v;
    return a;
  }
  static govdoc::Map M(const Answer& a) { return a.json.isMap() ? a.json.asMap() : govdoc::Map(); }
  static std::string Err(const Answer& a) { return govdoc::jstr(M(a).Get("error")); }

  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> hold(mu_);
    return reports_;
  }

  std::string home_;
  std::vector<std::string> running_;
  std::mutex mu_;
  std::vector<Report> reports_;
  std::function<std::string(const std::string&)> savedSubject_;
};

}  // namespace vexa::companion::policies::testing
