// What the tests of the console's route sets share: a throwaway local environment folder and
// project folder, and a route called in-process as a request from a given peer.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "internal/console/router.h"
#include "internal/httpx/http.h"

namespace vexa::console {

struct RouteReply {
  int status;
  std::string body;
  std::string content_type;
  bool has_allow;
};

// One request through `router`, answered in memory; the JSON content type is sent along.
inline RouteReply CallRoute(const Router& router, const std::string& method, const std::string& path,
                            const std::string& body = "", const std::string& peer = "127.0.0.1:50000") {
  httpx::Request r;
  r.method = method;
  r.path = path;
  r.raw_path = path;
  r.remote_addr = peer;
  r.host = "127.0.0.1:9889";
  r.header.Set("Content-Type", "application/json");
  r.body = std::make_shared<httpx::StringBody>(body);
  httpx::Recorder w;
  router.ServeHTTP(w, r);
  return {w.status(), w.body(), w.sent_header().Get("Content-Type"), w.sent_header().Has("Allow")};
}

// `root` holds the local environment folder `dir` and a project folder `project`, made afresh
// for each test and removed after it.
class LocalFolderTest : public ::testing::Test {
 protected:
  void MakeFolders(const std::string& name) {
    root = std::filesystem::path(::testing::TempDir() + "/" + name + "-" + std::to_string(::getpid()))
               .lexically_normal()
               .string();
    std::filesystem::remove_all(root);
    dir = root + "/local";
    project = root + "/project";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(project + "/.vexa");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string root, dir, project;
};

}  // namespace vexa::console
