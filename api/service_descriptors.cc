// The schema files a running service describes itself with, built from untrusted bytes.
#include "api/service_descriptors.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <deque>
#include <map>
#include <utility>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::api {

namespace gp = google::protobuf;

struct ServiceDescriptors::State {
  gp::DescriptorPool pool;
  gp::DynamicMessageFactory factory{&pool};
  std::vector<std::string> skipped;
};

namespace {

Error descriptors_Fail(std::string text) {
  return Error::Make(std::move(text), nullptr, &kErrDescriptorSet);
}

// Keeps the first message of a failed build.
class descriptors_FirstError : public gp::DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const gp::Message*,
                ErrorLocation, const std::string& message) override {
    if (text.empty()) text = filename + ": " + (element_name.empty() ? "" : element_name + ": ") + message;
  }
  std::string text;
};

// Copies a well-known file of this program, with its own imports first, into `pool`. Those
// files are the program's own, few and shallow; the stack only keeps the walk flat.
bool descriptors_AddWellKnown(gp::DescriptorPool& pool, const std::string& name) {
  if (name.rfind("google/protobuf/", 0) != 0) return false;
  const gp::FileDescriptor* root = gp::DescriptorPool::generated_pool()->FindFileByName(name);
  if (root == nullptr) return false;
  std::vector<std::pair<const gp::FileDescriptor*, int>> stack{{root, 0}};
  while (!stack.empty()) {
    const gp::FileDescriptor* file = stack.back().first;
    if (pool.FindFileByName(file->name()) != nullptr) {
      stack.pop_back();
      continue;
    }
    int next = stack.back().second;
    if (next < file->dependency_count()) {
      ++stack.back().second;
      stack.emplace_back(file->dependency(next), 0);
      continue;
    }
    gp::FileDescriptorProto proto;
    file->CopyTo(&proto);
    if (pool.BuildFile(proto) == nullptr) return false;
    stack.pop_back();
  }
  return true;
}

struct descriptors_Problem {
  std::string text;
  bool root = false;  // the cause itself, not a file left out because of another one
};

}  // namespace

ServiceDescriptors::ServiceDescriptors(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServiceDescriptors::~ServiceDescriptors() = default;

Result<std::unique_ptr<ServiceDescriptors>> ServiceDescriptors::Load(
    std::string_view set_bytes, Mode mode, const DescriptorSetLimits& limits) {
  if (set_bytes.size() > limits.max_bytes) {
    return descriptors_Fail(Sprintf("the descriptor set of %d bytes is larger than %d bytes",
                                    set_bytes.size(), limits.max_bytes));
  }
  // The parser's own nesting limit bounds how deep messages may nest, in the set and therefore
  // in the descriptors built from it.
  gp::FileDescriptorSet set;
  if (!set.ParseFromArray(set_bytes.data(), static_cast<int>(set_bytes.size()))) {
    return descriptors_Fail("unable to read the descriptor set");
  }
  const int n = set.file_size();
  if (n > limits.max_files) {
    return descriptors_Fail(
        Sprintf("the descriptor set has %d files, more than %d", n, limits.max_files));
  }

  auto state = std::make_unique<State>();
  std::map<std::string, int, std::less<>> index;
  std::vector<descriptors_Problem> problems(n);
  std::vector<bool> duplicate(n, false);
  for (int i = 0; i < n; ++i) {
    if (!index.emplace(set.file(i).name(), i).second) {
      duplicate[i] = true;
      problems[i] = {"a second file of that name", true};
    }
  }

  // Import edges within the set, counted per file; imports from outside come from the
  // well-known types or make the file unusable.
  std::vector<std::vector<int>> importers(n);
  std::vector<int> waiting(n, 0);
  for (int i = 0; i < n; ++i) {
    if (duplicate[i]) continue;
    for (const std::string& dep : set.file(i).dependency()) {
      if (auto it = index.find(dep); it != index.end()) {
        importers[it->second].push_back(i);
        ++waiting[i];
      } else if (!descriptors_AddWellKnown(state->pool, dep) && problems[i].text.empty()) {
        problems[i] = {Sprintf("imports %s, which is not in the descriptor set", dep), true};
      }
    }
  }

  // Each file after its imports (Kahn's order, no recursion). A file left out takes the files
  // that import it along; files never reached lie on or behind an import cycle.
  std::deque<int> ready;
  for (int i = 0; i < n; ++i) {
    if (!duplicate[i] && waiting[i] == 0) ready.push_back(i);
  }
  std::vector<bool> reached(n, false);
  while (!ready.empty()) {
    int i = ready.front();
    ready.pop_front();
    reached[i] = true;
    if (problems[i].text.empty()) {
      descriptors_FirstError errors;
      if (state->pool.BuildFileCollectingErrors(set.file(i), &errors) == nullptr) {
        problems[i] = {"does not build: " + errors.text, true};
      }
    }
    for (int importer : importers[i]) {
      if (!problems[i].text.empty() && problems[importer].text.empty()) {
        problems[importer] = {Sprintf("imports %s, which was left out", set.file(i).name()), false};
      }
      if (--waiting[importer] == 0) ready.push_back(importer);
    }
  }
  std::vector<std::string> cycle;
  for (int i = 0; i < n; ++i) {
    if (duplicate[i] || reached[i]) continue;
    cycle.push_back(set.file(i).name());
  }
  for (int i = 0; i < n; ++i) {
    if (duplicate[i] || reached[i]) continue;
    problems[i] = {"import cycle among " + text::Join(cycle, ", "), true};
  }

  for (int i = 0; i < n; ++i) {
    if (problems[i].text.empty()) continue;
    std::string line = set.file(i).name() + ": " + problems[i].text;
    if (mode == Mode::kRequireAll && problems[i].root) {
      return descriptors_Fail("descriptor set: " + line);
    }
    state->skipped.push_back(std::move(line));
  }
  return std::unique_ptr<ServiceDescriptors>(new ServiceDescriptors(std::move(state)));
}

const gp::DescriptorPool& ServiceDescriptors::pool() const { return state_->pool; }

const gp::Descriptor* ServiceDescriptors::FindMessage(std::string_view full_name) const {
  return state_->pool.FindMessageTypeByName(std::string(full_name));
}

Result<std::unique_ptr<gp::Message>> ServiceDescriptors::Decode(std::string_view full_name,
                                                                std::string_view bytes) const {
  const gp::Descriptor* type = FindMessage(full_name);
  if (type == nullptr) return Errorf("the service describes no message type %s", full_name);
  const gp::Message* prototype = state_->factory.GetPrototype(type);
  std::unique_ptr<gp::Message> msg(prototype->New());
  if (!msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return Errorf("unable to decode a %s", full_name);
  }
  return msg;
}

const std::vector<std::string>& ServiceDescriptors::skipped() const { return state_->skipped; }

}  // namespace vexa::api
