// Parsing and generating UUIDs.
#include "internal/base/uuid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <random>

#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa {
namespace uuid_detail {

using Bytes = std::array<uint8_t, 16>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexByte(char hi, char lo, uint8_t& out) {
  int h = HexValue(hi), l = HexValue(lo);
  if (h < 0 || l < 0) return false;
  out = static_cast<uint8_t>(h << 4 | l);
  return true;
}

std::string Canonical(const Bytes& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xF]);
  }
  return out;
}

// Fills `b` from the kernel; false only when no source of randomness can be read.
bool FillRandom(Bytes& b) {
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got == b.size()) return true;
  std::FILE* f = std::fopen("/dev/urandom", "rbe");
  if (f == nullptr) return false;
  std::size_t n = std::fread(b.data(), 1, b.size(), f);
  std::fclose(f);
  return n == b.size();
}

}  // namespace uuid_detail

Result<std::string> ParseUUID(std::string_view s) {
  namespace ud = uuid_detail;
  static const Error kBadFormat("invalid UUID format");
  ud::Bytes b{};
  switch (s.size()) {
    case 36:
      break;
    case 36 + 9:
      if (!text::EqualFoldASCII(s.substr(0, 9), "urn:uuid:")) {
        return Errorf("invalid urn prefix: %q", s.substr(0, 9));
      }
      s.remove_prefix(9);
      break;
    case 36 + 2:
      if (s.front() != '{' || s.back() != '}') return kBadFormat;
      s = s.substr(1, 36);
      break;
    case 32:
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (!ud::HexByte(s[i * 2], s[i * 2 + 1], b[i])) return kBadFormat;
      }
      return ud::Canonical(b);
    default:
      return Errorf("invalid UUID length: %d", s.size());
  }
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return kBadFormat;
  static constexpr int kOffsets[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (!ud::HexByte(s[kOffsets[i]], s[kOffsets[i] + 1], b[i])) return kBadFormat;
  }
  return ud::Canonical(b);
}

Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "getrandom");
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

std::string NewUUIDv4() {
  namespace ud = uuid_detail;
  ud::Bytes b{};
  if (!ud::FillRandom(b)) {
    // No kernel source at all (a very restricted sandbox): fall back to the library's
    // generator mixed with the clock rather than failing every caller.
    std::array<unsigned, 4> seed{};
    try {
      std::random_device rd;
      for (auto& x : seed) x = rd();
    } catch (...) {
      // Only the clock is left to seed from.
    }
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::seed_seq seq{seed[0], seed[1], seed[2], seed[3], static_cast<unsigned>(now),
                      static_cast<unsigned>(now >> 32)};
    std::mt19937_64 gen(seq);
    for (auto& x : b) x = static_cast<uint8_t>(gen());
  }
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return ud::Canonical(b);
}


Result<std::string> NewUUIDv1() {
  namespace ud = uuid_detail;
  // 100-ns steps between 1582-10-15 and 1970-01-01.
  constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
  static std::mutex mu;
  static uint64_t last = 0;
  uint64_t ts;
  {
    std::lock_guard lk(mu);
    auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    ts = static_cast<uint64_t>(now) / 100 + kGregorianOffset;
    // Two calls within one step (or a clock set back) still give distinct times.
    if (ts <= last) ts = last + 1;
    last = ts;
  }
  ud::Bytes b{};
  std::array<uint8_t, 8> rnd{};
  size_t got = 0;
  while (got < rnd.size()) {
    ssize_t n = getrandom(rnd.data() + got, rnd.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("cannot read the random source: errno %d", errno);
    }
    got += static_cast<size_t>(n);
  }
  uint32_t low = static_cast<uint32_t>(ts);
  uint16_t mid = static_cast<uint16_t>(ts >> 32);
  uint16_t hi = static_cast<uint16_t>((ts >> 48) & 0x0FFF) | 0x1000;  // version 1
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(low >> (24 - 8 * i));
  b[4] = static_cast<uint8_t>(mid >> 8);
  b[5] = static_cast<uint8_t>(mid);
  b[6] = static_cast<uint8_t>(hi >> 8);
  b[7] = static_cast<uint8_t>(hi);
  b[8] = static_cast<uint8_t>((rnd[0] & 0x3F) | 0x80);  // clock sequence, RFC 4122 variant
  b[9] = rnd[1];
  for (int i = 0; i < 6; ++i) b[10 + i] = rnd[2 + i];
  b[10] |= 0x01;  // multicast bit: a random node, not a hardware address
  return ud::Canonical(b);
}

}  // namespace vexa
