// Strict reading of a record: the decoder keeps members a record does not model (so that a
// write-back loses nothing), and a reader that must refuse them asks for the first one here.
#pragma once

#include <string>

#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::kinds::multiregionv1 {

// The first member of a decoded record that its description does not name: its path
// ("exporters[0].otlp.endpont") and its bare name ("endpont"); both empty when there is none.
struct FirstUnknown {
  std::string path;
  std::string name;
};

template <typename T>
FirstUnknown FindUnknownMember(const T& v) {
  FirstUnknown first;
  // The walk only reads.
  VisitUnknown(const_cast<T&>(v), [&first](const std::string& path, UnknownMembers& u) {
    if (!first.path.empty() || u.empty()) return;
    first.name = u.front().name;
    first.path = path.empty() ? first.name : path + "." + first.name;
  });
  return first;
}

// The path of the first member of `v` that its record does not model; empty when there is none.
template <typename T>
std::string FirstUnknownMember(const T& v) {
  return FindUnknownMember(v).path;
}

// `text` decoded as T, refusing members T does not model: `unknown field "a.b"`.
template <typename T>
Result<T> FromJSONStrict(std::string_view text) {
  VEXA_TRY(T v, FromJSON<T>(text));
  std::string unknown = FirstUnknownMember(v);
  if (!unknown.empty()) return Errorf("unknown field %q", unknown);
  return v;
}

}  // namespace vexa::kinds::multiregionv1
