// The Maven settings document: reading, editing and writing it with pugixml. Only the code
// tooling and its tests include this header.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/codetool/codetool.h"

namespace vexa::codetool {

// Parses the file, comments and white space kept; "failed to read existing settings.xml file: %w".
Result<void> readXMLDocumentFromPath(const std::string& path, pugi::xml_document& doc);
// Parses a document held in memory, as readXMLDocumentFromPath does a file.
Result<void> readXMLDocument(std::string_view text, pugi::xml_document& doc);
// The document re-indented by `indent` per level, white space between elements replaced.
std::string formatXML(pugi::xml_document& doc, const char* indent = "    ");
// The XML declaration and an empty `settings` root in the settings namespace.
void createNewSettingsDocument(pugi::xml_document& doc);
Result<void> addRepositoryElement(pugi::xml_document& doc, std::string_view scope, const std::string& address);
void addPluginRepository(pugi::xml_node profile, std::string_view scope, const std::string& address);
Result<void> addPluginRepositoryToExistingProfile(pugi::xml_document& doc, std::string_view scope,
                                                  const std::string& address);
Result<std::string> getRepositoryURLFromSettings(const pugi::xml_document& doc);
VexaRepoStatus findExistingVexaRepo(const pugi::xml_document& doc);

}  // namespace vexa::codetool
