// The .NET row of the surface analysis: controller, service-contract and minimal-API routes,
// tables, jobs, queues and configuration keys from C#, appsettings keys, the unread kinds of a
// .NET tree and the .NET coverage recipe's steps.
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/discovery/surface/adapters.h"
#include "internal/discovery/surface/surface.h"
#include "internal/discovery/tests/scratch.h"

namespace vexa::discovery::surface {
namespace {

// Each element as "kind name @line".
std::vector<std::string> DotnetDescribed(const std::vector<model::Element>& elements) {
  std::vector<std::string> out;
  for (const auto& e : elements) {
    EXPECT_EQ(e.via, "dotnet");
    out.push_back(e.kind + " " + e.name + " @" + std::to_string(e.line));
  }
  return out;
}

struct DotnetCase {
  const char* name;
  const char* path;
  const char* text;
  std::vector<std::string> want;
};

TEST(ExtractDotnet, SourceCases) {
  const DotnetCase cases[] = {
      {"controller routes from the class prefix and the method template", "UsersController.cs",
       "[ApiController]\n[Route(\"api/[controller]\")]\npublic class UsersController : ControllerBase\n{\n"
       "    [HttpGet(\"{id}\")]\n    public IActionResult Get(int id) => Ok();\n"
       "    [HttpGet]\n    public IActionResult All() { return Ok(); }\n"
       "    [HttpGet(\"~/health\")]\n    public IActionResult Health() => Ok();\n"
       "    [HttpGet(\"/ping\")]\n    public IActionResult Ping() => Ok();\n"
       "    [Route(\"[action]\")]\n    [HttpPost]\n    public IActionResult Create()\n    {\n        return Ok();\n    }\n"
       "    [HttpGet(\"x\"), HttpHead(\"x\")]\n    public IActionResult Twice() => Ok();\n"
       "    [NonAction]\n    [HttpGet(\"no\")]\n    public void Helper() {}\n"
       "    public void Plain() {}\n}\n",
       {"route /api/users/{id} @5", "route /api/users @7", "route /health @9", "route /ping @11",
        "route /api/users/create @13", "route /api/users/x @19", "route /api/users/x @19"}},
      {"controllers by base list and by attribute", "C.cs",
       "public class Reports : Controller {\n  [HttpGet(\"[controller]/[action]\")]\n  public void Daily() {}\n}\n"
       "[ApiController]\n[Route(\"[controller]\")]\npublic class Foo {\n  [HttpDelete(template: \"x\")]\n"
       "  [HttpPut(template = \"{id}\")]\n  public void Put() {}\n}\n",
       // A template given with a colon is not read: that attribute routes to the prefix.
       {"route /reports/daily @2", "route /foo @8", "route /foo/{id} @8"}},
      {"attributes over several lines, a bracket in a string", "M.cs",
       "public class MController {\n  [HttpGet(\n    \"a[b\"\n  )]\n  public void A() {}\n}\n",
       {"route /a[b @2"}},
      {"service contracts", "IOrderService.cs",
       "[ServiceContract(Name = \"Orders\")]\npublic interface IOrderService {\n  [OperationContract]\n  Order Get(int id);\n"
       "  [OperationContract(Name = \"Fetch\")]\n  Order Load(int id);\n}\n"
       "[ServiceContract]\npublic interface IPlain {\n  [OperationContract]\n  void Get();\n}\n",
       {"route /Orders/Get @3", "route /Orders/Fetch @5", "route /IPlain/Get @10"}},
      {"minimal APIs with groups", "Program.cs",
       "var app = builder.Build();\nvar api = app.MapGroup(\"/api\");\nvar beta = api.MapGroup(\"beta\");\n"
       "beta.MapGet(\"/users/{id}\", (int id) => id);\napp.MapGet(\"/\", () => \"hi\");\n"
       "app.MapGroup(\"/lost\").MapGet(\"/x\", () => 1);\n",
       {"route /api/beta/users/{id} @4", "route / @5"}},
      {"tables, jobs and queues", "Data.cs",
       "[Table(\"Users\")]\npublic class User {}\npublic class Ctx : DbContext {\n  public DbSet<Order> Orders { get; set; }\n"
       "  void M(ModelBuilder b) { b.Entity<Log>().ToTable(\"tbl_Log\"); }\n}\n"
       "public class Cleanup : BackgroundService {}\npublic class OrderConsumer : IConsumer<Order> {}\n"
       "class S { void Go() {\n RecurringJob.AddOrUpdate(\"nightly\", () => Run(), Cron.Daily);\n"
       " RecurringJob.AddOrUpdate<Mailer>(m => m.Send(), Cron.Daily);\n"
       " RecurringJob.AddOrUpdate(() => Jobs.Purge(), Cron.Daily);\n"
       " var p = client.CreateProcessor(\"orders\", \"audit\");\n}\n"
       " public void Run([ServiceBusTrigger(\"inbox\")] string m) {}\n}\n",
       {"table users @1", "job Cleanup @7", "queue OrderConsumer @8", "job nightly @10", "job Mailer.Send @11",
        "job Jobs.Purge @12", "queue orders/audit @13", "queue inbox @15", "table orders @4", "table tbl_log @5"}},
      {"configuration keys", "Startup.cs",
       "var k = Configuration[\"Jwt:Key\"];\nvar p = _config.GetValue<int>(\"Port\");\n"
       "var c = Configuration.GetConnectionString(\"Main\");\n",
       {"config Jwt:Key @1", "config Port @2", "config ConnectionStrings:Main @3"}},
      {"comments hide code and keep the lines", "K.cs",
       "/* [Route(\"x\")]\n public class HiddenController {\n   [HttpGet] void A() {}\n*/\n"
       "// app.MapGet(\"/gone\", () => 1);\nvar s = \"// not a comment\"; var v = @\"a\"\"/*\"; app.MapGet(\"/kept\", () => 1);\n",
       {"route /kept @6"}},
  };
  for (const DotnetCase& c : cases) {
    EXPECT_EQ(DotnetDescribed(extractDotnet(c.path, c.text)), c.want) << c.name;
  }
}

TEST(ExtractDotnet, RouteJoining) {
  EXPECT_EQ(dotnetJoinRoute("", ""), "/");
  EXPECT_EQ(dotnetJoinRoute("/api/", "/x/"), "/api/x");
  EXPECT_EQ(dotnetJoinRoute("/", "x"), "/x");
  EXPECT_EQ(dotnetJoinRoute("api", ""), "/api");
}

TEST(ExtractDotnet, AppsettingsKeys) {
  const DotnetCase cases[] = {
      {"comments, trailing commas and an empty array, ordered by name", "src/appsettings.Development.json",
       "\xEF\xBB\xBF{\n  // log levels\n  \"Logging\": {\n    \"LogLevel\": { \"Default\": \"Warning\" } /* x */\n  },\n"
       "  \"Hosts\": [],\n  \"Empty\": {},\n}\n",
       {"config Hosts @6", "config Logging:LogLevel:Default @4"}},
      {"arrays carry no index", "appsettings.json",
       "{\"Items\": [{\"Id\": 1}, {\"Id\": 2}], \"Url\": \"http://x//y\"}",
       {"config Items:Id @1", "config Items:Id @1", "config Url @1"}},
      {"other JSON files give nothing", "package.json", "{\"name\": \"x\"}", {}},
      {"a syntax error gives only the gap", "cfg/appsettings.json", "{\"A\": 1,, \"B\": 2}",
       {"gap cfg/appsettings.json is not valid JSON, so its keys were not read @0"}},
      {"trailing data gives the gap", "appsettings.json", "{\"A\": 1} {}",
       {"gap appsettings.json is not valid JSON, so its keys were not read @0"}},
  };
  for (const DotnetCase& c : cases) {
    EXPECT_EQ(DotnetDescribed(extractDotnet(c.path, c.text)), c.want) << c.name;
  }
}

class DotnetTree : public testing_support::Scratch {};

TEST_F(DotnetTree, GapsOfADotnetProject) {
  Write("Shop.sln", "");
  Write("Views/Home/Index.cshtml", "");
  Write("Views/Home/About.cshtml", "");
  Write("Pages/A.cshtml", "");
  Write("Legacy/Mod.vb", "");
  Write("Startup.cs", "// app.MapControllerRoute(\"x\");\napp.MapControllerRoute(name: \"default\", pattern: \"{controller}\");\n");
  Write("web.config", "<configuration><system.serviceModel></system.serviceModel></configuration>");
  auto r = Surface(dir_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->gaps, (std::vector<std::string>{
                         "dotnet",
                         "dotnet: 1 Visual Basic source files not read (first: Legacy/Mod.vb)",
                         "dotnet: 3 Razor views and pages files not read (first: Pages/A.cshtml)",
                         "dotnet: WCF services declared in configuration are not read (first: web.config)",
                         "dotnet: conventional controller routes (MapControllerRoute) are not enumerated (first: Startup.cs)",
                     }));
}

TEST_F(DotnetTree, NoProjectFileNoDotnetGaps) {
  Write("Views/Index.cshtml", "");
  Write("appsettings.json", "{oops");
  EXPECT_TRUE(DotnetGaps(dir_).empty());
  auto r = Surface(dir_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->gaps, std::vector<std::string>{"dotnet: appsettings.json is not valid JSON, so its keys were not read"});
}

TEST_F(DotnetTree, RecipeDetectionAndReport) {
  std::string report = dir_ + "/out";
  Write("p/Top.sln", "");
  Write("p/a/Deep.sln", "");
  Write("p/a/A.csproj", "");
  DotnetDetection sln = detectDotnet(dir_ + "/p", report);
  EXPECT_TRUE(sln.found);
  EXPECT_EQ(sln.command, (std::vector<std::string>{"dotnet", "test", dir_ + "/p/Top.sln", "--collect:XPlat Code Coverage",
                                                   "--results-directory", report}));
  Write("q/a/A.csproj", "");
  Write("q/b/B.csproj", "");
  DotnetDetection several = detectDotnet(dir_ + "/q", report);
  EXPECT_TRUE(several.found);
  EXPECT_TRUE(several.command.empty());
  EXPECT_EQ(several.gap, "several projects and no solution file to test them together");
  Write("r/src/R.csproj", "");
  DotnetDetection one = detectDotnet(dir_ + "/r", report);
  ASSERT_EQ(one.command.size(), 6u);
  EXPECT_EQ(one.command[2], dir_ + "/r/src/R.csproj");
  EXPECT_FALSE(detectDotnet(dir_ + "/nothing", report).found);

  EXPECT_EQ(dotnetReport(dir_, report), report + "/coverage.cobertura.xml");
  Write("out/zz/coverage.cobertura.xml", "");
  Write("out/b1/coverage.cobertura.xml", "");
  Write("out/a0/other.xml", "");
  EXPECT_EQ(dotnetReport(dir_, report), report + "/b1/coverage.cobertura.xml");
}

}  // namespace
}  // namespace vexa::discovery::surface
