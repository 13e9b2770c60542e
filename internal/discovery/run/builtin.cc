// The table of built-in probe bodies.
#include "internal/discovery/run/builtin.h"

#include <map>
#include <mutex>

namespace vexa::discovery::run {
namespace builtin_impl {

struct Table {
  std::mutex mu;
  std::map<std::string, BuiltinBody, std::less<>> bodies;
};

Table& TheTable() {
  static Table table;
  return table;
}

}  // namespace builtin_impl

void InstallBuiltinProbes(std::vector<BuiltinProbe> bodies) {
  auto& t = builtin_impl::TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  for (BuiltinProbe& b : bodies) {
    if (b.body) t.bodies[b.name] = std::move(b.body);
  }
}

bool HasBuiltinBody(std::string_view name) {
  auto& t = builtin_impl::TheTable();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.bodies.find(name) != t.bodies.end();
}

Result<BuiltinResult> RunBuiltinBody(std::string_view name, const BuiltinCall& call) {
  BuiltinBody body;
  {
    auto& t = builtin_impl::TheTable();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.bodies.find(name);
    if (it != t.bodies.end()) body = it->second;
  }
  if (!body) return Error("no built-in implementation");
  return body(call);
}

}  // namespace vexa::discovery::run
