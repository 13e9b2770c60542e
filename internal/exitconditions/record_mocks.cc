// The hook that answers which mocks the idea records track.
#include "internal/exitconditions/record_mocks.h"

#include <utility>

namespace vexa::exitconditions {
namespace {

RecordMocksHook& installedRecordMocks() {
  static RecordMocksHook hook;
  return hook;
}

}  // namespace

void SetRecordMocks(RecordMocksHook hook) { installedRecordMocks() = std::move(hook); }

TopicMocksResult TopicMocks(const std::string& project) {
  const RecordMocksHook& hook = installedRecordMocks();
  if (!hook) return {};
  TopicMocksResult got = hook(project);
  if (got.err) return TopicMocksResult{{}, {}, got.err};
  return got;
}

}  // namespace vexa::exitconditions
