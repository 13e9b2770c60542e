// The program, role and member routes of the route table, handed to their handlers.
#include "internal/companion/programs/internal.h"

namespace vexa::companion::programs {

Result<Answer> create(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r);
Result<Answer> open(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r);
Result<Answer> forget(const API::Impl& api, httpx::Request& r, const std::string& id);
Result<Answer> activate(const API::Impl& api, const std::string& id);
Result<Answer> retire(const API::Impl& api, const std::string& id);
Result<Answer> putSetup(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id);
Result<Answer> roles(const API::Impl& api, const std::string& id);
Result<Answer> putRoles(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id);
Result<Answer> roleHistory(const API::Impl& api, const std::string& id, const std::string& role);
Result<Answer> addMember(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id);
Result<Answer> decommission(const API::Impl& api, const std::string& id, const std::string& member);
Result<Answer> moveMember(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& id,
                          const std::string& member);
Result<Answer> withdraw(const API::Impl& api, httpx::Request& r, const std::string& id, const std::string& member);

Result<Answer> programRoute(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api, int row,
                            const std::vector<std::string>& p) {
  const Context ctx = Context::Background();
  switch (row) {
    case 1: return list(api);
    case 2: return create(api, w, r);
    case 3: return open(api, w, r);
    case 4: return get(api, ctx, p[2]);
    case 5: return forget(api, r, p[2]);
    case 6: return putSetup(api, w, r, p[2]);
    case 7: return setupVersion(api, p[2], p[4]);
    case 8: return activate(api, p[2]);
    case 9: return retire(api, p[2]);
    case 10: return roles(api, p[2]);
    case 11: return putRoles(api, w, r, p[2]);
    case 12: return roleHistory(api, p[2], p[3]);
    case 13: return addMember(api, w, r, p[2]);
    case 14: return moveMember(api, w, r, p[2], p[4]);
    case 15: return withdraw(api, r, p[2], p[4]);
    case 16: return decommission(api, p[2], p[4]);
    default: return notFound();
  }
}

}  // namespace vexa::companion::programs
