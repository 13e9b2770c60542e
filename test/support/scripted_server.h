// A loopback HTTP server that answers from a script and logs what it was sent (method, path
// as sent, query, header fields, body bytes), for tests of the optimisation service clients.
// Header-only: only tests that link cpp-httplib include it.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "test/support/loopback_server.h"

namespace vexa::testsupport {

class ScriptedServer {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
    // Sent in chunks of this many bytes (chunked transfer encoding); 0 sends it whole.
    size_t chunk = 0;
  };
  struct Seen {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // decoded
    std::string query;   // as sent, without "?"
    httplib::Headers headers;
    std::string body;
    std::string Header(const std::string& name) const {
      auto it = headers.find(name);
      return it == headers.end() ? "" : it->second;
    }
  };

  ScriptedServer() {
    auto h = [this](const httplib::Request& r, httplib::Response& w) { Serve(r, w); };
    srv_.srv.Get(".*", h);
    srv_.srv.Post(".*", h);
    srv_.srv.Put(".*", h);
    srv_.srv.Delete(".*", h);
    srv_.Start();
  }

  // Answers in order; once they are used up, `fallback` answers.
  void Then(Answer a) {
    std::lock_guard<std::mutex> l(mu_);
    script_.push_back(std::move(a));
  }
  Answer fallback{200, "{}"};

  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  std::string Url(const std::string& path = "") const { return srv_.Url(path); }
  int port() const { return srv_.port(); }

 private:
  void Serve(const httplib::Request& r, httplib::Response& w) {
    Answer a;
    {
      std::lock_guard<std::mutex> l(mu_);
      Seen s{r.method, r.target, r.path, "", r.headers, r.body};
      if (auto q = r.target.find('?'); q != std::string::npos) s.query = r.target.substr(q + 1);
      seen_.push_back(std::move(s));
      if (script_.empty()) {
        a = fallback;
      } else {
        a = std::move(script_.front());
        script_.pop_front();
      }
    }
    w.status = a.status;
    for (const auto& [k, v] : a.headers) w.set_header(k, v);
    if (a.chunk == 0) {
      w.set_content(a.body, a.content_type);
      return;
    }
    const std::string body = a.body;
    const size_t chunk = a.chunk;
    w.set_chunked_content_provider(a.content_type,
                                   [body, chunk](size_t offset, httplib::DataSink& sink) {
                                     if (offset >= body.size()) {
                                       sink.done();
                                       return true;
                                     }
                                     sink.write(body.data() + offset,
                                                std::min(chunk, body.size() - offset));
                                     return true;
                                   });
  }

  LoopbackServer srv_;
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<Seen> seen_;
};

}  // namespace vexa::testsupport
