// A fake region resource API for process-level tests: plain HTTP on loopback, keeping the
// objects the program reads and writes in memory by kind and name, answering lists (with
// label selectors of the form key=value), reads, creates (409 when the name is taken),
// updates (each a new generation), deletes and the logs of pods' containers, and recording
// every request.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/text.h"

namespace vexa::e2e {

class FakeRegion {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    // The query parameters as "key=value&..." in key order.
    std::string query;
  };

  FakeRegion() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
    server_.Get(R"(/.*)", handle);
    server_.Post(R"(/.*)", handle);
    server_.Put(R"(/.*)", handle);
    server_.Delete(R"(/.*)", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeRegion() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Behaves like a region that does not support metrics temporality yet: observability
  // updates are stored and answered without it.
  std::atomic<bool> dropMetricsTemporality{false};

  // A service of the project `projectId` that reports itself ready.
  void PutReadyService(const std::string& name, const std::string& projectId) {
    Put("pelmoservices", {{"metadata", {{"name", name}, {"namespace", projectId}}},
                          {"spec", {{"containers", nlohmann::json::array()}}},
                          {"status", {{"summary", "Ready"}}}});
  }
  // Puts an object of `plural` ("pelmoservices", "pods"...) as it is.
  void Put(const std::string& plural, nlohmann::json object) {
    std::lock_guard lk(mu_);
    std::string name = object["metadata"]["name"].get<std::string>();
    objects_[plural][name] = std::move(object);
  }
  nlohmann::json Get(const std::string& plural, const std::string& name) const {
    std::lock_guard lk(mu_);
    auto kind = objects_.find(plural);
    if (kind == objects_.end()) return nullptr;
    auto it = kind->second.find(name);
    return it == kind->second.end() ? nlohmann::json() : it->second;
  }
  // The log of a pod's container: lines "<RFC 3339 time> <text>\n", answered to log reads
  // (the last tailLines of them when asked).
  void PutLog(const std::string& pod, const std::string& container, std::string text) {
    std::lock_guard lk(mu_);
    logs_[pod + "|" + container] = std::move(text);
  }
  // Every request with this method whose path ends in `suffix`.
  std::vector<Seen> Requests(const std::string& method = "", const std::string& suffix = "") const {
    std::lock_guard lk(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
      if (!method.empty() && s.method != method) continue;
      if (!std::string_view(s.path).ends_with(suffix)) continue;
      out.push_back(s);
    }
    return out;
  }

 private:
  static std::string Status(int code, const std::string& reason, const std::string& message) {
    return nlohmann::json{{"kind", "Status"},   {"apiVersion", "v1"}, {"status", "Failure"},
                          {"message", message}, {"reason", reason},   {"code", code}}
        .dump();
  }

  static void DropMetricsTemporality(nlohmann::json& object) {
    for (const char* list : {"exporters", "metrics"}) {
      if (!object["spec"].contains(list)) continue;
      for (auto& entry : object["spec"][list]) {
        for (const char* kind : {"otlp", "otlpHttp"}) {
          if (entry.contains(kind)) entry[kind].erase("metricsTemporality");
        }
      }
    }
  }

  static bool Selected(const nlohmann::json& object, const std::string& selector) {
    if (selector.empty()) return true;
    for (const std::string& term : text::Split(selector, ",")) {
      size_t eq = term.find('=');
      if (eq == std::string::npos) return false;
      const auto& labels = object["metadata"].value("labels", nlohmann::json::object());
      auto it = labels.find(term.substr(0, eq));
      if (it == labels.end() || *it != term.substr(eq + 1)) return false;
    }
    return true;
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(mu_);
    std::string query;
    for (const auto& [k, v] : req.params) query += (query.empty() ? "" : "&") + k + "=" + v;
    seen_.push_back(Seen{req.method, req.path, req.body, query});
    // /apis/<group>/<version>/namespaces/<ns>/<plural>[/<name>] or /api/v1/namespaces/<ns>/<plural>[/<name>]
    std::vector<std::string> parts = text::Split(req.path, "/");
    size_t at = 0;
    while (at < parts.size() && parts[at] != "namespaces") ++at;
    if (at + 2 >= parts.size()) {
      res.status = 404;
      res.set_content(Status(404, "NotFound", "no such path"), "application/json");
      return;
    }
    std::string plural = parts[at + 2];
    std::string name = at + 3 < parts.size() ? parts[at + 3] : "";
    auto& kind = objects_[plural];
    if (plural == "pods" && at + 4 < parts.size() && parts[at + 4] == "log") {
      auto log = logs_.find(name + "|" + req.get_param_value("container"));
      if (log == logs_.end()) {
        res.status = 404;
        res.set_content(Status(404, "NotFound", "no log"), "text/plain");
        return;
      }
      std::string text = log->second;
      if (req.has_param("tailLines")) {
        std::vector<std::string> lines = text::Split(text, "\n");
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        size_t keep = std::stoul(req.get_param_value("tailLines"));
        text.clear();
        for (size_t i = lines.size() > keep ? lines.size() - keep : 0; i < lines.size(); ++i) text += lines[i] + "\n";
      }
      res.set_content(text, "text/plain");
      return;
    }
    if (req.method == "DELETE") {
      if (kind.erase(name) == 0) {
        res.status = 404;
        res.set_content(Status(404, "NotFound", plural + " \"" + name + "\" not found"), "application/json");
        return;
      }
      res.set_content(nlohmann::json{{"kind", "Status"}, {"status", "Success"}}.dump(), "application/json");
      return;
    }
    if (req.method == "GET" && name.empty()) {
      nlohmann::json list = {{"kind", "List"},
                             {"apiVersion", "v1"},
                             {"metadata", nlohmann::json::object()},
                             {"items", nlohmann::json::array()}};
      std::string selector = req.has_param("labelSelector") ? req.get_param_value("labelSelector") : "";
      for (const auto& [n, o] : kind) {
        if (Selected(o, selector)) list["items"].push_back(o);
      }
      res.set_content(list.dump(), "application/json");
      return;
    }
    if (req.method == "GET") {
      auto it = kind.find(name);
      if (it == kind.end()) {
        res.status = 404;
        res.set_content(Status(404, "NotFound", plural + " \"" + name + "\" not found"), "application/json");
        return;
      }
      res.set_content(it->second.dump(), "application/json");
      return;
    }
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (req.method == "POST") {
      std::string n = body["metadata"].value("name", "");
      if (kind.count(n) != 0) {
        res.status = 409;
        res.set_content(Status(409, "AlreadyExists", plural + " \"" + n + "\" already exists"), "application/json");
        return;
      }
      body["metadata"]["generation"] = 1;
      body["metadata"]["creationTimestamp"] = "2026-01-01T00:00:00Z";
      kind[n] = body;
      res.status = 201;
      res.set_content(body.dump(), "application/json");
      return;
    }
    if (req.method == "PUT") {
      auto it = kind.find(name);
      if (it == kind.end()) {
        res.status = 404;
        res.set_content(Status(404, "NotFound", plural + " \"" + name + "\" not found"), "application/json");
        return;
      }
      body["metadata"]["generation"] = it->second["metadata"].value("generation", 1) + 1;
      if (plural == "pelmoobservabilities" && dropMetricsTemporality) DropMetricsTemporality(body);
      it->second = body;
      res.set_content(body.dump(), "application/json");
      return;
    }
    res.status = 405;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, std::map<std::string, nlohmann::json>> objects_;
  std::vector<Seen> seen_;
  std::map<std::string, std::string> logs_;
};

}  // namespace vexa::e2e
