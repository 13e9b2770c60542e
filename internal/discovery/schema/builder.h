// The schema model while it is read, shared by the source readers and the catalogue reader
// of this library only.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/schema/schema.h"

namespace vexa::discovery::schema {

// Every origin goes through these six operations, which merge what they are told by name,
// ignoring letter case: the first name and the first non-empty type seen stay.
class Builder {
 public:
  SchemaTable* table(std::string_view name);
  void column(std::string_view table, std::string_view name, std::string_view type);
  void key(std::string_view table, std::string_view name, std::string_view kind,
           const std::vector<std::string>& columns);
  void index(std::string_view table, std::string_view name, const std::vector<std::string>& columns,
             bool unique);
  void relation(std::string_view table, const std::vector<std::string>& columns,
                std::string_view ref_table, const std::vector<std::string>& ref_columns);
  void object(std::string_view kind, std::string_view name);

  // Reads the catalogue of the database whose URL the variable `var` holds.
  Result<void> fromCatalogue(const Context& ctx, const std::string& var);
  // Feeds the rows of the catalogue script's output into the model.
  void fromCatalogueRows(std::string_view out);

  std::map<std::string, std::unique_ptr<SchemaTable>> tables;  // by lower-cased name
  std::vector<SchemaRelation> relations;                       // in the order first seen
  std::set<std::string> relation_keys;
  std::map<std::string, SchemaObject> objects;  // by kind ":" lower-cased name
};

}  // namespace vexa::discovery::schema
