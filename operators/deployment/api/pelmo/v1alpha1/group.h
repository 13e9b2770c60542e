// The platform API group, the one home of its domain, and the annotation and label keys built
// from it. Kept apart from the kinds so that the control-plane schemas can share it cheaply.
#pragma once

#include <string>
#include <string_view>

namespace vexa::kinds::v1alpha1 {

// The platform API group: the group of every resource kind, and the domain of the annotation
// and label keys the platform reads.
inline constexpr std::string_view kApiGroup = "pelmo.dev";
inline constexpr std::string_view kVersion = "v1alpha1";
// "pelmo.dev/v1alpha1".
std::string GroupVersion();

// Annotation recording who last updated a synchronised copy of a resource.
const std::string& SyncUpdatedByAnnotation();
// Annotation that marks the project's default store when its value is "true".
const std::string& DefaultStoreAnnotation();
// Label carried by the pods and replica sets of a deployed service; its value is the service
// name.
const std::string& ServiceLabel();

}  // namespace vexa::kinds::v1alpha1
