// YAML for governance documents: a reader that types plain scalars by the YAML 1.1 words and
// numbers officers write (yes/no, 0b, leading-zero octal, base 60; dates stay text), a writer
// that picks the plainest style that reads back, and a splicer that writes a changed document
// back into the text it was read from, keeping comments and layout.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/govdoc/value.h"
#include "internal/yaml/node.h"

namespace vexa::govdoc {

// A document read from a file together with the text it was read from, which the splicer
// needs to write the document back in place.
struct YAMLFile {
  Map doc;
  std::string text;
};

// The mapping held by the file. A missing file is an empty document with empty text; a file
// that is not a regular file (a named pipe, a device) is refused without blocking.
Result<YAMLFile> readYAML(const std::string& path);

// The whole file, opened without blocking and read only when it is a regular file, so that a
// named pipe or a device in its place can never hang the caller.
// With `limit` above 0, a longer file fails with "%s is larger than %d bytes" after reading at
// most limit + 1 bytes.
Result<std::string> readRegularFile(const std::string& path, size_t limit = 0);

// The value of the first document of a text; null for a text with no document.
Result<Value> yamlToValue(std::string_view text);

// The root node of the first document; an absent node for a text with no document.
Result<yaml::Node> parseYAML(std::string_view text);

// The value of a plain scalar; a text of no other type is a string.
Value resolvePlain(std::string_view text);
// Whether the text, written plain, would read as something other than this string, here or
// in other YAML readers.
bool resolvesAsNonString(std::string_view text);

// The text to store for `doc`, spliced into `stored` (the text the document was read from).
// The result is read back and refused unless it reads as `doc`, so a document is never
// written with a meaning other than the one intended.
Result<std::string> renderYAML(const Map& doc, std::string_view stored);
// The spliced text, before the read-back check.
Result<std::string> spliceYAML(const Map& doc, std::string_view stored);

}  // namespace vexa::govdoc
