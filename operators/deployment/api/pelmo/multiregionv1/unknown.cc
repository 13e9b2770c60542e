// The walk that finds members a record does not model.
#include "operators/deployment/api/pelmo/multiregionv1/unknown.h"

#include "internal/base/format.h"

namespace vexa::kinds::multiregionv1 {

void UnknownMemberFinder::Unknown(UnknownMembers& u) {
  if (!found.empty() || u.empty()) return;
  name = u.front().name;
  found = path_.empty() ? name : path_ + "." + name;
}

void UnknownMemberFinder::Object(std::string_view key, Omit, const bool* present, const std::function<void()>&,
                                 const std::function<void(Members&)>& body) {
  if (present != nullptr && !*present) return;
  std::string saved = path_;
  path_ = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  body(*this);
  path_ = std::move(saved);
}

void UnknownMemberFinder::ObjectList(std::string_view key, Omit, size_t size, const std::function<void(size_t)>&,
                                     const std::function<void(size_t, Members&)>& body) {
  std::string saved = path_;
  for (size_t i = 0; i < size && found.empty(); ++i) {
    path_ = Sprintf("%s%s[%d]", saved.empty() ? "" : saved + ".", key, i);
    body(i, *this);
  }
  path_ = std::move(saved);
}

}  // namespace vexa::kinds::multiregionv1
