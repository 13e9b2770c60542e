// The project descriptor reader on descriptors from outside (`projects apply -f`): parsed,
// validated, and every document written back, which must read back and write the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "internal/descriptor/document.h"
#include "internal/descriptor/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexa;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = descriptor::Parse(text);
  if (!docs.ok()) return 0;
  (void)descriptor::Validate(*docs);
  for (const descriptor::Document& doc : *docs) {
    auto written = descriptor::Marshal(doc);
    if (!written.ok()) continue;  // a value the writer cannot carry is refused, not crashed on
    auto back = descriptor::Parse(*written);
    fuzz::Check(back.ok(), "a written document does not read back",
                *written + "\n--\n" + (back.ok() ? "" : back.error().message()));
    fuzz::Check(back->size() == 1, "a written document reads back as several", *written);
    auto again = descriptor::Marshal(back->front());
    fuzz::Check(again.ok() && *again == *written, "a document written twice differs",
                *written + "\n--\n" + (again.ok() ? *again : again.error().message()));
  }
  return 0;
}
