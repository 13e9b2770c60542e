// The SQL row of the surface analysis: declarations in DDL scripts, blanking of comments,
// literals and dollar quotes, Flyway and Liquibase migrations, and the gaps.
#include <gtest/gtest.h>

#include "internal/discovery/surface/adapters.h"

namespace vexa::discovery::surface {
namespace {

std::vector<std::string> DescribedSQL(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) {
    EXPECT_EQ(e.via, "sql");
    out.push_back(e.kind + " " + e.name + " @" + std::to_string(e.line));
  }
  return out;
}

TEST(ExtractSQL, Cases) {
  struct Case {
    const char* name;
    const char* path;
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"temporary names are skipped, brackets are parts", "db/a.sql",
       "CREATE TABLE #tmp (a int);\nCREATE TABLE @t (a int);\n\ncreate table [dbo].[Orders] (id int);\n",
       {"table dbo.orders @4"}},
      {"quoted parts with spaces around the dot", "a.sql", "CREATE TABLE \"Dbo\" . \"Users\" (id int);",
       {"table dbo.users @1"}},
      {"package and its body", "hr.pkb",
       "CREATE OR REPLACE PACKAGE hr.emp_pkg AS END;\n/\nCREATE OR REPLACE PACKAGE BODY hr.emp_pkg AS END;\n",
       {"package hr.emp_pkg @1", "package hr.emp_pkg @3"}},
      {"modifiers that declare and those that do not", "m.sql",
       "CREATE MATERIALIZED VIEW mv AS SELECT 1;\nCREATE OR REPLACE FORCE VIEW fv AS SELECT 1;\n"
       "CREATE DEFINER=`root`@`%` PROCEDURE p() BEGIN END;\nCREATE UNLOGGED TABLE u (a int);\n"
       "CREATE TEMPORARY TABLE t1 (a int);\nCREATE GLOBAL TEMPORARY TABLE t2 (a int);\n"
       "CREATE TABLE IF NOT EXISTS s.x (a int);\n",
       {"table u @4", "table s.x @7", "view mv @1", "view fv @2", "procedure p @3"}},
      {"comments, literals and dollar bodies declare nothing", "c.sql",
       "-- CREATE TABLE a (x int);\n/* CREATE TABLE b (x int);\n*/ SELECT 'CREATE TABLE c (x int)';\n"
       "CREATE FUNCTION f() RETURNS int AS $body$ CREATE TABLE d (x int); $body$ LANGUAGE sql;\n"
       "SELECT E'it\\'s CREATE TABLE e (x int)';\nSELECT $$ CREATE VIEW v AS SELECT 1 $$;\n"
       "CREATE TRIGGER trg AFTER INSERT ON t FOR EACH ROW EXECUTE f();\n",
       {"function f @4", "trigger trg @7"}},
      {"dynamic SQL is a gap at the EXECUTE", "dyn.sql",
       "BEGIN\n  EXECUTE IMMEDIATE 'CREATE TABLE dyn (a int)';\nEND;\n",
       {"gap dyn.sql: object created by dynamic SQL, not declared @2"}},
      {"wrapped and encrypted bodies", "w.sql",
       "CREATE OR REPLACE PACKAGE BODY pk wrapped\na000000\n/\nCREATE PROCEDURE q WITH ENCRYPTION AS SELECT 1;\n",
       {"procedure q @4", "package pk @1", "gap w.sql: wrapped PL/SQL, body unreadable @1",
        "gap w.sql: T-SQL WITH ENCRYPTION, body unreadable @4"}},
      {"unterminated comment hides the rest", "u.sql", "/* open\nCREATE TABLE hidden (a int);\n", {}},
      {"flyway versioned", "db/migration/V2_1__add_orders.sql", "",
       {"migration V2_1__add_orders.sql [flyway versioned 2.1] @1"}},
      {"flyway undo", "U3__undo.sql", "", {"migration U3__undo.sql [flyway undo 3] @1"}},
      {"flyway repeatable without the version", "R1__views.sql", "CREATE VIEW rv AS SELECT 1;",
       {"migration R1__views.sql [flyway repeatable] @1", "view rv @1"}},
      {"versionless and lower-case names are no migrations", "V__init.sql", "", {}},
      {"undo without version", "U__undo.sql", "", {}},
      {"lower-case prefix is scanned but no migration", "v1__x.sql", "CREATE TABLE lx (a int);", {"table lx @1"}},
      {"upper-case extension", "V1__x.SQL", "CREATE TABLE ux (a int);", {"table ux @1"}},
      {"liquibase formatted sql", "changes.sql",
       "--liquibase formatted sql\n\n--changeset dev:1 runOnChange:true\nCREATE TABLE lf (a int);\n"
       "-- changeset ops:2 runAlways:TRUE\n",
       {"migration changes.sql::dev:1 [liquibase runOnChange] @3",
        "migration changes.sql::ops:2 [liquibase runAlways] @5", "table lf @4"}},
      {"changeset comment without the header", "plain.sql", "--changeset dev:1\n", {}},
      {"liquibase xml", "db/db.changelog.xml",
       "<databaseChangeLog>\n<!-- <changeSet id=\"0\" author=\"x\"><createTable tableName=\"gone\"/></changeSet> -->\n"
       "<changeSet id=\"42\" author=\"dev\" runOnChange=\" 'true' \">\n  <createTable tableName=\"Orders\">\n"
       "  </createTable><sql>CREATE TABLE nodecl (a int); EXECUTE IMMEDIATE 'CREATE TABLE d'</sql>\n</changeSet>\n<changeSet author=\"a\" id=\"43\" runAlways=\"1\"/>\n</databaseChangeLog>\n",
       {"migration db.changelog.xml::dev:42 [liquibase runOnChange] @3",
        "migration db.changelog.xml::a:43 [liquibase] @7", "table orders @4"}},
      {"xml without a change log", "t.xml", "<createTable tableName=\"x\"/>", {}},
      {"liquibase yaml", "changelog.yaml",
       "databaseChangeLog:\n  - changeSet:\n      id: \"7\"\n      author: 'me'\n      # id: 9\n      runAlways: true\n"
       "      changes:\n        - createTable:\n            tableName: Items\n  - changeSet:\n      id: 8\n"
       "      author: you\n      changes:\n        - createTable:\n            columns:\n              - a\n"
       "              - b\n              - c\n            tableName: late\n",
       {"migration changelog.yaml::me:7 [liquibase runAlways] @2", "table items @9",
        "migration changelog.yaml::you:8 [liquibase] @10"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribedSQL(extractSQL(c.path, c.text)), c.want) << c.name;
}

TEST(BlankSQL, KeepsLengthLinesAndOptionallyStrings) {
  std::string text = "a -- c\r\nb /* x\ny */ 'q''s' $t$ body $t$ E'\\'' x$$y";
  std::string blanked = blankSQL(text, false);
  EXPECT_EQ(blanked, "a     \r\nb     \n     '    ' $t$      $t$ E'  ' x$$y");
  EXPECT_EQ(blankSQL(text, true), "a     \r\nb     \n     'q''s' $t$ body $t$ E'\\'' x$$y");
  // A backslash before a quote and a word character does not close a plain literal.
  EXPECT_EQ(blankSQL("'it\\'s' x", false), "'     ' x");
}

TEST(IsTrue, QuotedAndSpacedTrueOnly) {
  EXPECT_TRUE(isTrue("'TRUE'"));
  EXPECT_TRUE(isTrue(" true "));
  EXPECT_FALSE(isTrue("yes"));
  EXPECT_FALSE(isTrue("1"));
}

}  // namespace
}  // namespace vexa::discovery::surface
