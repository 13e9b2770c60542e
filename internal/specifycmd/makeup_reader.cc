#include "internal/specifycmd/makeup_reader.h"

#include "internal/record/ship.h"

namespace vexa::specifycmd {

MakeupReadFunc noMakeupReader(std::chrono::nanoseconds) {
  return record::NoMakeupReader();
}

MakeupReaderMaker& makeupReader() {
  static MakeupReaderMaker make = noMakeupReader;
  return make;
}

}  // namespace vexa::specifycmd
