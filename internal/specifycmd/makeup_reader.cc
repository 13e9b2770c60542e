#include "internal/specifycmd/makeup_reader.h"

namespace vexa::specifycmd {

MakeupReadFunc noMakeupReader(std::chrono::nanoseconds) {
  return [](const std::string&) -> Result<makeup::Facts> {
    return Error("no service makeup reader is part of this build");
  };
}

MakeupReaderMaker& makeupReader() {
  static MakeupReaderMaker make = noMakeupReader;
  return make;
}

}  // namespace vexa::specifycmd
