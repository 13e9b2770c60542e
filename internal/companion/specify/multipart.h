// A multipart/form-data body read as it arrives: parts one after another, each part's bytes
// streamed out, the whole body counted against a limit and every part's header block capped,
// so that an upload is never held whole in memory and a client cannot make it grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {

// A Content-Type or Content-Disposition value: the lower-cased type and its parameters
// (lower-cased names; quoted values unquoted). None when it does not parse.
struct MediaType {
  std::string type;
  std::map<std::string, std::string> params;
};
std::optional<MediaType> parseMediaType(std::string_view value);

// The boundary of a multipart/form-data request with a body; none when the request is not
// one or its boundary is empty or longer than 70 characters.
std::optional<std::string> formBoundary(const httpx::Request& r);

// The body went past the reader's limit.
inline constexpr ErrorId kErrBodyTooLarge{"the body is larger than its limit"};

class multipartReader {
 public:
  // Reads at most `limit` bytes of `body` (more fails with kErrBodyTooLarge).
  multipartReader(httpx::Body& body, std::string boundary, int64_t limit);

  struct Part {
    std::string name;      // the form field's name
    std::string filename;  // the declared file name, as sent
  };
  // The next part's head (the rest of the current part is read away); none after the last.
  Result<std::optional<Part>> next();
  // Up to `n` bytes of the current part; 0 at its end.
  Result<size_t> read(char* buf, size_t n);

 private:
  Result<bool> fill();  // false at the end of the body
  Result<std::string> line();

  httpx::Body& body_;
  std::string delim_;  // CR LF "--" boundary
  int64_t limit_;
  int64_t total_ = 0;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool inPart_ = true;  // the preamble counts as a part that is read away
  bool done_ = false;
};

}  // namespace vexa::companion::specify
