// The schema probe over trees written by the tests and, for the catalogue, a shell fake of
// `psql` on a private PATH: the merge rules, the readers of SQL and mapped classes, the result's
// JSON, and the catalogue reader's arguments, environment, rows and failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/context.h"
#include "internal/base/text.h"
#include "internal/discovery/schema/schema.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::schema {
namespace {

using testing_support::ResultJSON;

constexpr const char* kVar = "VEXA_SCHEMA_TEST_DB";

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Each table, relation and object as one line: "t orders: id serial, …; keys …; indexes …".
std::vector<std::string> Described(const SchemaResult& r) {
  std::vector<std::string> out;
  for (const SchemaTable& t : r.tables) {
    std::string line = "t " + t.name + ":";
    for (const SchemaCol& c : t.columns) line += " " + c.name + (c.type.empty() ? "" : "(" + c.type + ")");
    for (const SchemaKey& k : t.keys) line += " key " + k.name + "/" + k.kind + "[" + text::Join(k.columns, ",") + "]";
    for (const SchemaIndex& i : t.indexes) {
      line += " index " + i.name + (i.unique ? "/unique" : "") + "[" + text::Join(i.columns, ",") + "]";
    }
    out.push_back(line);
  }
  for (const SchemaRelation& rel : r.relations) {
    out.push_back("r " + rel.table + "(" + text::Join(rel.columns, ",") + ")->" + rel.ref_table + "(" +
                  text::Join(rel.ref_columns, ",") + ")");
  }
  for (const SchemaObject& o : r.objects) out.push_back("o " + o.kind + " " + o.name);
  return out;
}

class SchemaTree : public testing_support::Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::unsetenv(kVar);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    ::unsetenv(kVar);
    ::unsetenv("PGPASSWORD");
    Scratch::TearDown();
  }

  model::Environment Env(bool source, bool database) {
    model::Environment env;
    if (source) env.source_root = dir_ + "/src";
    if (database) env.database_var = kVar;
    return env;
  }

  Result<SchemaResult> Run(bool source, bool database, const Context& ctx = Context::Background()) {
    return Schema(ctx, Env(source, database));
  }

  // Puts a fake psql with `body` on a PATH of its own; it sees the usual tools through its own
  // PATH and records its arguments, PG settings and standard input under the scratch folder.
  void FakePsql(const std::string& body) {
    Script("bin/psql", "PATH=/usr/bin:/bin\nrec=" + dir_ +
                           "/rec\nmkdir -p \"$rec\"\nprintf '%s\\n' \"$#\" \"$@\" > \"$rec/args\"\n"
                           "env | grep '^PG' | sort > \"$rec/env\"\ncat > \"$rec/stdin\"\n" + body);
    ::setenv("PATH", (dir_ + "/bin").c_str(), 1);
  }

  std::string old_path_;
};

TEST(SchemaNames, IdentAndColumnLists) {
  EXPECT_EQ(schemaIdent(" public.\"Users\" "), "Users");
  EXPECT_EQ(schemaIdent("[dbo].[Orders]"), "Orders");
  EXPECT_EQ(schemaIdent("`a`.`b`"), "b");
  EXPECT_EQ(schemaCols("email, created_at DESC"), (std::vector<std::string>{"email", "created_at"}));
  EXPECT_TRUE(schemaCols(" , ").empty());
}

TEST(SchemaNames, MentionsAreWholeWordsWithEscapedNames) {
  std::vector<SchemaFile> files = {{"a.sql", "select * from orders;"},
                                   {"b.java", "class ordersrepo {}"},
                                   {"c.py", "x = 'order.items'"},
                                   {"d.py", "x = 'orderxitems'"}};
  EXPECT_EQ(schemaMentions("Orders", files), (std::vector<std::string>{"a.sql"}));
  // The dot is a plain character, not any character.
  EXPECT_EQ(schemaMentions("order.items", files), (std::vector<std::string>{"c.py"}));
  EXPECT_TRUE(schemaMentions("nothing", files).empty());
}

TEST(SchemaPatterns, AllCompile) { EXPECT_EQ(BrokenPatterns(), std::vector<std::string>{}); }

struct Case {
  const char* name;
  const char* file;
  const char* text;
  std::vector<std::string> want;
};

TEST_F(SchemaTree, ReadersOfTheSource) {
  const Case cases[] = {
      {"create table with inline key and reference", "a.sql",
       "CREATE TABLE public.orders (\n  id serial PRIMARY KEY,\n  customer_id int REFERENCES customers(id),\n"
       "  total numeric(10, 2) NOT NULL\n);\n",
       {"t orders: id(serial) customer_id(int) total(numeric(10, 2)) key primary_id/primary[id]",
        "r orders(customer_id)->customers(id)"}},
      {"array type, table-level word and quoted key", "a.sql",
       "create table t (x int[], key (x), \"key\" text);",
       {"t t: x key(text)"}},
      {"a file ending inside the item list registers nothing", "a.sql", "create table t (a int, b int", {}},
      {"named primary key and its repeat in other case", "a.sql",
       "create table t (a int, b int, CONSTRAINT pk_t PRIMARY KEY (a, b), PRIMARY KEY (A,B), UNIQUE (b));",
       {"t t: a(int) b(int) key pk_t/primary[a,b] key unique_b/unique[b]"}},
      {"indexes, comments, objects and a foreign key added later", "a.sql",
       "/* create table hidden (x int); */\n-- create table gone (y int);\n"
       "create table users (email text);\nCREATE UNIQUE INDEX ix_email ON users (email);\n"
       "create index ix_none on users ();\ncreate or replace view v_users as select 1;\n"
       "create proc dbo.p_x as select 1;\nALTER TABLE ONLY orders ADD CONSTRAINT f FOREIGN KEY (uid) REFERENCES users (id);\n",
       {"t orders:", "t users: email(text) index ix_email/unique[email] index ix_none[]",
        "r orders(uid)->users(id)", "o procedure p_x", "o view v_users"}},
      {"a Java entity", "Customer.java",
       "@Entity\n@Table(name = \"customers\")\npublic class Customer {\n  @Id\n  private Long id;\n"
       "  private static final long serialVersionUID = 1L;\n  @OneToMany\n  private List<Order> orders;\n"
       "  @Column(name = \"full_name\")\n\n  private String name;\n}\n@Deprecated\nclass Plain {\n  private int x;\n}\n",
       {"t customers: id(Long) serialVersionUID(static final long) full_name(String) key primary_id/primary[id]"}},
      {"a C# entity and a class without a table", "Order.cs",
       "[Table(\"orders\")]\npublic class Order\n{\n    [Key]\n    [Column(\"order_id\")]\n    public int Id { get; set; }\n"
       "    [NotMapped]\n    public string Temp { get; set; }\n}\n"
       "[Serializable]\npublic class Other\n{\n    public int X { get; set; }\n}\n",
       {"t orders: order_id(int) key primary_order_id/primary[order_id]"}},
      {"a Python model", "models.py",
       "class User(Base):\n    __tablename__ = 'users'\n    id = mapped_column(primary_key=True)\n"
       "    name: Mapped[str] = mapped_column(String(50))\n    org_id = Column(\"org\", ForeignKey('orgs.id'))\n"
       "class Plain(object):\n    x = Column(Integer)\n",
       {"t users: id(primary_key) name(String(50)) org(ForeignKey('orgs.id')) key primary_id/primary[id]",
        "r users(org)->orgs(id)"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_ + "/src");
    Write(std::string("src/") + c.file, c.text);
    auto r = Run(true, false);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(Described(*r), c.want) << c.name;
  }
}

TEST_F(SchemaTree, GoldenResultWithMentions) {
  Write("src/db/001_init.sql",
        "CREATE TABLE orders (id int PRIMARY KEY, customer_id int REFERENCES customers(id));\n"
        "CREATE TABLE customers (id int);\nALTER TABLE orders ADD FOREIGN KEY (id) REFERENCES audit (order_id);\n"
        "CREATE VIEW open_orders AS SELECT * FROM orders;\n");
  Write("src/app/repo.go", "const q = \"select * from Orders\"\n");
  Write("src/README.md", "orders are not read here\n");
  auto r = Run(true, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ResultJSON(*r), R"({
  "origins": [
    "source"
  ],
  "tables": [
    {
      "name": "customers",
      "columns": [
        {
          "name": "id",
          "type": "int"
        }
      ],
      "keys": [],
      "indexes": [],
      "files": [
        "db/001_init.sql"
      ]
    },
    {
      "name": "orders",
      "columns": [
        {
          "name": "id",
          "type": "int"
        },
        {
          "name": "customer_id",
          "type": "int"
        }
      ],
      "keys": [
        {
          "name": "primary_id",
          "kind": "primary",
          "columns": [
            "id"
          ]
        }
      ],
      "indexes": [],
      "files": [
        "app/repo.go",
        "db/001_init.sql"
      ]
    }
  ],
  "relations": [
    {
      "table": "orders",
      "columns": [
        "customer_id"
      ],
      "ref_table": "customers",
      "ref_columns": [
        "id"
      ]
    },
    {
      "table": "orders",
      "columns": [
        "id"
      ],
      "ref_table": "audit",
      "ref_columns": [
        "order_id"
      ]
    }
  ],
  "objects": [
    {
      "kind": "view",
      "name": "open_orders",
      "files": [
        "db/001_init.sql"
      ]
    }
  ],
  "counts": {
    "columns": 3,
    "indexes": 0,
    "keys": 1,
    "objects": 1,
    "relations": 2,
    "tables": 2
  }
}
)");
  model::Counters want{{"items", 5}, {"gaps", 0}};
  EXPECT_EQ(r->ProbeCounters(), want);
}

TEST_F(SchemaTree, NoTableGivesOnlyTheThreeCounts) {
  Write("src/x.txt", "nothing\n");
  auto r = Run(true, false);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ResultJSON(*r),
            "{\n  \"origins\": [\n    \"source\"\n  ],\n  \"tables\": [],\n  \"relations\": [],\n  \"objects\": [],\n"
            "  \"counts\": {\n    \"objects\": 0,\n    \"relations\": 0,\n    \"tables\": 0\n  }\n}\n");
}

TEST_F(SchemaTree, NothingToReadFails) {
  const char* want = "needs source or a database: no readable source root and no database variable set";
  auto none = Run(true, true);  // neither the folder nor the variable exists
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), want);
  ::setenv(kVar, "", 1);  // set but empty counts as no database
  auto empty = Run(false, true);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), want);
}

TEST_F(SchemaTree, MissingClientFailsAloneAndIsAGapBesideSource) {
  ::setenv("PATH", (dir_ + "/nobin").c_str(), 1);
  ::setenv(kVar, "postgres://app:s3cret@db:5432/app", 1);
  auto alone = Run(false, true);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().message(), "psql is not on PATH");
  Write("src/a.sql", "create table t (a int);");
  auto beside = Run(true, true);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(beside->origins, std::vector<std::string>{"source"});
  EXPECT_EQ(beside->gaps, std::vector<std::string>{"catalogue not read: other"});
  EXPECT_EQ(ResultJSON(*beside).find("s3cret"), std::string::npos);
}

TEST_F(SchemaTree, ClientChoiceByScheme) {
  struct {
    const char* conn;
    const char* want;
  } cases[] = {
      {"mysql://root:pw@db/app", "no catalogue reader for the \"mysql\" scheme"},
      {"host=db dbname=app password=pw", "the connection string is not a URL, so no catalogue reader was chosen"},
      // What stands before "://" in a text that is no URL is never repeated: it may be a password.
      {"host=db password=pw sslrootcert=file:///x", "the connection string is not a URL, so no catalogue reader was chosen"},
      {"POSTGRESQL://db/app", ""},
      {"postgres", ""},
  };
  for (const auto& c : cases) {
    auto got = schemaClient(c.conn);
    if (*c.want == '\0') {
      ASSERT_TRUE(got.ok()) << c.conn;
      EXPECT_EQ(*got, "psql");
    } else {
      ASSERT_FALSE(got.ok()) << c.conn;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
  ::setenv(kVar, "mysql://root:pw@db/app", 1);
  auto r = Run(false, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "no catalogue reader for the \"mysql\" scheme");
}

TEST(SchemaCatalogue, SettingsFromTheURL) {
  auto env = pgEnv("postgresql://us%40er:p%3Ass@[::1]:6432/my%20db?sslmode=require&sslmode=disable");
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(*env, (std::vector<std::string>{"PGHOST=::1", "PGPORT=6432", "PGUSER=us@er", "PGPASSWORD=p:ss",
                                            "PGDATABASE=my db", "PGSSLMODE=require"}));
  auto bare = pgEnv("postgres");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(*bare, std::vector<std::string>{"PGDATABASE=postgres"});
  auto bad = pgEnv("postgres://db:port/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "the connection string is not a valid URL");
}

TEST_F(SchemaTree, CatalogueRowsMergeWithTheSource) {
  FakePsql(
      "printf 'T\\torders\\tID\\tinteger\\t\\r\\n'\n"
      "printf 'T\\torders\\tnote\\ttext\\t\\n'\n"
      "printf 'T\\tshort\\n'\n"
      "printf 'TT\\tx\\ty\\tz\\t\\n'\n"
      "printf 'K\\torders\\tuq_ab\\tUNIQUE\\ta,b\\r\\n'\n"
      "printf 'K\\torders\\torders_pkey\\tPRIMARY KEY\\tid\\n'\n"
      "printf 'R\\torders\\tcustomer_id\\tcustomers\\n'\n"
      "printf 'R\\torders\\tnote_id\\tnotes\\tid\\n'\n"
      "printf 'I\\torders\\tix_note\\tnote, id DESC\\tunique\\n'\n"
      "printf 'O\\tfunction\\tcalc_total\\t\\t\\n'\n"
      "printf 'X\\ta\\tb\\tc\\td\\n'\n");
  Write("src/a.sql", "create table orders (id serial, total int);\n");
  ::setenv(kVar, "postgres://app:s3cret@db.internal:5433/shop?sslmode=disable", 1);
  ::setenv("PGPASSWORD", "inherited", 1);
  ::setenv("PGAPPNAME", "kept", 1);
  auto r = Run(true, true);
  ::unsetenv("PGAPPNAME");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(Slurp(dir_ + "/rec/args"), "2\n-X\n-q\n");
  EXPECT_EQ(Slurp(dir_ + "/rec/env"),
            "PGAPPNAME=kept\nPGDATABASE=shop\nPGHOST=db.internal\nPGPASSWORD=s3cret\nPGPORT=5433\n"
            "PGSSLMODE=disable\nPGUSER=app\n");
  EXPECT_EQ(Slurp(dir_ + "/rec/stdin"), CatalogueScript());
  EXPECT_EQ(r->origins, (std::vector<std::string>{"source", "catalogue"}));
  EXPECT_TRUE(r->gaps.empty());
  EXPECT_EQ(Described(*r),
            (std::vector<std::string>{
                "t orders: id(serial) total(int) note(text) key uq_ab/unique[a,b] key orders_pkey/primary[id] "
                "index ix_note/unique[note,id]",
                "r orders(note_id)->notes(id)", "o function calc_total"}));
  EXPECT_EQ(ResultJSON(*r).find("s3cret"), std::string::npos);
}

TEST_F(SchemaTree, CatalogueScriptHasTheSettingsAndSevenSelects) {
  std::string_view s = CatalogueScript();
  EXPECT_TRUE(s.starts_with("\\set ON_ERROR_STOP on\n\\pset format unaligned\n\\pset tuples_only on\n"
                            "\\pset fieldsep '\\t'\nSELECT 'T',"));
  size_t unions = 0;
  for (size_t at = s.find("UNION ALL"); at != std::string_view::npos; at = s.find("UNION ALL", at + 1)) ++unions;
  EXPECT_EQ(unions, 6u);
  EXPECT_TRUE(s.ends_with("WHERE trigger_schema NOT IN ('pg_catalog', 'information_schema');\n"));
}

TEST_F(SchemaTree, FailingClient) {
  FakePsql("echo 'FATAL: password authentication failed for user app' >&2\nexit 2\n");
  ::setenv(kVar, "postgres://app:s3cret@db/shop", 1);
  auto alone = Run(false, true);
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(alone.error().message(), "psql could not read the catalogue");
  Write("src/a.sql", "create table t (a int);");
  auto beside = Run(true, true);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(beside->gaps, std::vector<std::string>{"catalogue not read: other"});
}

TEST_F(SchemaTree, ClientEndedWithTheContext) {
  FakePsql("echo $$ > \"$rec/pid\"\nexec sleep 300\n");
  ::setenv(kVar, "postgres://db/shop", 1);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::string pid_file = dir_ + "/rec/pid";
  std::thread canceller([&, cancel = cancel] {
    while (Slurp(pid_file).empty()) ::usleep(10000);
    cancel();
  });
  auto r = Run(false, true, ctx);
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "psql could not read the catalogue");
  int pid = std::stoi(Slurp(pid_file));
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vexa::discovery::schema
