// Transcribed schema tables that the descriptor test compares against the compiled schemas.
#pragma once

#include <utility>
#include <vector>

namespace vexa::api::schema_tables {

struct FieldRow {
  int number;
  const char* name;
  const char* type;  // as written: "string", "repeated TokenScope", "optional string", ...
  const char* mark;  // "", "oneof <name>", "optional", "deprecated"
};
struct MessageRow {
  const char* name;  // "Outer.Inner" for a nested message
  std::vector<FieldRow> fields;
};
struct EnumRow {
  const char* name;  // "Outer.Inner" for a nested enumeration
  std::vector<std::pair<const char*, int>> values;
};
struct RpcRow {
  const char* method;
  const char* request;
  const char* response;
  const char* kind;  // "unary" or "server stream"
  const char* http;  // "POST v1/users, body *"; "...; also ..." for additional bindings; "" or "none"
};
struct FileTable {
  const char* file;
  const char* package;
  std::vector<MessageRow> messages;
  std::vector<EnumRow> enums;
  std::vector<RpcRow> rpcs;
  std::vector<const char*> message_order;  // declaration order of the top-level messages
};

extern const FileTable kAuthTable;
extern const FileTable kUsersTable;
extern const FileTable kOrganizationsTable;
extern const FileTable kProjectsTable;
extern const FileTable kBillingTable;
extern const FileTable kDataManagementTable;
extern const FileTable kDataManagementAdminTable;
extern const FileTable kDiscoveryTable;
extern const FileTable kBackofficeTable;
extern const FileTable kLedgerTable;
extern const FileTable kComponentBackofficeTable;
extern const FileTable kRegistryTable;
extern const FileTable kRuntimeRegistryTable;
extern const FileTable kAdminTable;
extern const FileTable kGrafanaSyncTable;

}  // namespace vexa::api::schema_tables
