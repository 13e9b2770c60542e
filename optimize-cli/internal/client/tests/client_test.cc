#include "optimize-cli/internal/client/client.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test/support/scripted_server.h"

namespace vexa::optimize::client {
namespace {

using testsupport::ScriptedServer;

Client NewClient(const std::string& base) {
  Client c(base + "//", "/v1/routing", HTTP{}, nullptr);
  c.Service = "gateway-router";
  return c;
}

TEST(GenericClient, BlankAnswersLeaveTheOutputAlone) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  for (ScriptedServer::Answer a : {ScriptedServer::Answer{204, ""}, ScriptedServer::Answer{200, " \n\t"}}) {
    fake.Then(a);
    json::Any out = json::Any::String("untouched");
    ASSERT_TRUE(c.Get("/routes", {}, &out).ok());
    EXPECT_EQ(out.text, "untouched");
    EXPECT_EQ(c.LastStatus, a.status);
  }
  // No query words, no "?"; the base's trailing slashes are gone.
  EXPECT_EQ(fake.seen().back().target, "/v1/routing/routes");
}

TEST(GenericClient, ErrorAnswersKeepTheServicesWords) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  fake.Then({409, R"({"error":"conflict","message":"route exists"})"});
  json::Any body = json::Any::Object();
  auto r = c.Post("/routes", &body);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "route exists");
  EXPECT_EQ(StatusCodeOf(r.error(), 0), 409);
  EXPECT_EQ(As<APIError>(r.error())->Service, "gateway-router");

  fake.Then({503, ""});
  auto empty = c.Get("/routes", {{"b", {"2"}}, {"a", {"x y"}}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(),
            "request failed with status 503 (at " + fake.Url("/v1/routing/routes?a=x+y&b=2") + ")");

  // Undecodable answers: the JSON operations name the address, PostRaw gives the decoder's
  // error alone.
  fake.Then({200, "<html>"});
  json::Any out;
  auto bad = c.Post("/routes", &body, &out);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("decoding response from " + fake.Url("/v1/routing/routes"), 0),
            0u);
  fake.Then({200, "<html>"});
  auto raw = c.PostRaw("/captures", {}, "application/jsonl", "{}\n", &out);
  ASSERT_FALSE(raw.ok());
  EXPECT_EQ(raw.error().message().find("decoding response"), std::string::npos);
  EXPECT_EQ(fake.seen().back().Header("Content-Type"), "application/jsonl");
}

TEST(GenericClient, ConditionalAndCreateOnlyHeadersLastOneCall) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  json::Any body = json::Any::Object();
  ASSERT_TRUE(c.Conditional("PUT", "/routes/a", "\"rev-3\"", &body).ok());
  EXPECT_EQ(fake.seen().back().Header("If-Match"), "\"rev-3\"");
  ASSERT_TRUE(c.Put("/routes/a", &body).ok());
  EXPECT_EQ(fake.seen().back().Header("If-Match"), "");
  ASSERT_TRUE(c.Conditional("PUT", "/routes/a", "", &body).ok());
  EXPECT_EQ(fake.seen().back().Header("If-Match"), "");
  ASSERT_TRUE(c.CreateOnly("PUT", "/routes/a", &body).ok());
  EXPECT_EQ(fake.seen().back().Header("If-None-Match"), "*");
  ASSERT_TRUE(c.Put("/routes/a", &body).ok());
  EXPECT_EQ(fake.seen().back().Header("If-None-Match"), "");
}

TEST(GenericClient, RedirectsAreRefusedAndDownloadsStream) {
  ScriptedServer fake;
  Client c = NewClient(fake.Url());
  fake.Then({302, "", "text/plain", {{"Location", "http://example.invalid/"}}});
  auto r = c.Get("/routes", {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("answered with a redirect (302 Found)"), std::string::npos);
  EXPECT_EQ(r.error().message().rfind("GET " + fake.Url("/v1/routing/routes") + ": ", 0), 0u);

  fake.Then({200, "line1\nline2\n", "application/jsonl", {}, 3});
  std::ostringstream out;
  ASSERT_TRUE(c.Download("/captures/raw", {}, out).ok());
  EXPECT_EQ(out.str(), "line1\nline2\n");
  fake.Then({404, "gone", "text/plain"});
  std::ostringstream none;
  auto missing = c.Download("/captures/raw", {}, none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "gone");
  EXPECT_TRUE(none.str().empty());
}

}  // namespace
}  // namespace vexa::optimize::client
