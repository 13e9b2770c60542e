// The schema files a running service describes itself with: the FileDescriptorSet in the `proto`
// member of its discovery answer, built into a descriptor pool of its own. The bytes come from
// the remote service and are read as untrusted input: their size and number of files are
// bounded, imports are ordered without recursion and cycles among them are found, and nothing
// in them can reach the program's own registry of types.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class Message;
}  // namespace google::protobuf

namespace vexa::api {

struct DescriptorSetLimits {
  size_t max_bytes = size_t{32} << 20;
  int max_files = 4096;
};

// The set cannot be used: too large, unreadable, or (when every file is required) a file that
// does not build, imports a file the set lacks or takes part in an import cycle.
inline constexpr ErrorId kErrDescriptorSet{"invalid descriptor set"};

class ServiceDescriptors {
 public:
  enum class Mode {
    // For decoding payloads: a file whose imports are missing, cyclic or broken is left out with
    // everything that imports it, and the other files still serve.
    kSkipBroken,
    // For offering every method of the service: any such file fails the whole set.
    kRequireAll,
  };

  // Files the set imports but does not carry are taken from the well-known types
  // (google/protobuf/...) of this program, and from nowhere else.
  static Result<std::unique_ptr<ServiceDescriptors>> Load(std::string_view set_bytes, Mode mode,
                                                          const DescriptorSetLimits& limits = {});
  ~ServiceDescriptors();
  ServiceDescriptors(const ServiceDescriptors&) = delete;
  ServiceDescriptors& operator=(const ServiceDescriptors&) = delete;

  const google::protobuf::DescriptorPool& pool() const;
  // The message type of that full name, or null.
  const google::protobuf::Descriptor* FindMessage(std::string_view full_name) const;
  // A message of the named type read from `bytes`; it must not outlive this object.
  Result<std::unique_ptr<google::protobuf::Message>> Decode(std::string_view full_name,
                                                            std::string_view bytes) const;
  // The files left out (kSkipBroken), each as "<file>: <reason>", in the set's order.
  const std::vector<std::string>& skipped() const;

 private:
  struct State;
  explicit ServiceDescriptors(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vexa::api
