// The route table entries of spec edits, mock reviews and concept promotion.
#include "internal/companion/specify/review_writes.h"
#include "internal/companion/specify/spec_write.h"
#include "internal/companion/specify/write_rules.h"

namespace vexa::companion::specify {

std::optional<WriteRoute> reviewWriteRoute(const RouteCall& call) {
  const auto& p = call.parts;
  if (call.request.method != "POST") return std::nullopt;
  // The handlers outlive this call inside the frame, so they hold copies of what they need.
  const std::string root = call.root;
  if (p.size() == 4 && p[0] == "specs" && p[2] == "tasks") {
    return WriteRoute{"Task updated", [root, spec = p[1], task = p[3]](std::string_view body) {
                        return taskWrite(root, spec, task, body);
                      }};
  }
  if (p.size() == 4 && p[0] == "specs" && p[2] == "requirements") {
    return WriteRoute{"Requirement updated",
                      [root, spec = p[1], req = p[3]](std::string_view body) {
                        return requirementWrite(root, spec, req, body);
                      }};
  }
  if (p.size() == 6 && p[0] == "discovery" && p[1] == "topics" && p[3] == "mocks" &&
      p[5] == "approve") {
    return WriteRoute{"Mock reviewed", [root, topic = p[2], mock = p[4]](std::string_view body) {
                        return approveMock(root, topic, mock, body);
                      }};
  }
  if (p.size() == 4 && p[0] == "discovery" && p[1] == "concepts" && p[3] == "promote") {
    return WriteRoute{"Concept promoted", [root, conceptID = p[2]](std::string_view body) {
                        return promoteConcept(root, conceptID, body);
                      }};
  }
  return std::nullopt;
}

}  // namespace vexa::companion::specify
