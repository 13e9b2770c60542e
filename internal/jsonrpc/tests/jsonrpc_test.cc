// The line framing: bounded lines, ids echoed as they came, malformed messages classified.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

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

TEST(JsonRpcLines, StopEndsABlockedReadWithoutAnError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  LineReader r(fds[0], 1000, stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), 8);
  });
  std::string line;
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kEnd);
  EXPECT_TRUE(r.stopped());
  EXPECT_FALSE(r.error().has_value());
  stopper.join();
  for (int fd : {fds[0], fds[1], stop}) ::close(fd);
}

TEST(JsonRpcLines, ReadErrorIsKept) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader r(fds[1], 1000);  // the write end cannot be read
  std::string line;
  EXPECT_EQ(r.Next(&line), LineReader::Kind::kEnd);
  ASSERT_TRUE(r.error().has_value());
  EXPECT_EQ(ErrnoOf(*r.error()), EBADF);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(JsonRpcWriter, GonePeerGivesEpipeNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  LineWriter w(fds[1]);
  auto r = w.Write("{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(ErrnoOf(r.error()), EPIPE);
  ::close(fds[1]);
}

TEST(JsonRpcWriter, StopEndsAWriteThePeerDoesNotRead_ThenCloseRefusesMore) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  LineWriter w(fds[1], stop);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), 8);
  });
  auto r = w.Write(std::string(1 << 20, 'x'));  // more than a pipe holds
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), kErrStopped));
  stopper.join();
  EXPECT_TRUE(w.Close().ok());
  EXPECT_TRUE(Is(w.Write("{}").error(), kErrStopped));
  ::close(fds[0]);
  ::close(stop);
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
