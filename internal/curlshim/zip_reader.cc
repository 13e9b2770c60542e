// Reading zip archives held in memory.
#include "internal/curlshim/zip_reader.h"

#include <utility>

#include "internal/base/format.h"

namespace vexa::zipshim {

Result<MemoryArchive> MemoryArchive::Open(std::string_view bytes) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  zip_t* za = src == nullptr ? nullptr : zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    Error e(zip_error_strerror(&zerr));
    zip_error_fini(&zerr);
    if (src != nullptr) zip_source_free(src);
    return e;
  }
  zip_error_fini(&zerr);
  return MemoryArchive(za);
}

MemoryArchive::MemoryArchive(MemoryArchive&& other) noexcept : z_(std::exchange(other.z_, nullptr)) {}

MemoryArchive& MemoryArchive::operator=(MemoryArchive&& other) noexcept {
  if (this != &other) {
    if (z_ != nullptr) zip_discard(z_);
    z_ = std::exchange(other.z_, nullptr);
  }
  return *this;
}

MemoryArchive::~MemoryArchive() {
  if (z_ != nullptr) zip_discard(z_);
}

int64_t MemoryArchive::size() const { return zip_get_num_entries(z_, 0); }

std::string MemoryArchive::Name(int64_t index) const {
  const char* raw = zip_get_name(z_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
  return raw == nullptr ? std::string() : std::string(raw);
}

Result<std::string> MemoryArchive::Read(int64_t index, const std::string& name, int64_t max) const {
  zip_file_t* zf = zip_fopen_index(z_, static_cast<zip_uint64_t>(index), 0);
  if (zf == nullptr) return Errorf("failed to open file %s in zip: %w", name, Error(zip_strerror(z_)));
  std::string content;
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_fread(zf, buf, sizeof buf)) > 0) {
    if (max > 0 && static_cast<int64_t>(content.size()) + n > max) {
      zip_fclose(zf);
      return Errorf("entry is larger than %d bytes", max).WithId(kErrEntryTooLarge);
    }
    content.append(buf, static_cast<size_t>(n));
  }
  bool read_failed = n < 0;
  Error read_err(read_failed ? zip_file_strerror(zf) : "");
  zip_fclose(zf);
  if (read_failed) return Errorf("failed to read file %s content: %w", name, read_err);
  return content;
}

}  // namespace vexa::zipshim
