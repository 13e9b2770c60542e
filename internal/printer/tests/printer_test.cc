// The printer's output formats, messages and text dispatch, checked byte for byte.
#include "internal/printer/printer.h"

#include <gtest/gtest.h>

#include "internal/printer/records.h"
#include "internal/printer/text_views.h"
#include "pelmo/auth/v1/auth.pb.h"
#include "pelmo/projects/v1/projects.pb.h"

namespace vexa::printer {
namespace {

// Spaces and tabs made visible, so that a failing golden shows trailing blanks.
std::string Visible(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == ' ') out += "\xC2\xB7";
    else if (c == '\t') out += "\xE2\x86\x92";
    else out += c;
  }
  return out;
}

struct Capture {
  std::string out;
  std::string err;
  std::unique_ptr<Printer> p;
};

std::unique_ptr<Capture> Make(std::string output, bool verbose = false, bool quiet = false) {
  auto c = std::make_unique<Capture>();
  Streams s;
  s.out = [c = c.get()](std::string_view t) { c->out += t; };
  s.err = [c = c.get()](std::string_view t) { c->err += t; };
  s.now = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789LL)); };
  c->p = New(std::move(output), "my-project", verbose, quiet, "auto", std::move(s));
  return c;
}

ConfigValues ThreeValues() {
  return ConfigValues{.Values = {{"project", "p-1"}, {"foo", "bar"}, {"a<b", "x&y"}}};
}

TEST(Printer_New, SplitsTemplateAtFirstEqualsAndDropsPageMode) {
  struct Case {
    std::string output;
    std::string format;
    std::string tmpl;
    std::string pageMode;
  } cases[] = {
      {"text", "text", "", "auto"},
      {"go-template={{.A}}={{.B}}", "go-template", "{{.A}}={{.B}}", ""},
      {"go-template=", "go-template", "", ""},
      {"go-template", "go-template", "", "auto"},
      {"yaml", "yaml", "", "auto"},
  };
  for (const auto& c : cases) {
    auto p = New(c.output, "", false, false, "auto");
    EXPECT_EQ(p->format(), c.format) << c.output;
    EXPECT_EQ(p->goTemplate(), c.tmpl) << c.output;
    EXPECT_EQ(p->pageMode(), c.pageMode) << c.output;
  }
}

TEST(Printer_Object, UnknownFormatFailsAtFirstPrint) {
  auto c = Make("yaml");
  ConfigValues v = ThreeValues();
  Result<void> r = c->p->Object(Output::Record(v));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid output format yaml");
  EXPECT_EQ(c->out, "");
  EXPECT_FALSE(c->p->IsText());
}

TEST(Printer_Json, RecordsListsAndNothingInBothLayouts) {
  ConfigValues values = ThreeValues();
  ConfigContexts contexts{.Contexts = {"default", "ci"}};
  CurrentConfig current{.Name = "default", .Values = {{"k", "v"}}};
  std::vector<ConfigValues> empty;
  struct Case {
    std::string name;
    Output value;
    std::string json;
    std::string compact;
  } cases[] = {
      {"values in key order, html escaped", Output::Record(values),
       "{\n  \"a\\u003cb\": \"x\\u0026y\",\n  \"foo\": \"bar\",\n  \"project\": \"p-1\"\n}\n",
       "{\"a\\u003cb\":\"x\\u0026y\",\"foo\":\"bar\",\"project\":\"p-1\"}\n"},
      {"contexts as bare array", Output::Record(contexts), "[\n  \"default\",\n  \"ci\"\n]\n",
       "[\"default\",\"ci\"]\n"},
      {"current config members", Output::Record(current),
       "{\n  \"Name\": \"default\",\n  \"Values\": {\n    \"k\": \"v\"\n  }\n}\n",
       "{\"Name\":\"default\",\"Values\":{\"k\":\"v\"}}\n"},
      {"empty list", Output::Records(empty), "[]\n", "[]\n"},
      {"no value", Output(), "null\n", "null\n"},
      {"type marker", Output::TypeMarkerOf<ConfigValues>(), "", ""},
      {"text", Output::Text("a\"b"), "\"a\\\"b\"\n", "\"a\\\"b\"\n"},
  };
  for (const auto& c : cases) {
    auto j = Make("json");
    ASSERT_TRUE(j->p->Object(c.value).ok()) << c.name;
    EXPECT_EQ(Visible(j->out), Visible(c.json)) << c.name;
    auto k = Make("json-compact");
    ASSERT_TRUE(k->p->Object(c.value).ok()) << c.name;
    EXPECT_EQ(Visible(k->out), Visible(c.compact)) << c.name;
  }
}

TEST(Printer_Json, MessageListsPutEachElementOnItsOwnLine) {
  std::vector<pelmo::projects::v1::Role> roles(2);
  roles[0].set_name("projects/p/roles/admin");
  roles[1].set_name("projects/p/roles/viewer");
  auto k = Make("json-compact");
  ASSERT_TRUE(k->p->Object(Output::Messages(roles)).ok());
  EXPECT_EQ(k->out,
            "[\n  {\"name\":\"projects/p/roles/admin\"},\n  {\"name\":\"projects/p/roles/viewer\"}\n]\n");

  auto j = Make("json");
  ASSERT_TRUE(j->p->Object(Output::Messages(roles)).ok());
  EXPECT_EQ(j->out,
            "[\n  {\n    \"name\": \"projects/p/roles/admin\"\n  },\n  {\n    \"name\": "
            "\"projects/p/roles/viewer\"\n  }\n]\n");

  std::vector<pelmo::projects::v1::Role> none;
  auto e = Make("json");
  ASSERT_TRUE(e->p->Object(Output::Messages(none)).ok());
  EXPECT_EQ(e->out, "[]\n");

  pelmo::auth::v1::CurrentToken token;
  token.set_token_name("t-1");
  token.set_token_type(pelmo::auth::v1::SESSION);
  auto one = Make("json");
  ASSERT_TRUE(one->p->Object(Output::Message(token)).ok());
  EXPECT_EQ(one->out, "{\n  \"tokenType\": \"SESSION\",\n  \"tokenName\": \"t-1\"\n}\n");
}

TEST(Printer_Template, RendersRecordsListsAndMessages) {
  ConfigValues values = ThreeValues();
  std::vector<ConfigValues> list{values, ConfigValues{}};
  pelmo::auth::v1::CurrentToken token;
  token.set_token_name("t-1");
  token.add_groups("g1");
  token.add_groups("g2");
  struct Case {
    std::string tmpl;
    Output value;
    std::string out;
  } cases[] = {
      {"{{.Values.foo}}", Output::Record(values), "bar"},
      {"{{.Values.missing}}", Output::Record(values), "<no value>"},
      {"{{range $k, $v := .Values}}{{$k}}={{$v}};{{end}}", Output::Record(values),
       "a<b=x&y;foo=bar;project=p-1;"},
      {"{{len .Items}}", Output::Records(list), "2"},
      {"{{.TokenName}} {{range .Groups}}[{{.}}]{{end}}", Output::Message(token), "t-1 [g1][g2]"},
      {"", Output::Record(values), ""},
      {"{{.}}", Output::Text("plain"), "plain"},
  };
  for (const auto& c : cases) {
    auto t = Make("go-template=" + c.tmpl);
    Result<void> r = t->p->Object(c.value);
    ASSERT_TRUE(r.ok()) << c.tmpl << ": " << r.error().message();
    EXPECT_EQ(t->out, c.out) << c.tmpl;
  }
}

TEST(Printer_Template, ErrorsKeepPartialOutput) {
  ConfigValues values = ThreeValues();
  auto t = Make("go-template=before {{.Foo}} after");
  Result<void> r = t->p->Object(Output::Record(values));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "template: print:1:9: executing \"print\" at <.Foo>: can't evaluate field Foo in type "
            "printer.ConfigValues");
  EXPECT_EQ(t->out, "before ");

  auto bad = Make("go-template={{.Foo");
  Result<void> parse = bad->p->Object(Output::Record(values));
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().message().starts_with("template: print:1:")) << parse.error().message();

  auto marker = Make("go-template={{.Foo}}");
  EXPECT_TRUE(marker->p->Object(Output::TypeMarker("x")).ok());
  EXPECT_EQ(marker->out, "");
}

TEST(Printer_Messages, VerboseAndQuietDecideWhatIsWritten) {
  struct Case {
    bool verbose;
    bool quiet;
    std::string err;
  } cases[] = {
      {false, false, "info 1\n"},
      {false, true, ""},
      {true, false, "[STAMP]:  info 1\n[STAMP]:  debug 2\n"},
      {true, true, ""},
  };
  for (const auto& c : cases) {
    auto p = Make("text", c.verbose, c.quiet);
    p->p->Infof("info %d", 1);
    p->p->Debugf("debug %d", 2);
    // The stamp is local time; only its shape and fraction are fixed.
    std::string err;
    const std::string& raw = p->err;
    for (std::size_t i = 0; i < raw.size();) {
      if (raw[i] != '[') {
        err += raw[i++];
        continue;
      }
      std::size_t end = raw.find(']', i);
      ASSERT_NE(end, std::string::npos);
      std::string stamp = raw.substr(i + 1, end - i - 1);
      EXPECT_EQ(stamp.size(), 29u) << stamp;
      EXPECT_EQ(stamp.substr(19), ".123456789") << stamp;
      err += "[STAMP]";
      i = end + 1;
    }
    EXPECT_EQ(err, c.err) << c.verbose << c.quiet;
  }
}

class FailingSelf : public PrintableAsText {
 public:
  Result<void> PrintObjectAsText(TabWriter& tw) const override {
    (void)tw.Write("half\t\n");
    return Error("view failed");
  }
  std::string TypeName() const override { return "local.Services"; }
  void WriteJson(json::Writer& w) const override { w.Null(); }
  tmpl::Value TemplateValue() const override { return tmpl::Value::Nil(); }
};

struct Unknown {
  static constexpr std::string_view kTypeName = "printer.Unknown";
  std::string A;
  void WriteJson(json::Writer& w) const { w.BeginObject().Key("A").String(A).EndObject(); }
  tmpl::Value TemplateValue() const {
    return tmpl::Value::MakeRecord("printer.Unknown", {{"A", tmpl::Value::String(A)}});
  }
};

TEST(Printer_Text, ViewsOfConfigurationAndFallbacks) {
  ConfigValues values = ThreeValues();
  ConfigContexts contexts{.Contexts = {"default", "ci-long-name"}};
  CurrentConfig current{.Name = "default", .Values = {{"k", "v"}}};
  Unknown unknown{.A = "x"};
  std::vector<ConfigValues> unknownList;
  struct Case {
    std::string name;
    Output value;
    std::string out;
  } cases[] = {
      {"values sorted by key, no padding after the value", Output::Record(values),
       "KEY       VALUE   \n"
       "a<b       x&y\n"
       "foo       bar\n"
       "project   p-1\n"},
      {"contexts in file order", Output::Record(contexts),
       "CONTEXT        \ndefault        \nci-long-name   \n"},
      {"current context name only", Output::Record(current), "default\n"},
      {"plain text", Output::Text("hello"), "hello\n"},
      {"empty text", Output::Text(""), "\n"},
      {"audit marker", Output::TypeMarker("printer.AuditLogEvent"),
       "SEQ  TIMESTAMP            TYPE                            REQUESTER                           \n"},
      {"other marker", Output::TypeMarker("printer.Thing"), "printer.Thing\n"},
      {"unknown record", Output::Record(unknown),
       "Warning: text textFormatter not found for type: printer.Unknown\n{x}\n"},
      {"list without table", Output::Records(unknownList),
       "Warning: text textFormatter not found for type: []printer.ConfigValues\n[]\n"},
  };
  for (const auto& c : cases) {
    auto t = Make("text");
    Result<void> r = t->p->Object(c.value);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(Visible(t->out), Visible(c.out)) << c.name;
  }

  FailingSelf failing;
  auto t = Make("text");
  Result<void> r = t->p->Object(Output::SelfPrinting(failing));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "view failed");
  EXPECT_EQ(t->out, "");
}

TEST(Printer_Text, TokenViews) {
  pelmo::projects::v1::ServiceTokenValue created;
  created.set_value("secret-value");
  std::vector<pelmo::projects::v1::Role> roles(2);
  roles[0].set_name("projects/p/roles/admin");
  roles[1].set_name("short");
  pelmo::auth::v1::CurrentToken token;
  token.set_token_name("tok");
  token.set_token_type(pelmo::auth::v1::ACCESS);
  token.add_groups("a");
  token.add_groups("b");
  struct Case {
    std::string name;
    Output value;
    std::string out;
  } cases[] = {
      {"token created", Output::Message(created), "Token created: secret-value\n"},
      {"roles by segment 3, short name empty", Output::Messages(roles), "NAME    \nadmin   \n        \n"},
      {"current token groups by comma", Output::Message(token),
       "ID    DESCRIPTION   TYPE     CREATED   GROUPS   \ntok                 ACCESS             a,b      \n"},
  };
  for (const auto& c : cases) {
    auto t = Make("text");
    ASSERT_TRUE(t->p->Object(c.value).ok()) << c.name;
    EXPECT_EQ(Visible(t->out), Visible(c.out)) << c.name;
  }
}

}  // namespace
}  // namespace vexa::printer
