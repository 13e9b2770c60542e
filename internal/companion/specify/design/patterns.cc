// The shared patterns of the Java reading.
#include "internal/companion/specify/design/patterns.h"

namespace vexa::companion::specify::design {

RE2::Options Patterns::opts() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

std::unique_ptr<RE2> bytePattern(const std::string& pattern) {
  return std::make_unique<RE2>(pattern, Patterns::opts());
}

std::vector<const RE2*> Patterns::all() const {
  return {&reHTTPEndpoint, &reMCPEndpoint, &reComponentID, &reHTTPPrefix, &reHTTPRoute, &reMCPPath, &reConsume, &reComponentCall, &reMethodRef, &reBlockComment, &reLineComment, &rePackageImport, &reLogger, &reOverride, &reJSONAnnotMulti, &reJSONAnnotation, &reInjectedField, &reBlankRuns, &reDocStar, &reInlineTag, &reHTMLTag, &reFirstSent, &reString, &reAnnotName, &reDeclaration, &reRecordHead, &reEnumBody, &reLeadingName, &reTypeName, &reCapitalised, &reConfHash, &reTypeHeader, &reModifiers, &reGenericPrefix, &reLastIdent, &rePublic, &reEnumKeyword, &reTypedVar, &reScan, &reWith, &reSwitch, &reWhen, &reCaseType, &rePersist, &reIdent, &reListOf, &reAssignment, &reNewType, &reStepMethod, &reStepName, &reDuration, &reMaxRetries, &reFailover, &reStepRef, &reSystemCall, &reContinued, &reIdentifier, &reFlowComponent};
}

const Patterns& patterns() {
  static const Patterns* p = new Patterns();
  return *p;
}

}  // namespace vexa::companion::specify::design
