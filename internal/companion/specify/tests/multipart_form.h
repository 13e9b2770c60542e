// A multipart/form-data body built by hand for the upload tests, one part after another.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vexa::companion::specify {

inline constexpr const char* kBoundary = "xYzBoUnDaRy";

// One multipart part: its field name, declared file name (none when absent) and content.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content;
};

inline std::string UploadForm(const std::vector<FormPart>& parts) {
  std::string out;
  for (const FormPart& p : parts) {
    out += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
           "\"";
    if (p.filename) out += "; filename=\"" + *p.filename + "\"";
    out += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  return out + "--" + kBoundary + "--\r\n";
}

}  // namespace vexa::companion::specify
