// The object scheme: which C++ type is which kind of which group version, so that a client
// can name the kind of the object it is handed. Filled by explicit AddToScheme calls of the
// version libraries (and of whatever other kinds a client registers), never at start.
#pragma once

#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "internal/base/result.h"

namespace vexa::kinds::v1alpha1 {

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  // "pelmo.dev/v1alpha1, Kind=PelmoService".
  std::string String() const;
  friend bool operator==(const GroupVersionKind&, const GroupVersionKind&) = default;
};

class Scheme {
 public:
  struct Entry {
    GroupVersionKind gvk;
    std::type_index type;
  };

  // Registers `type` as the kind. Registering the same type again under the same kind does
  // nothing; another type under a kind already taken is an error.
  Result<void> AddKnownType(GroupVersionKind gvk, std::type_index type);
  template <typename T>
  Result<void> AddKnownType(std::string_view group, std::string_view version,
                            std::string_view kind) {
    return AddKnownType(
        GroupVersionKind{std::string(group), std::string(version), std::string(kind)}, typeid(T));
  }

  // The first kind `type` was registered as; null when it is not known.
  const GroupVersionKind* KindFor(std::type_index type) const;
  template <typename T>
  const GroupVersionKind* KindFor() const {
    return KindFor(typeid(T));
  }
  bool Recognizes(const GroupVersionKind& gvk) const;
  // In the order of registration.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Adds the v1alpha1 kinds and their list kinds under "pelmo.dev/v1alpha1".
Result<void> AddToScheme(Scheme& scheme);

}  // namespace vexa::kinds::v1alpha1
