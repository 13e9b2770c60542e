// Strict reading of a record: the decoder keeps members a record does not model (so that a
// write-back loses nothing), and a reader that must refuse them asks for the first one here.
#pragma once

#include <string>

#include "operators/deployment/api/pelmo/multiregionv1/members.h"

namespace vexa::kinds::multiregionv1 {

// Walks a decoded record and remembers the first member its description does not name: its
// path ("exporters[0].otlp.endpont") and its bare name ("endpont").
class UnknownMemberFinder final : public Members {
 public:
  std::string found;
  std::string name;

  void Text(std::string_view, std::string&, Omit) override {}
  void Bool(std::string_view, bool&, Omit) override {}
  void Int64(std::string_view, int64_t&, Omit) override {}
  void Int32(std::string_view, int32_t&, Omit) override {}
  void Int32(std::string_view, std::optional<int32_t>&) override {}
  void Number(std::string_view, std::optional<double>&) override {}
  void Bytes(std::string_view, std::string&, Omit) override {}
  void Time(std::string_view, std::optional<UnixTime>&) override {}
  void TextList(std::string_view, std::vector<std::string>&, Omit) override {}
  void TextMap(std::string_view, std::map<std::string, std::string>&, Omit) override {}
  void BytesMap(std::string_view, std::map<std::string, std::string>&, Omit) override {}
  void Raw(std::string_view, RawJSON&) override {}
  void RawList(std::string_view, std::vector<RawJSON>&, Omit) override {}
  void Port(std::string_view, std::optional<IntOrString>&) override {}
  void Unknown(UnknownMembers& u) override;

 protected:
  void Object(std::string_view key, Omit, const bool* present, const std::function<void()>&,
              const std::function<void(Members&)>& body) override;
  void ObjectList(std::string_view key, Omit, size_t size, const std::function<void(size_t)>&,
                  const std::function<void(size_t, Members&)>& body) override;

 private:
  std::string path_;
};

// The path of the first member of `v` that its record does not model; empty when there is none.
template <typename T>
std::string FirstUnknownMember(const T& v) {
  UnknownMemberFinder finder;
  Describe(finder, const_cast<T&>(v));  // the finder only reads
  return finder.found;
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
