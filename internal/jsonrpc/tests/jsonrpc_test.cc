// The line framing: bounded lines, ids echoed as they came, malformed messages classified.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "internal/jsonrpc/jsonrpc.h"

namespace vexa::jsonrpc {
namespace {

// A pipe whose write end has been filled with `text` and closed.
int ReadEndWith(const std::string& text) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

TEST(JsonRpcLines, LongLineIsSkippedToItsEnd) {
  std::string text = "{\"a\":1}\r\n" + std::string(100, 'x') + "\n{\"b\":2}\nlast";
  int fd = ReadEndWith(text);
  LineReader r(fd, 16);
  std::string line;
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kLine);
  EXPECT_EQ(line, "{\"a\":1}");
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kTooLong);
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kLine);
  EXPECT_EQ(line, "{\"b\":2}");
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kLine);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kEnd);
  ::close(fd);
}

TEST(JsonRpcLines, LongLineAcrossManyReads) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string big(200000, 'y');
  std::thread writer([&] {
    std::string all = big + "\n{}\n";
    size_t done = 0;
    while (done < all.size()) done += static_cast<size_t>(::write(fds[1], all.data() + done, all.size() - done));
    ::close(fds[1]);
  });
  LineReader r(fds[0], 1000);
  std::string line;
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kTooLong);
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kLine);
  EXPECT_EQ(line, "{}");
  writer.join();
  ::close(fds[0]);
}

TEST(JsonRpcMessages, Classified) {
  struct Case {
    std::string line;
    int code;  // 0: parsed
    std::string id;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", 0, "7"},
      {R"({"jsonrpc":"2.0","id":"a-1","method":"ping"})", 0, "\"a-1\""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 0, ""},
      {R"({"jsonrpc":"2.0","id":12345678901234,"method":"x","params":{"b":1,"a":2}})", 0, "12345678901234"},
      {"not json", kParseError, "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", kInvalidRequest, "null"},
      {R"({"jsonrpc":"2.0","id":3,"method":5})", kInvalidRequest, "3"},
  };
  for (const auto& c : cases) {
    ParseFailure f{};
    auto m = ParseMessage(c.line, &f);
    if (c.code == 0) {
      ASSERT_TRUE(m.ok()) << c.line;
      EXPECT_EQ(m->id, c.id) << c.line;
    } else {
      EXPECT_FALSE(m.ok()) << c.line;
      EXPECT_EQ(f.code, c.code) << c.line;
      EXPECT_EQ(f.id, c.id) << c.line;
    }
  }
  ParseFailure f{};
  auto m = ParseMessage(R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"b":1,"a":2}})", &f);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->params, R"({"b":1,"a":2})");
  EXPECT_EQ(ErrorLine("1", kMethodNotFound, "Method not found"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})");
}

}  // namespace
}  // namespace vexa::jsonrpc
