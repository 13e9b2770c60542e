// The group's version text and the keys built from the group.
#include "operators/deployment/api/pelmo/v1alpha1/group.h"

namespace vexa::kinds::v1alpha1 {

std::string GroupVersion() { return std::string(kApiGroup) + "/" + std::string(kVersion); }

const std::string& SyncUpdatedByAnnotation() {
  static const std::string key = "multi-region-sync." + std::string(kApiGroup) + "/updated-by";
  return key;
}

const std::string& DefaultStoreAnnotation() {
  static const std::string key = std::string(kApiGroup) + "/default-store";
  return key;
}

const std::string& ServiceLabel() {
  static const std::string key = std::string(kApiGroup) + "/service";
  return key;
}

}  // namespace vexa::kinds::v1alpha1
