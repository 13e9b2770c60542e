// A throwaway project folder for each test, and the compact JSON of a view.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/companion/specify/api.h"
#include "internal/httpx/http.h"
#include "internal/records/tests/temp_folder.h"

namespace vexa::companion::specify {

class ProjectFolder : public ::testing::Test {
 protected:
  // Writes `content` byte for byte to `rel` below the project folder, making its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    return folder_.Write(rel, content);
  }
  std::string Path(const std::string& rel) const { return folder_.Path(rel); }

  records::TempFolder folder_;
  const std::string& dir_ = folder_.dir();
};

// A project folder served by a specify API as the project "shop", with every write journaled.
class APIFolder : public ProjectFolder {
 protected:
  struct Journaled {
    std::string label;
    std::vector<std::string> paths;
  };
  APIFolder() {
    Options o;
    o.Project = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "shop") return dir_;
      return std::nullopt;
    };
    o.Wrote = [this](const std::string&, const std::string& label,
                     const std::vector<std::string>& paths) { journal_.push_back({label, paths}); };
    api_ = std::make_unique<API>(std::move(o));
  }

  std::pair<int, std::string> Call(const std::string& method, const std::string& path,
                                   std::string body) {
    httpx::Request r;
    r.method = method;
    r.path = "/specify/shop/" + path;
    r.body = std::make_shared<httpx::StringBody>(std::move(body));
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    return {rec.status(), rec.body()};
  }
  static std::string ErrorOf(const std::string& body) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    return doc.is_object() && doc.contains("error") ? doc["error"].get<std::string>() : body;
  }

  std::unique_ptr<API> api_;
  std::vector<Journaled> journal_;
};

template <typename V>
std::string JSONOf(const V& v) {
  json::Writer w;
  WriteJSON(w, v);
  auto text = w.Finish();
  return text.ok() ? text.value() : "error: " + text.error().message();
}

}  // namespace vexa::companion::specify
