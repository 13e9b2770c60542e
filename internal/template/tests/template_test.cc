// Template language: output, built-ins, variables, control structures, and the exact error
// texts users see for parse and execution failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

#include "internal/template/json_value.h"
#include "internal/template/template.h"

namespace vexa::tmpl {
namespace {

Value Str(const char* s) { return Value::StringRef(s); }

// A record standing in for a message: scalars, a list, a map, an unset nested message, an
// enumeration and a function-valued member.
Value TestData() {
  static const Value data = [] {
    auto fn = std::make_shared<Func>();
    fn->params = {ArgType::kString};
    fn->call = [](std::span<const Value> a) -> Result<Value> {
      return Value::String("fn(" + std::string(a[0].as_string()) + ")");
    };
    auto region = Value::MakeRecord("*pb.Region", {{"Name", Str("eu")}});
    return Value::MakeRecord(
        "*pb.Project",
        {{"Name", Str("vexa")},
         {"Count", Value::Int(3)},
         {"U", Value::Uint(5)},
         {"F", Value::Float(1.5)},
         {"True", Value::Bool(true)},
         {"Empty", Str("")},
         {"Items", Value::MakeList({Str("a"), Str("b"), Str("c")})},
         {"EmptyList", Value::MakeList({})},
         {"Map", Value::MakeMap({{"b", Value::Int(2)}, {"a", Value::Int(1)}, {"c", Value::Int(3)}})},
         {"Regions", Value::MakeList({region})},
         {"Region", region},
         {"Unset", Value::NilOf("*pb.Region")},
         {"State", Value::NamedInt(2, "RUNNING")},
         {"Fn", Value::FromFunc(fn)}});
  }();
  return data;
}

FuncMap TestFuncs() {
  FuncMap f;
  f.Add("bold", {ArgType::kString}, [](std::span<const Value> a) -> Result<Value> {
    return Value::String("<b>" + std::string(a[0].as_string()) + "</b>");
  });
  f.Add("abbr", {ArgType::kInt, ArgType::kString}, [](std::span<const Value> a) -> Result<Value> {
    return Value::String(std::string(a[1].as_string().substr(0, static_cast<std::size_t>(a[0].as_int()))));
  });
  f.Add("fail", {}, [](std::span<const Value>) -> Result<Value> { return Error("it broke"); });
  f.Add("join", {ArgType::kString, ArgType::kAny},
        [](std::span<const Value> a) -> Result<Value> {
          std::string out;
          for (std::size_t i = 1; i < a.size(); ++i) {
            if (i > 1) out += a[0].as_string();
            out += ValueText(a[i]);
          }
          return Value::String(out);
        },
        /*variadic=*/true);
  return f;
}

struct Outcome {
  std::string out;
  std::string err;
};

Outcome Render(const std::string& text, const Value& data) {
  Outcome o;
  auto t = Template::Parse("print", text, TestFuncs());
  if (!t.ok()) {
    o.err = t.error().message();
    return o;
  }
  auto r = t->Execute(o.out, data);
  if (!r.ok()) o.err = r.error().message();
  return o;
}

struct Case {
  const char* name;
  std::string text;
  std::string want;  // output when `err` is empty
  std::string err = {};
};

void RunCases(const std::vector<Case>& cases, const Value& data) {
  for (const auto& c : cases) {
    Outcome o = Render(c.text, data);
    EXPECT_EQ(o.err, c.err) << c.name << ": " << c.text;
    if (c.err.empty()) {
      EXPECT_EQ(o.out, c.want) << c.name << ": " << c.text;
    }
  }
}

TEST(Template_Syntax, ActionsTrimmingCommentsAndLiterals) {
  RunCases(
      {
          {"plain text", "hello", "hello"},
          {"field", "{{.Name}}", "vexa"},
          {"dot of a scalar", "{{with .Name}}{{.}}{{end}}", "vexa"},
          {"trim both sides", "a  \n {{- .Name -}} \n  b", "avexab"},
          {"minus without space is a number", "{{-3}}", "-3"},
          {"comment", "a{{/* note */}}b", "ab"},
          {"trimmed comment", "a \n{{- /* note */ -}}\n b", "ab"},
          {"raw string", "{{`a\\n`}}", "a\\n"},
          {"escaped string", "{{\"a\\tb\"}}", "a\tb"},
          {"char constant", "{{'a'}}", "97"},
          {"hex and underscores", "{{0x1F}} {{1_000}}", "31 1000"},
          {"floats print like the original", "{{1.5}} {{1e6}} {{123456.0}} {{0.000001}}", "1.5 1e+06 123456 1e-06"},
          {"bools and nil in print", "{{true}} {{print nil}}", "true <nil>"},
          {"parenthesised pipeline", "{{(len .Items) | printf \"%d items\"}}", "3 items"},
          {"chain on a parenthesised term", "{{(index .Regions 0).Name}}", "eu"},
          {"nested fields", "{{.Region.Name}}", "eu"},
          {"enum prints its name", "{{.State}}", "RUNNING"},
          {"list and map default forms", "{{.Items}} {{.Map}}", "[a b c] map[a:1 b:2 c:3]"},
          {"typed nil prints nil", "{{.Unset}}", "<nil>"},
          {"newline inside an action", "{{.Name\n}}", "vexa"},
      },
      TestData());
}

TEST(Template_Control, IfElseChainsWithRangeAndVariables) {
  RunCases(
      {
          {"if true", "{{if .True}}y{{else}}n{{end}}", "y"},
          {"empty string is false", "{{if .Empty}}y{{else}}n{{end}}", "n"},
          {"empty list is false", "{{if .EmptyList}}y{{else}}n{{end}}", "n"},
          {"typed nil is false", "{{if .Unset}}y{{else}}n{{end}}", "n"},
          {"zero is false", "{{if 0}}y{{else}}n{{end}}", "n"},
          {"else if chain picks the second",
           "{{if eq .Count 1}}one{{else if eq .Count 3}}three{{else}}other{{end}}", "three"},
          {"else if chain falls through", "{{if eq .Count 1}}one{{else if eq .Count 2}}two{{else}}other{{end}}",
           "other"},
          {"with sets dot", "{{with .Region}}{{.Name}}{{end}}", "eu"},
          {"with else", "{{with .Empty}}x{{else}}empty{{end}}", "empty"},
          {"else with", "{{with .Empty}}x{{else with .Name}}{{.}}{{end}}", "vexa"},
          {"range list", "{{range .Items}}[{{.}}]{{end}}", "[a][b][c]"},
          {"range index and element", "{{range $i, $e := .Items}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
          {"range map in key order", "{{range $k, $v := .Map}}{{$k}}:{{$v}},{{end}}", "a:1,b:2,c:3,"},
          {"range one variable gets the element", "{{range $e := .Items}}{{$e}}{{end}}", "abc"},
          {"range else", "{{range .EmptyList}}x{{else}}none{{end}}", "none"},
          {"range missing key is empty", "{{range .Map.zz}}x{{else}}none{{end}}", "none"},
          {"range over an integer", "{{range 3}}{{.}}{{end}}", "012"},
          {"break and continue",
           "{{range .Items}}{{if eq . \"b\"}}{{continue}}{{end}}{{if eq . \"c\"}}{{break}}{{end}}{{.}}{{end}}", "a"},
          {"dollar is the data", "{{range .Items}}{{$.Name}}{{end}}", "vexavexavexa"},
          {"declare and assign", "{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
          {"assign inside range reaches outer variable",
           "{{$last := \"\"}}{{range .Items}}{{$last = .}}{{end}}{{$last}}", "c"},
          {"variables end with their block", "{{if true}}{{$y := 1}}{{$y}}{{end}}", "1"},
          {"variable fields", "{{$r := .Region}}{{$r.Name}}", "eu"},
          {"define and template", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\" .Name}}", "[vexa]"},
          {"template without data gets nil", "{{define \"x\"}}[{{.}}]{{end}}{{template \"x\"}}", "[<no value>]"},
          {"block renders its body", "{{block \"b\" .Count}}<{{.}}>{{end}}", "<3>"},
          {"callee does not see caller's variables",
           "{{define \"x\"}}{{$}}{{end}}{{$v := 1}}{{template \"x\" .Count}}", "3"},
      },
      TestData());
}

TEST(Template_Builtins, EachBuiltinWithTheOriginalSemantics) {
  RunCases(
      {
          {"and returns the deciding value", "{{and 1 0 2}}|{{and 1 2}}", "0|2"},
          {"or returns the deciding value", "{{or 0 \"\" \"x\"}}|{{or 0 \"\"}}", "x|"},
          {"and short-circuits", "{{and 0 .Unset.Name}}", "0"},
          {"or short-circuits", "{{or 1 (index .Items 9)}}", "1"},
          {"and takes the piped value last", "{{2 | and 1}}", "2"},
          {"not", "{{not 0}} {{not .Name}}", "true false"},
          {"len", "{{len .Items}} {{len .Map}} {{len .Name}}", "3 3 4"},
          {"index list map and string", "{{index .Items 1}} {{index .Map \"c\"}} {{index .Name 0}}", "b 3 118"},
          {"index missing map key", "{{index .Map \"zz\"}}", "<no value>"},
          {"nested index", "{{index .Regions 0 | printf \"%v\"}}", "{eu}"},
          {"slice", "{{slice .Name 1 3}} {{slice .Items 1}} {{slice .Items}}", "ex [b c] [a b c]"},
          {"print spacing", "{{print 1 2 \"a\" \"b\" 3}}", "1 2ab3"},
          {"println", "{{println 1 \"a\"}}", "1 a\n"},
          {"printf", "{{printf \"%s-%d\" .Name .Count}}", "vexa-3"},
          {"printf from a pipe", "{{.Name | printf \"%q\"}}", "\"vexa\""},
          {"printf of a list", "{{printf \"%v\" .Items}}", "[a b c]"},
          {"eq across integer kinds", "{{eq .U 5}} {{eq .Count 3}} {{eq .State 2}}", "true true true"},
          {"eq with several", "{{eq .Name \"a\" \"vexa\"}} {{eq .Name \"a\" \"b\"}}", "true false"},
          {"ne", "{{ne .Count 4}}", "true"},
          {"lt le gt ge", "{{lt 1 2}} {{le 2 2}} {{gt 2.5 1.5}} {{ge \"a\" \"b\"}}", "true true true false"},
          {"lt across signs", "{{lt .U -1}} {{lt -1 .U}}", "false true"},
          {"html", "{{html \"<a href='x'>&\\\"\"}}", "&lt;a href=&#39;x&#39;&gt;&amp;&#34;"},
          {"js", "{{js \"a'b\\\"<>=\\n\"}}", "a\\'b\\\"\\u003C\\u003E\\u003D\\u000A"},
          {"urlquery", "{{urlquery \"a b&c/d\"}}", "a+b%26c%2Fd"},
          {"escapers join their arguments", "{{html 1 2}}", "1 2"},
          {"call", "{{call .Fn \"x\"}}", "fn(x)"},
          {"caller functions and pipelines", "{{.Name | abbr 2 | bold}}", "<b>ve</b>"},
          {"variadic caller function", "{{join \",\" 1 \"a\" .Count}}", "1,a,3"},
      },
      TestData());
}

TEST(Template_Errors, ExecutionErrorsReadAsTheOriginal) {
  RunCases(
      {
          {"missing field", "{{.Foo}}", "",
           "template: print:1:2: executing \"print\" at <.Foo>: can't evaluate field Foo in type *pb.Project"},
          {"nil pointer", "{{.Unset.Name}}", "",
           "template: print:1:8: executing \"print\" at <.Unset.Name>: nil pointer evaluating *pb.Region.Name"},
          {"index out of range", "{{index .Items 5}}", "",
           "template: print:1:2: executing \"print\" at <index .Items 5>: error calling index: index out of range: 5"},
          {"wrong arg count", "{{len}}", "",
           "template: print:1:2: executing \"print\" at <len>: wrong number of args for len: want 1 got 0"},
          {"wrong arg count variadic", "{{printf}}", "",
           "template: print:1:2: executing \"print\" at <printf>: wrong number of args for printf: want at least 1 got 0"},
          {"field with arguments", "{{.Name 1}}", "",
           "template: print:1:2: executing \"print\" at <.Name>: Name has arguments but cannot be invoked as function"},
          {"argument to a literal", "{{\"x\" 1}}", "",
           "template: print:1:2: executing \"print\" at <\"x\">: can't give argument to non-function \"x\""},
          {"calling a non-function", "{{call .Name}}", "",
           "template: print:1:2: executing \"print\" at <call .Name>: error calling call: non-function .Name of type string"},
          {"literal of the wrong type", "{{bold 3}}", "",
           "template: print:1:7: executing \"print\" at <3>: expected string; found 3"},
          {"value of the wrong type", "{{bold .Count}}", "",
           "template: print:1:7: executing \"print\" at <.Count>: wrong type for value; expected string; got int"},
          {"function error", "{{fail}}", "",
           "template: print:1:2: executing \"print\" at <fail>: error calling fail: it broke"},
          {"incompatible comparison", "{{eq .Count \"3\"}}", "",
           "template: print:1:2: executing \"print\" at <eq .Count \"3\">: error calling eq: incompatible types for comparison"},
          {"invalid comparison", "{{lt true false}}", "",
           "template: print:1:2: executing \"print\" at <lt true false>: error calling lt: invalid type for comparison"},
          {"field of a scalar", "{{.Name.Foo}}", "",
           "template: print:1:7: executing \"print\" at <.Name.Foo>: can't evaluate field Foo in type string"},
          {"range over a scalar", "{{range .Name}}{{end}}", "",
           "template: print:1:8: executing \"print\" at <.Name>: range can't iterate over vexa"},
          {"undefined template", "{{template \"nope\"}}", "",
           "template: print:1:11: executing \"print\" at <{{template \"nope\"}}>: template \"nope\" not defined"},
          {"error inside a defined template names it", "{{define \"x\"}}{{.Foo}}{{end}}{{template \"x\" .}}", "",
           "template: print:1:16: executing \"x\" at <.Foo>: can't evaluate field Foo in type *pb.Project"},
          {"line and column on a later line", "a\n  {{.Foo}}", "",
           "template: print:2:4: executing \"print\" at <.Foo>: can't evaluate field Foo in type *pb.Project"},
          {"nil is not a command", "{{nil}}", "",
           "template: print:1:2: executing \"print\" at <nil>: nil is not a command"},
      },
      TestData());
}

TEST(Template_Errors, ParseErrorsReadAsTheOriginal) {
  RunCases(
      {
          {"undefined function", "{{foo}}", "", "template: print:1: function \"foo\" not defined"},
          {"single closing brace", "{{.Foo}", "", "template: print:1: unexpected \"}\" in operand"},
          {"unclosed action", "{{.Foo", "", "template: print:1: unclosed action"},
          {"unclosed action over lines", "{{.Foo\n", "", "template: print:2: unclosed action started at print:1"},
          {"missing end", "{{if .X}}a", "", "template: print:1: unexpected EOF"},
          {"stray end", "a\n{{end}}", "", "template: print:2: unexpected {{end}}"},
          {"stray else", "{{else}}", "", "template: print:1: unexpected {{else}}"},
          {"two elses", "{{if .X}}{{else}}{{else}}{{end}}", "", "template: print:1: expected end; found {{else}}"},
          {"missing value", "{{range}}{{end}}", "", "template: print:1: missing value for range"},
          {"undefined variable", "{{$x}}", "", "template: print:1: undefined variable \"$x\""},
          {"variable out of scope", "{{if true}}{{$x := 1}}{{end}}{{$x}}", "",
           "template: print:1: undefined variable \"$x\""},
          {"unclosed comment", "{{/* x }}", "", "template: print:1: unclosed comment"},
          {"comment not closing the action", "{{/* x */ .X}}", "",
           "template: print:1: comment ends before closing delimiter"},
          {"literal in a later stage", "{{.X | 3}}", "", "template: print:1: non executable command in pipeline stage 2"},
          {"break outside range", "{{break}}", "", "template: print:1: {{break}} outside {{range}}"},
          {"unclosed paren", "{{(1}}", "", "template: print:1: unclosed left paren"},
          {"unexpected paren", "{{)}}", "", "template: print:1: unexpected \")\" in command"},
          {"unterminated string", "{{\"abc}}", "", "template: print:1: unterminated quoted string"},
          {"bad number", "{{3x}}", "", "template: print:1: bad number syntax: \"3x\""},
          {"stray character", "{{#}}", "", "template: print:1: unexpected \"#\" in command"},
          {"field after a literal", "{{\"a\".X}}", "", "template: print:1: unexpected . after term \"\\\"a\\\"\""},
          {"long token is cut", "{{.X \"abcdefghijklmnop\"=}}", "",
           "template: print:1: unexpected \"=\" in operand"},
          {"too many declarations", "{{$a, $b := 1}}", "", "template: print:1: too many declarations in command"},
          {"redefinition", "{{define \"a\"}}x{{end}}{{define \"a\"}}y{{end}}", "",
           "template: print:1: template: multiple definition of template \"a\""},
      },
      TestData());
}

TEST(Template_Output, PartialOutputStaysWrittenOnError) {
  auto t = Template::Parse("print", "abc{{.Foo}}def");
  ASSERT_TRUE(t.ok());
  std::string out = "before:";
  auto r = t->Execute(out, TestData());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(out, "before:abc");

  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_FALSE(t->Execute(f, TestData()).ok());
  std::rewind(f);
  char buf[16] = {};
  auto n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "abc");
}

TEST(Template_Output, EmptyTemplatePrintsNothingAndParsedTemplateIsReusable) {
  auto empty = Template::Parse("print", "");
  ASSERT_TRUE(empty.ok());
  std::string out;
  EXPECT_TRUE(empty->Execute(out, Value()).ok());
  EXPECT_EQ(out, "");

  auto t = Template::Parse("print", "{{range .Items}}{{.}}{{end}};");
  ASSERT_TRUE(t.ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->Execute(out, TestData()).ok());
  EXPECT_EQ(out, "abc;abc;abc;");
}

TEST(Template_Json, DocumentsAsMapsWithMissingAndNullKeys) {
  auto doc = nlohmann::ordered_json::parse(
      R"({"severity":"INFO","message":"hi","n":7,"big":1234567.0,"z":1,"a":{"b":[1,"x"]},"nothing":null})");
  Value data = FromJson(doc);
  RunCases(
      {
          {"member", "{{.severity}} {{.message}}", "INFO hi"},
          {"missing key", "{{.logger}}", "<no value>"},
          {"null prints as no value", "{{.nothing}}", "<no value>"},
          {"missing key is false", "{{if .logger}}x{{else}}none{{end}}", "none"},
          {"integers stay integers", "{{.n}} {{.big}}", "7 1.234567e+06"},
          {"nested", "{{index .a.b 1}}", "x"},
          {"range in key order", "{{range $k, $v := .}}{{$k}} {{end}}", "a big message n nothing severity z "},
          {"missing then deeper", "{{.logger.name}}", "<no value>"},
          {"colour-style pipeline",
           "{{ .severity | bold }}{{if .logger}} {{ .logger | abbr 30 }}{{end}} {{ .message }}", "<b>INFO</b> hi"},
          {"nil passed to a string function", "{{ .nothing | bold }}", "",
           "template: print:1:14: executing \"print\" at <bold>: invalid value; expected string"},
          {"missing passed to a string function", "{{bold .logger}}", "",
           "template: print:1:7: executing \"print\" at <.logger>: invalid value; expected string"},
          {"walking into null", "{{.nothing.x}}", "",
           "template: print:1:10: executing \"print\" at <.nothing.x>: nil pointer evaluating interface {}.x"},
          {"key with arguments", "{{.message 1}}", "",
           "template: print:1:2: executing \"print\" at <.message>: message is not a method but has arguments"},
      },
      data);
}

TEST(Template_Objects, MethodsAreCalledWithArguments) {
  class Greeter final : public Object {
   public:
    std::string TypeName() const override { return "*main.Greeter"; }
    Value Field(std::string_view name) const override {
      return name == "Who" ? Value::StringRef("world") : Value();
    }
    Value Method(std::string_view name) const override {
      if (name != "Greet") return Value();
      auto f = std::make_shared<Func>();
      f->params = {ArgType::kString};
      f->call = [](std::span<const Value> a) -> Result<Value> {
        return Value::String("hello " + std::string(a[0].as_string()));
      };
      return Value::FromFunc(f);
    }
  };
  Value g = Value::FromObject(std::make_shared<Greeter>());
  RunCases(
      {
          {"method with argument", "{{.Greet .Who}}", "hello world"},
          {"method from a pipe", "{{\"bob\" | .Greet}}", "hello bob"},
          {"method arity", "{{.Greet}}", "",
           "template: print:1:2: executing \"print\" at <.Greet>: wrong number of args for Greet: want 1 got 0"},
      },
      g);
}

TEST(Template_Items, ListWrapperAsThePrinterOffersIt) {
  Value items = Value::MakeRecord(
      "struct { Items []interface {} }",
      {{"Items", Value::MakeList({TestData(), TestData()})}});
  Outcome o = Render("{{range .Items}}{{.Name}}\n{{end}}", items);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "vexa\nvexa\n");
}

TEST(Template_Limits, DeepNestingAndRecursionAreRefused) {
  std::string parens(20000, '(');
  Outcome o = Render("{{" + parens + "1" + std::string(20000, ')') + "}}", Value());
  EXPECT_NE(o.err.find("max expression depth exceeded"), std::string::npos) << o.err;

  std::string ifs;
  for (int i = 0; i < 20000; ++i) ifs += "{{if true}}";
  for (int i = 0; i < 20000; ++i) ifs += "{{end}}";
  o = Render(ifs, Value());
  EXPECT_NE(o.err.find("max expression depth exceeded"), std::string::npos) << o.err;

  o = Render("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}", Value());
  EXPECT_NE(o.err.find("exceeded maximum template depth (200)"), std::string::npos) << o.err;
  EXPECT_EQ(o.out.size(), 200u);
}

// Random mutations of valid templates must only ever produce results or errors.
TEST(Template_Fuzz, MalformedTemplatesNeverCrash) {
  const std::vector<std::string> seeds = {
      "{{.Name}}",
      "{{if eq .Count 1}}a{{else if .True}}b{{else}}c{{end}}",
      "{{range $i, $e := .Items}}{{$i}}{{$e | printf \"%s\"}}{{end}}",
      "{{with .Region}}{{.Name}}{{else}}x{{end}}",
      "{{define \"x\"}}{{.}}{{end}}{{template \"x\" .Name}}{{block \"b\" .}}{{.Count}}{{end}}",
      "{{- /* c */ -}} {{(index .Regions 0).Name}} {{slice .Items 1 2}} {{and 1 (or 0 2)}}",
      "{{$x := 1}}{{$x = 2}}{{range .Map}}{{break}}{{end}}{{'a'}}{{0x1p-2}}{{`raw`}}",
  };
  const std::string alphabet = "{}()$.|:=-\"'`/* \n\tabcdefx0123456789ifendrangewithelse";
  std::mt19937 rng(12345);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int parsed = 0;
  for (int iter = 0; iter < 4000; ++iter) {
    std::string t = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(6));
    for (int e = 0; e < edits; ++e) {
      std::size_t at = t.empty() ? 0 : pick(t.size() + 1);
      switch (pick(4)) {
        case 0:
          t.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
        case 1:
          if (!t.empty() && at < t.size()) t.erase(at, 1 + pick(3));
          break;
        case 2:
          t.insert(at, seeds[pick(seeds.size())].substr(0, pick(12)));
          break;
        default:
          t.insert(at, 1, static_cast<char>(pick(256)));
          break;
      }
    }
    auto tp = Template::Parse("print", t, TestFuncs());
    if (!tp.ok()) continue;
    ++parsed;
    std::string out;
    (void)tp->Execute(out, TestData());
  }
  EXPECT_GT(parsed, 100);  // the mutations still exercise the executor
}

}  // namespace
}  // namespace vexa::tmpl
