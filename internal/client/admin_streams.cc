// The streamed operator operations: the two resynchronisations, which this client drives to
// their end while it reports progress on standard output, and the audit-log and secret-job
// streams, which it hands to the caller together with the call they run in.
#include <google/protobuf/empty.pb.h>

#include <cstdio>

#include "internal/base/format.h"
#include "internal/client/client.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/admin/v1alpha/admin_client.h"

namespace vexa::client {

namespace av1 = pelmo::admin::v1alpha;

namespace admin_streams_impl {
constexpr std::chrono::seconds kResyncTimeout{3600};

// Progress goes straight to standard output whatever the output format: the "\r" reports carry
// no line end and must show at once.
void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out;
}

// Reads `reader` to its end. `report` writes one message's lines and tells the id of a failure
// the message carries, if any; at the end the failed ids are listed under `failedLabel`.
template <typename T>
Result<void> DriveResync(api::StreamReader<T>& reader, const char* failedLabel,
                         const std::function<void(const T&, int failures)>& report,
                         const std::function<const std::string*(const T&)>& failedId) {
  std::vector<std::string> failed;
  int failures = 0;
  for (;;) {
    auto msg = reader.Recv();
    if (!msg.ok()) {
      if (!Is(msg.error(), api::kErrEndOfStream)) return msg.error();
      Out("\nDone\n");
      if (!failed.empty()) Out(Sprintf("\nFailed %s: %s\n", failedLabel, Join(failed)));
      return Ok();
    }
    if (const std::string* id = failedId(*msg)) {
      failed.push_back(*id);
      ++failures;
    }
    report(*msg, failures);
  }
}
}  // namespace admin_streams_impl

Result<void> Client::ResyncAllProjects(const std::vector<std::string>& projectIds, int32_t skip) {
  VEXA_TRY(auto cc, authedContextWithTimeout(admin_streams_impl::kResyncTimeout));
  av1::ResyncAllProjectsRequest req;
  if (!projectIds.empty()) {
    for (const auto& id : projectIds) req.mutable_project_ids()->add_ids(id);
  } else {
    req.set_skip(skip);
  }
  VEXA_TRY(auto reader, av1::AdminClient(conn_).ResyncAllProjects(cc->ctx, req, cc->opts));
  return admin_streams_impl::DriveResync<av1::ResyncProgress>(
      reader, "projects",
      [](const av1::ResyncProgress& m, int failures) {
        if (m.has_fail_message()) {
          admin_streams_impl::Out(Sprintf("\nFailed to process project %s - %s\n", m.fail_message().project_id(),
                                          m.fail_message().reason()));
        }
        admin_streams_impl::Out(
            Sprintf("\rProgress: Completed %d, Failed: %d, Total %d", m.completed(), failures, m.total()));
      },
      [](const av1::ResyncProgress& m) {
        return m.has_fail_message() ? &m.fail_message().project_id() : nullptr;
      });
}

Result<void> Client::ResyncOrganizationRoleBindings(bool deleteExtraneous) {
  VEXA_TRY(auto cc, authedContextWithTimeout(admin_streams_impl::kResyncTimeout));
  av1::ResyncOrganizationRoleBindingsRequest req;
  req.set_delete_extraneous(deleteExtraneous);
  VEXA_TRY(auto reader, av1::AdminClient(conn_).ResyncOrganizationRoleBindings(cc->ctx, req, cc->opts));
  return admin_streams_impl::DriveResync<av1::ResyncOrganizationRoleBindingsProgress>(
      reader, "organizations",
      [](const av1::ResyncOrganizationRoleBindingsProgress& m, int failures) {
        if (m.has_fail_message()) {
          admin_streams_impl::Out(Sprintf("\nFailed to process organization %s - %s\n",
                                          m.fail_message().organization_id(), m.fail_message().reason()));
        }
        admin_streams_impl::Out(
            Sprintf("\rProgress: Completed %d, Failed: %d, Total %d, Added %d, Updated %d, Removed %d",
                    m.completed(), failures, m.total(), m.added(), m.updated(), m.removed()));
      },
      [](const av1::ResyncOrganizationRoleBindingsProgress& m) {
        return m.has_fail_message() ? &m.fail_message().organization_id() : nullptr;
      });
}

Result<AdminStream<av1::EntityAuditLogEvent>> Client::GetEntityAuditLog(const std::string& entityId,
                                                                       int64_t fromSequenceNr,
                                                                       int64_t toSequenceNr) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetEntityAuditLogRequest req;
  req.set_entity_id(entityId);
  req.set_from_sequence_nr(fromSequenceNr);
  req.set_to_sequence_nr(toSequenceNr);
  auto reader = av1::AdminClient(conn_).GetEntityAuditLog(cc->ctx, req, cc->opts);
  if (!reader.ok()) return Errorf("unable to get audit log: %v", reader.error());
  return AdminStream<av1::EntityAuditLogEvent>(std::move(cc), std::move(*reader));
}

Result<AdminStream<av1::EntityAuditLogEvent>> Client::GetEntityTypeAuditLog(
    const std::string& entityType, int64_t fromOffset, const std::vector<std::string>& eventTypes) {
  VEXA_TRY(auto cc, authedContext());
  av1::GetEntityTypeAuditLogRequest req;
  req.set_entity_type(entityType);
  req.set_from_offset(fromOffset);
  for (const auto& t : eventTypes) req.add_event_types(t);
  auto reader = av1::AdminClient(conn_).GetEntityTypeAuditLog(cc->ctx, req, cc->opts);
  if (!reader.ok()) return Errorf("unable to get audit log: %v", reader.error());
  return AdminStream<av1::EntityAuditLogEvent>(std::move(cc), std::move(*reader));
}

Result<AdminStream<av1::SecretJobProgress>> Client::AdminRotateKeyEncryptionKeys() {
  VEXA_TRY(auto cc, authedContext());
  VEXA_TRY(auto reader,
           av1::AdminClient(conn_).RotateKeyEncryptionKeys(cc->ctx, google::protobuf::Empty(), cc->opts));
  return AdminStream<av1::SecretJobProgress>(std::move(cc), std::move(reader));
}

Result<AdminStream<av1::SecretJobProgress>> Client::AdminMigrateLegacySecrets() {
  VEXA_TRY(auto cc, authedContext());
  VEXA_TRY(auto reader,
           av1::AdminClient(conn_).MigrateLegacySecrets(cc->ctx, google::protobuf::Empty(), cc->opts));
  return AdminStream<av1::SecretJobProgress>(std::move(cc), std::move(reader));
}

}  // namespace vexa::client
