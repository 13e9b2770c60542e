// The watermark file: writing and reading a Watermark as protocol-buffer JSON.
#include "api/watermark_file.h"

#include <google/protobuf/util/json_util.h>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"

namespace vexa::api {

namespace component = pelmo::backoffice::component;

Result<std::string> WatermarkFileText(const component::Watermark& w, JsonLayout layout) {
  return ProtoJson(w, layout);
}

Result<component::Watermark> ReadWatermarkFile(std::string_view source, std::string_view text) {
  if (text::TrimSpace(text).empty()) return Errorf("watermark [%s] is empty", source);
  component::Watermark w;
  google::protobuf::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = true;
  auto st = google::protobuf::util::JsonStringToMessage(std::string(text), &w, opts);
  if (!st.ok()) {
    return Errorf("invalid watermark [%s]: %v", source, std::string(st.message()));
  }
  if (text::TrimSpace(w.service_name()).empty()) {
    return Errorf("invalid watermark [%s]: no service name", source);
  }
  return w;
}

}  // namespace vexa::api
