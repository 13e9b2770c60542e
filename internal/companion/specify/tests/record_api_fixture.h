// A throwaway git project (HOME and VEXA_LOCAL_DIR inside it, no git e-mail) served as the
// project "shop" by a specify API whose hooks record every call, with ideas made by the
// record's own operations.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "internal/companion/specify/api.h"
#include "internal/httpx/http.h"
#include "internal/record/ideas.h"
#include "internal/record/tests/store_fixture.h"

namespace vexa::companion::specify {

struct IdeaReply {
  int status = 0;
  std::string allow;
  std::string body;
  nlohmann::json doc;
  std::string error() const {
    return doc.is_object() && doc.contains("error") ? doc["error"].get<std::string>() : body;
  }
};

struct IdeaJournaled {
  std::string label;
  std::vector<std::string> paths;
  bool operator==(const IdeaJournaled&) const = default;
};

class RecordAPI : public record::store::testing_support::ScratchProject {
 protected:
  void SetUp() override {
    record::store::testing_support::ScratchProject::SetUp();
    Options o;
    o.Project = [this](const std::string& name) -> std::optional<std::string> {
      if (name == "shop") return root_;
      return std::nullopt;
    };
    o.Wrote = [this](const std::string& project, const std::string& label,
                     const std::vector<std::string>& paths) {
      std::lock_guard<std::mutex> g(journalMu_);
      EXPECT_EQ(project, "shop");
      journal_.push_back({label, paths});
    };
    o.Login = [this] {
      ++logins_;
      return login_;
    };
    api_ = std::make_unique<API>(std::move(o));
    api_->now = [] { return record::store::testing_support::At("2026-03-01T09:00:00.750Z"); };
  }

  IdeaReply Call(const std::string& method, const std::string& path, std::string body = "",
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    httpx::Request r;
    r.method = method;
    for (const auto& [name, value] : headers) r.header.Set(name, value);
    size_t q = path.find('?');
    r.path = path.substr(0, q);
    if (q != std::string::npos) r.raw_query = path.substr(q + 1);
    r.body = std::make_shared<httpx::StringBody>(std::move(body));
    httpx::Recorder rec;
    api_->ServeHTTP(rec, r);
    IdeaReply out;
    out.status = rec.status();
    out.allow = rec.header().Get("Allow");
    out.body = rec.body();
    EXPECT_EQ(rec.header().Get("Content-Type"), "application/json") << path;
    EXPECT_TRUE(out.body.ends_with("}\n") || out.body.ends_with("]\n") || out.body == "null\n")
        << out.body;
    out.doc = nlohmann::json::parse(out.body, nullptr, false);
    return out;
  }
  IdeaReply Idea(const std::string& method, const std::string& rest, std::string body = "") {
    return Call(method, "/specify/shop/ideas/" + rest, std::move(body));
  }

  std::string Make(const std::string& words, const std::string& topic = "",
                   const std::string& spec = "") {
    record::NewIdea n;
    n.words = words;
    n.topic = topic;
    n.spec = spec;
    auto made = record::Create(root_, owner_, n, record::store::testing_support::At("2026-03-01T08:00:00Z"));
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? made->id : "";
  }

  // Writes `text` to `rel` below the project, making its folders.
  void Put(const std::string& rel, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + rel).parent_path());
    std::ofstream(root_ + "/" + rel, std::ios::binary) << text;
  }

  // Every file below the record folder with its bytes, to show that nothing was written.
  std::map<std::string, std::string> RecordFiles() const {
    std::map<std::string, std::string> out;
    if (!std::filesystem::exists(root_ + "/.vexa/record")) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_ + "/.vexa/record")) {
      if (e.is_regular_file()) out[e.path().string()] = record::store::testing_support::ReadAll(e.path());
    }
    return out;
  }

  // Rebuilds the API with the hooks `set` adds, keeping its clock.
  void Rehook(const std::function<void(Options&)>& set) {
    Options o = api_->opts;
    set(o);
    auto now = api_->now;
    api_ = std::make_unique<API>(std::move(o));
    api_->now = now;
  }

  const record::store::Person owner_{"ann@example.com", "vexa-login", ""};
  std::string login_ = "ann@example.com";
  std::atomic<int> logins_{0};
  std::unique_ptr<API> api_;
  std::mutex journalMu_;
  std::vector<IdeaJournaled> journal_;
};

}  // namespace vexa::companion::specify
