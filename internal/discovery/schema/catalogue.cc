// The PostgreSQL catalogue reader: `psql` run with a fixed read-only script on its standard
// input and the connection settings in its environment, its tab-separated rows fed into the
// schema model. The connection text is a secret: it never goes on a command line, and no
// error of this reader carries it or any part of it beyond a recognisable scheme.
#include <cstdlib>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/discovery/schema/builder.h"
#include "internal/localhttp/url.h"
#include "internal/process/capture.h"
#include "internal/process/group.h"

extern char** environ;  // NOLINT: the process environment the client inherits.

namespace vexa::discovery::schema {
namespace catalogue_impl {

// Whether `s` has the form of a URL scheme (a letter, then letters, digits, "+", "-" or ".").
// Anything else before "://" is not named in a message: in a connection text that is no URL it
// may hold a password.
bool SchemeLike(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// This program's environment with `settings` after it, each name once: the settings win over
// inherited values of the same name, and inherited names they do not give stay.
std::vector<std::string> ChildEnv(const std::vector<std::string>& settings) {
  std::set<std::string, std::less<>> names;
  for (const std::string& s : settings) names.insert(s.substr(0, s.find('=')));
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (names.count(entry.substr(0, entry.find('='))) != 0) continue;
    out.emplace_back(entry);
  }
  out.insert(out.end(), settings.begin(), settings.end());
  return out;
}

}  // namespace catalogue_impl

std::string_view CatalogueScript() {
  static const std::string script =
      "\\set ON_ERROR_STOP on\n"
      "\\pset format unaligned\n"
      "\\pset tuples_only on\n"
      "\\pset fieldsep '\\t'\n"
      "SELECT 'T', c.table_name, c.column_name, c.data_type, ''\n"
      "  FROM information_schema.columns c\n"
      "  JOIN information_schema.tables t ON t.table_schema = c.table_schema\n"
      "   AND t.table_name = c.table_name AND t.table_type = 'BASE TABLE'\n"
      " WHERE c.table_schema NOT IN ('pg_catalog', 'information_schema')\n"
      "UNION ALL\n"
      "SELECT 'K', tc.table_name, tc.constraint_name, tc.constraint_type,\n"
      "       string_agg(kcu.column_name, ',' ORDER BY kcu.ordinal_position)\n"
      "  FROM information_schema.table_constraints tc\n"
      "  JOIN information_schema.key_column_usage kcu\n"
      "    ON kcu.constraint_schema = tc.constraint_schema\n"
      "   AND kcu.constraint_name = tc.constraint_name AND kcu.table_name = tc.table_name\n"
      " WHERE tc.constraint_type IN ('PRIMARY KEY', 'UNIQUE')\n"
      "   AND tc.table_schema NOT IN ('pg_catalog', 'information_schema')\n"
      " GROUP BY tc.table_name, tc.constraint_name, tc.constraint_type\n"
      "UNION ALL\n"
      "SELECT 'R', kcu.table_name, kcu.column_name, ccu.table_name, ccu.column_name\n"
      "  FROM information_schema.table_constraints tc\n"
      "  JOIN information_schema.key_column_usage kcu\n"
      "    ON kcu.constraint_schema = tc.constraint_schema AND kcu.constraint_name = tc.constraint_name\n"
      "  JOIN information_schema.constraint_column_usage ccu\n"
      "    ON ccu.constraint_schema = tc.constraint_schema AND ccu.constraint_name = tc.constraint_name\n"
      " WHERE tc.constraint_type = 'FOREIGN KEY'\n"
      "   AND tc.table_schema NOT IN ('pg_catalog', 'information_schema')\n"
      "UNION ALL\n"
      "SELECT 'I', tablename, indexname, substring(indexdef from '\\((.*)\\)'),\n"
      "       CASE WHEN indexdef LIKE 'CREATE UNIQUE%' THEN 'unique' ELSE '' END\n"
      "  FROM pg_indexes\n"
      " WHERE schemaname NOT IN ('pg_catalog', 'information_schema')\n"
      "   AND indexname NOT IN (SELECT constraint_name FROM information_schema.table_constraints)\n"
      "UNION ALL\n"
      "SELECT 'O', 'view', table_name, '', ''\n"
      "  FROM information_schema.views\n"
      " WHERE table_schema NOT IN ('pg_catalog', 'information_schema')\n"
      "UNION ALL\n"
      "SELECT 'O', lower(routine_type), routine_name, '', ''\n"
      "  FROM information_schema.routines\n"
      " WHERE routine_schema NOT IN ('pg_catalog', 'information_schema')\n"
      "UNION ALL\n"
      "SELECT DISTINCT 'O', 'trigger', trigger_name, '', ''\n"
      "  FROM information_schema.triggers\n"
      " WHERE trigger_schema NOT IN ('pg_catalog', 'information_schema');\n";
  return script;
}

Result<std::string> schemaClient(std::string_view conn) {
  size_t sep = conn.find("://");
  std::string scheme = text::ToLower(sep == std::string_view::npos ? conn : conn.substr(0, sep));
  if (scheme == "postgres" || scheme == "postgresql") return std::string("psql");
  if (sep == std::string_view::npos || !catalogue_impl::SchemeLike(scheme)) {
    return Error("the connection string is not a URL, so no catalogue reader was chosen");
  }
  return Errorf("no catalogue reader for the %q scheme", scheme);
}

Result<std::vector<std::string>> pgEnv(std::string_view conn) {
  auto parsed = localhttp::ParseURL(conn);
  // The parser's own message would quote the text, password and all.
  if (!parsed.ok()) return Error("the connection string is not a valid URL");
  const localhttp::URL& u = *parsed;
  std::string database = u.path;
  if (database.starts_with("/")) database.erase(0, 1);
  std::string sslmode;
  url::Values query = url::ParseQueryLenient(u.raw_query);
  if (auto it = query.find("sslmode"); it != query.end()) sslmode = it->second;
  std::vector<std::string> out;
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"PGHOST", u.Hostname()},
                                    {"PGPORT", u.Port()},
                                    {"PGUSER", u.username},
                                    {"PGPASSWORD", u.password},
                                    {"PGDATABASE", database},
                                    {"PGSSLMODE", sslmode}}) {
    if (!value.empty()) out.push_back(std::string(name) + "=" + value);
  }
  return out;
}

Result<void> Builder::fromCatalogue(const Context& ctx, const std::string& var) {
  const char* value = std::getenv(var.c_str());
  std::string conn = value != nullptr ? value : "";
  VEXA_TRY(std::string client, schemaClient(conn));
  auto path = process::LookPath(client);
  if (!path.ok()) return Errorf("%s is not on PATH", client);
  VEXA_TRY(std::vector<std::string> settings, pgEnv(conn));
  process::Command cmd;
  cmd.program = *path;
  cmd.args = {"-X", "-q"};
  cmd.env = catalogue_impl::ChildEnv(settings);
  process::CaptureOptions opts;
  opts.input = CatalogueScript();
  opts.discard_stderr = true;
  auto got = process::Capture(ctx, std::move(cmd), opts);
  if (!got.ok() || !got->status.Success()) return Errorf("%s could not read the catalogue", client);
  fromCatalogueRows(got->out);
  return {};
}

void Builder::fromCatalogueRows(std::string_view out) {
  for (std::string& line : text::Split(out, "\n")) {
    if (line.ends_with("\r")) line.pop_back();
    std::vector<std::string> f = text::Split(line, "\t");
    if (f.size() < 4 || f[0].size() != 1) continue;
    switch (f[0][0]) {
      case 'T':
        column(f[1], f[2], f[3]);
        break;
      case 'K':
        if (f.size() >= 5) key(f[1], f[2], f[3] == "PRIMARY KEY" ? "primary" : "unique", schemaCols(f[4]));
        break;
      case 'R':
        if (f.size() >= 5) relation(f[1], {f[2]}, f[3], {f[4]});
        break;
      case 'I':
        index(f[1], f[2], schemaCols(f[3]), f.size() >= 5 && f[4] == "unique");
        break;
      case 'O':
        object(f[1], f[2]);
        break;
      default:
        break;
    }
  }
}

}  // namespace vexa::discovery::schema
