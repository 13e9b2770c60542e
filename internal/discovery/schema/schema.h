// The schema probe: what a system's database looks like, read from its source (SQL DDL and the
// mapped classes of Java, C# and Python) and, when the probe environment names a variable that
// holds a PostgreSQL connection URL, from the live catalogue through `psql`. Both origins feed
// one model, so a table that several files and the catalogue describe is one table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/result.h"
#include "internal/discovery/model/environment.h"
#include "internal/discovery/model/rule.h"

namespace vexa::discovery::schema {

struct SchemaCol {
  std::string name;
  std::string type;  // left out of JSON when empty
};

struct SchemaKey {
  std::string name;
  std::string kind;  // "primary" or "unique"
  std::vector<std::string> columns;
};

struct SchemaIndex {
  std::string name;
  std::vector<std::string> columns;  // null in JSON when empty
  bool unique = false;               // left out of JSON when false
};

struct SchemaRelation {
  std::string table;
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;  // null in JSON when empty
};

struct SchemaTable {
  std::string name;  // in the letter case first seen
  std::vector<SchemaCol> columns;
  std::vector<SchemaKey> keys;
  std::vector<SchemaIndex> indexes;
  std::vector<std::string> files;  // the source files that mention it
};

struct SchemaObject {
  std::string kind;
  std::string name;
  std::vector<std::string> files;
};

// The answer of the schema probe.
class SchemaResult : public model::ProbeResult {
 public:
  std::vector<std::string> origins;  // "source", then "catalogue"
  std::vector<SchemaTable> tables;   // by name
  std::vector<SchemaRelation> relations;
  std::vector<SchemaObject> objects;  // by kind, then name
  std::map<std::string, int64_t> counts;
  std::vector<std::string> gaps;  // left out of JSON when empty

  model::Counters ProbeCounters() const override;
  void WriteJSON(json::Writer& w) const override;
};

// Reads the schema from the environment's source root and database variable. Fails when
// neither can be used, when the walk of the source fails, and when the catalogue cannot be
// read and there is no source; a catalogue that cannot be read beside the source is a gap.
// `ctx` bounds the catalogue client.
Result<SchemaResult> Schema(const Context& ctx, const model::Environment& env);

// The built-in "schema" probe.
Result<std::shared_ptr<const model::ProbeResult>> SchemaProbe(const Context& ctx,
                                                              const model::Environment& env);

// An SQL name without qualifiers and quoting: the part after the last ".", trimmed of quotes,
// backticks, brackets and white space.
std::string schemaIdent(std::string_view text);
// The names of a column list: the first word of each comma-separated piece, through
// schemaIdent, empty ones dropped.
std::vector<std::string> schemaCols(std::string_view text);

// One source file kept for the mention search.
struct SchemaFile {
  std::string rel;
  std::string lower;  // the whole text, lower-cased
};
// The files that mention `name` as a whole word, ignoring letter case, in their order.
std::vector<std::string> schemaMentions(std::string_view name, const std::vector<SchemaFile>& files);

// The catalogue client a connection text asks for: "psql" for the postgres and postgresql
// schemes.
Result<std::string> schemaClient(std::string_view conn);
// The libpq settings ("PGHOST=…") a connection URL gives, in a fixed order, empty ones left out.
Result<std::vector<std::string>> pgEnv(std::string_view conn);
// The script the catalogue client reads on its standard input.
std::string_view CatalogueScript();

// Compiles every fixed pattern; the ones that do not compile.
std::vector<std::string> BrokenPatterns();

}  // namespace vexa::discovery::schema
