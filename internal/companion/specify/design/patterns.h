// The patterns of the Java reading, made once: byte-oriented (Latin-1), so that a stray byte
// that is not UTF-8 in a Java string never hides a match, and positions are byte offsets.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

namespace vexa::companion::specify::design {

// A pattern over bytes, compiled with the options every pattern here shares.
std::unique_ptr<RE2> bytePattern(const std::string& pattern);

struct Patterns {
  // Components.
  RE2 reHTTPEndpoint{"@HttpEndpoint", opts()};
  RE2 reMCPEndpoint{"@McpEndpoint", opts()};
  RE2 reComponentID{R"re(@Component\(\s*id\s*=\s*"([^"]+)")re", opts()};
  RE2 reHTTPPrefix{R"re(@HttpEndpoint\("([^"]*)"\))re", opts()};
  RE2 reHTTPRoute{R"re(@(Get|Post|Put|Delete|Patch)\("([^"]*)"\))re", opts()};
  RE2 reMCPPath{R"re(@McpEndpoint\([^)]*path\s*=\s*"([^"]+)")re", opts()};
  RE2 reConsume{R"re(@Consume\.From\w+\((\w+)\.class\))re", opts()};
  RE2 reComponentCall{R"re(\.for\w+\((?:[^()]*,\s*)?(\w+)\.class)re", opts()};
  RE2 reMethodRef{R"re((\w+)::)re", opts()};
  // The excerpt.
  RE2 reBlockComment{R"re((?s)/\*.*?\*/)re", opts()};
  RE2 reLineComment{R"re((?m)^[ \t]*//.*$)re", opts()};
  RE2 rePackageImport{R"re((?m)^[ \t]*(?:package|import)\s[^;]*;[ \t]*$)re", opts()};
  RE2 reLogger{R"re((?m)^[ \t]*(?:private|protected)?[ \t]*(?:static[ \t]+)?(?:final[ \t]+)?Logger\b[^;]*;[ \t]*\n)re",
               opts()};
  RE2 reOverride{R"re((?m)^[ \t]*@Override[ \t]*\n)re", opts()};
  RE2 reJSONAnnotMulti{R"re((?ms)^[ \t]*@Json\w+\(\{.*?\}\)[ \t]*\n)re", opts()};
  RE2 reJSONAnnotation{R"re((?m)^[ \t]*@Json\w+(?:\([^()]*\))?[ \t]*\n)re", opts()};
  RE2 reInjectedField{R"re((?m)^[ \t]*private[ \t]+(?:final[ \t]+)?[\w<>,.? \t\[\]]+[ \t]+\w+;[ \t]*\n)re",
                      opts()};
  RE2 reBlankRuns{R"re(\n\s*\n(?:\s*\n)+)re", opts()};
  // The purpose.
  RE2 reDocStar{R"re((?m)^\s*\*\s?)re", opts()};
  RE2 reInlineTag{R"re(\{@\w+\s+([^}]+)\})re", opts()};
  RE2 reHTMLTag{R"re(<[^>]+>)re", opts()};
  RE2 reFirstSent{R"re(^(.+?\.)(?:\s|$))re", opts()};
  // The source model.
  RE2 reString{R"re("((?:\\.|[^"\\])*)")re", opts()};
  RE2 reAnnotName{R"re(^(@[\w.]+))re", opts()};
  RE2 reDeclaration{R"re(\b(?:class|interface|record|enum)\s+(\w+))re", opts()};
  RE2 reRecordHead{R"re(\brecord\s+(\w+)\s*\()re", opts()};
  RE2 reEnumBody{R"re(\benum\s+(\w+)\s*\{([^;}]*))re", opts()};
  RE2 reLeadingName{R"re(^(\w+))re", opts()};
  RE2 reTypeName{R"re(@TypeName\("([\w-]+)"\)\s+record\s+(\w+)\s*\()re", opts()};
  RE2 reCapitalised{R"re(\b([A-Z]\w+))re", opts()};
  RE2 reConfHash{R"re((?m)#.*$)re", opts()};
  // The method model: member heads, typed variables, the body walk, switches, persisted
  // events and workflow settings.
  RE2 reTypeHeader{R"re(\b(class|interface|record|enum)\s+(\w+))re", opts()};
  RE2 reModifiers{R"re(^(?:(?:public|protected|private|static|final|abstract|synchronized|default|native|strictfp)\s+)+)re",
                  opts()};
  RE2 reGenericPrefix{R"re(^<[^<>]*(?:<[^<>]*>[^<>]*)*>\s*)re", opts()};
  RE2 reLastIdent{R"re((\w+)\s*$)re", opts()};
  RE2 rePublic{R"re(\bpublic\b)re", opts()};
  RE2 reEnumKeyword{R"re(\benum\b)re", opts()};
  RE2 reTypedVar{R"re(\b([A-Z]\w*)(?:<[^;(){}=]*?>)?\s+([a-z]\w*)\s*[;=,)])re", opts()};
  RE2 reScan{R"re((?:then)?[tT]ransitionTo\s*\(\s*(\w+)::(\w+)|\bthenEnd\s*\(|\bthenPause\s*\(|\.\s*(with(?:[A-Z]\w*)?)\s*\(|\bnew\s+([\w.]+)\s*\(|(\w+)::(\w+)|(\w+)\s*\.\s*(\w+)\s*\(|(\w+)\s*\()re",
             opts()};
  RE2 reWith{R"re(^\s*\)\s*\.\s*(?:invoke|invokeAsync|deferred)\s*\(\s*new\s+([\w.]+)\s*\()re", opts()};
  RE2 reSwitch{R"re(\bswitch\s*\()re", opts()};
  RE2 reWhen{R"re(\swhen\s)re", opts()};
  RE2 reCaseType{R"re(^\s*(?:final\s+)?([\w.]+))re", opts()};
  RE2 rePersist{R"re(\bpersist(?:All)?\s*\()re", opts()};
  RE2 reIdent{R"re(^\w+$)re", opts()};
  RE2 reListOf{R"re(^(?:List|Set|Arrays)\s*\.\s*(?:of|asList|copyOf)\s*\()re", opts()};
  RE2 reAssignment{R"re((?:^|[^\w.=!<>])(\w+)\s*=[^=])re", opts()};
  RE2 reNewType{R"re(^new\s+([\w.]+)\s*(?:<[^()]*>)?\s*\()re", opts()};
  RE2 reStepMethod{R"re(StepEffect\s+(\w+)\s*\()re", opts()};
  RE2 reStepName{R"re(@StepName\("([\w-]+)"\))re", opts()};
  RE2 reDuration{R"re(of(Seconds|Millis|Minutes|Hours)\(\s*(\d+)\s*[lL]?\s*\))re", opts()};
  RE2 reMaxRetries{R"re(maxRetries\(\s*(\d+)\s*\))re", opts()};
  RE2 reFailover{R"re(failoverTo\(\s*\w+::(\w+))re", opts()};
  RE2 reStepRef{R"re(^\s*\w+::(\w+))re", opts()};
  RE2 reSystemCall{R"re(\.systemMessage\()re", opts()};
  RE2 reContinued{R"re(\\\n\s*)re", opts()};
  RE2 reIdentifier{R"re(^[\w.]+)re", opts()};
  // The name of a flow design file without its ".yaml".
  RE2 reFlowComponent{R"re(^[A-Za-z0-9_-][A-Za-z0-9._-]*$)re", opts()};

  // Every pattern above, for the check that each one compiled.
  std::vector<const RE2*> all() const;

  static RE2::Options opts();
};

const Patterns& patterns();

}  // namespace vexa::companion::specify::design
