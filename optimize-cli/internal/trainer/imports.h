// The records of imports: an adapter trained elsewhere, or a merged model's files, brought into
// the training service as a job that takes its files one by one and registers a version of a
// named model; the listing of adapter imports and the answer to removing a model version.
// Member lists follow the rules of records.h; their field tables are made in records.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::trainer {

#include "optimize-cli/internal/trainer/record_macros.h"  // IWYU pragma: keep

#define VEXA_TRAINER_CreateAdapterImport(M) \
  M(Model, std::string, "model", kKeep) \
  M(Base, std::string, "base", kKeep) \
  M(Project, std::string, "project", kOmit)
VEXA_TRAINER_RECORD(CreateAdapterImport)

#define VEXA_TRAINER_AdapterImport(M) \
  M(ImportID, std::string, "importId", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(BaseVersion, std::string, "baseVersion", kKeep) \
  M(BaseRepository, std::string, "baseRepository", kKeep) \
  M(BaseRevision, std::string, "baseRevision", kOmit) \
  M(Project, std::string, "project", kKeep) \
  M(AdapterName, std::string, "adapterName", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Missing, Texts, "missing", kKeep) \
  M(Received, std::optional<Texts>, "received", kOmit) \
  M(Rank, std::optional<int64_t>, "rank", kOmit) \
  M(Version, std::string, "version", kOmit) \
  M(Failure, std::string, "failure", kOmit) \
  M(CreatedAt, Time, "createdAt", kKeep)
VEXA_TRAINER_RECORD(AdapterImport)

#define VEXA_TRAINER_AdapterImportEntry(M) \
  M(ImportID, std::string, "importId", kKeep) \
  M(Name, std::string, "name", kKeep) \
  M(BaseModel, std::string, "baseModel", kKeep) \
  M(Project, std::string, "project", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Version, std::string, "version", kOmit) \
  M(Failure, std::string, "failure", kOmit) \
  M(StartedAt, Time, "startedAt", kKeep) \
  M(Received, std::optional<Texts>, "received", kOmit) \
  M(Missing, std::optional<Texts>, "missing", kOmit)
VEXA_TRAINER_RECORD(AdapterImportEntry)

#define VEXA_TRAINER_AdapterImportEntries(M) \
  M(Imports, std::vector<t::AdapterImportEntry>, "imports", kEntries) \
  M(Page, paging::Page, "", kPage) \
  M(Raw, std::string, "", kHidden)
VEXA_TRAINER_PAGE(AdapterImportEntries)

#define VEXA_TRAINER_CreateModelImport(M) \
  M(Model, std::string, "model", kKeep) \
  M(Base, std::string, "base", kKeep) \
  M(ServingProject, std::string, "servingProject", kKeep)
VEXA_TRAINER_RECORD(CreateModelImport)

#define VEXA_TRAINER_ModelImport(M) \
  M(ImportID, std::string, "importId", kKeep) \
  M(Model, std::string, "model", kKeep) \
  M(BaseVersion, std::string, "baseVersion", kKeep) \
  M(BaseRepository, std::string, "baseRepository", kKeep) \
  M(ServingProject, std::string, "servingProject", kKeep) \
  M(Phase, std::string, "phase", kKeep) \
  M(Files, Texts, "files", kKeep) \
  M(Version, std::string, "version", kOmit) \
  M(Path, std::string, "path", kOmit) \
  M(ManifestSha256, std::string, "manifestSha256", kOmit) \
  M(Failure, std::string, "failure", kOmit) \
  M(CreatedAt, Time, "createdAt", kKeep)
VEXA_TRAINER_RECORD(ModelImport)

#define VEXA_TRAINER_DeletedModel(M) \
  M(Version, std::string, "version", kKeep) \
  M(Location, std::string, "location", kKeep) \
  M(ServingProject, std::string, "servingProject", kKeep) \
  M(PurgeAt, Time, "purgeAt", kKeep)
VEXA_TRAINER_RECORD(DeletedModel)

#undef VEXA_TRAINER_RECORD
#undef VEXA_TRAINER_PAGE

// What a page of adapter imports asks for; never written as JSON.
struct AdapterImportQuery {
  std::string Project;  // a training project by name or id
  std::string Search;   // a prefix of import ids, in any case
  int64_t Offset = 0;
  int64_t Limit = 0;
};

// Whether the import has finished: its phase is exactly "REGISTERED" or "FAILED".
bool Finished(const AdapterImport& i);
bool Finished(const ModelImport& i);

}  // namespace vexa::optimize::trainer
