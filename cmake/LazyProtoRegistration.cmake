# Run as a script after protoc: cmake "-DFILES=a.pb.cc,b.pb.cc" -P LazyProtoRegistration.cmake
#
# protoc's C++ output registers each schema file in the process-wide descriptor database from a
# static initialiser, which parses every encoded file before main runs. That alone cost more
# than the rest of a `vexa --help`. Without the initialiser a file is registered the first time
# one of its messages, enums or services asks for its descriptors (the generated code does that
# itself), and code that looks types up by name registers the files it needs first.
#
# Naming a message type by its full name ("pelmo.projects.v1.Project") would still build the
# descriptors of its file and of every file that file imports. So each header also gets
# `vexa::proto::MessageName<M>::value`, the full name as a compile-time constant, for code that
# keys tables by type names (the printer's views) without touching descriptors.
string(REPLACE "," ";" _files "${FILES}")
foreach(_file IN LISTS _files)
  file(READ "${_file}" _text)
  string(REGEX REPLACE
    "PROTOBUF_ATTRIBUTE_INIT_PRIORITY2 static ::_pbi::AddDescriptorsRunner dynamic_init_dummy_[A-Za-z0-9_]+\\([^)]*\\);"
    "// Registered on first use, not by a static initialiser." _new "${_text}")
  if(_new STREQUAL _text)
    string(FIND "${_text}" "AddDescriptorsRunner" _pos)
    if(NOT _pos EQUAL -1)
      message(FATAL_ERROR "${_file}: unexpected form of the descriptor registration")
    endif()
  else()
    file(WRITE "${_file}" "${_new}")
  endif()

  # The names, from the header beside the source.
  string(REGEX REPLACE "\\.pb\\.cc$" ".pb.h" _header "${_file}")
  if(NOT EXISTS "${_header}")
    continue()
  endif()
  file(READ "${_header}" _h)
  string(FIND "${_h}" "vexa::proto::MessageName" _done)
  if(NOT _done EQUAL -1)
    continue()
  endif()
  # Every message's qualified C++ name, by its class name: protoc declares an arena constructor
  # for each ("Arena::CreateMaybeMessage<::pelmo::auth::v1::AccessToken>").
  string(REGEX MATCHALL "CreateMaybeMessage<::[A-Za-z0-9_:]+>\\(Arena\\*\\)" _creates "${_h}")
  set(_shorts "")
  foreach(_c IN LISTS _creates)
    string(REGEX REPLACE "^CreateMaybeMessage<(::[A-Za-z0-9_:]+)>.*$" "\\1" _q "${_c}")
    string(REGEX REPLACE "^.*::" "" _short "${_q}")
    set("_q_${_short}" "${_q}")
    list(APPEND _shorts "${_short}")
  endforeach()
  # Every message class with its full name, from the marker protoc leaves on its definition.
  string(REGEX MATCHALL "class [A-Za-z0-9_]+ final :[^{]*class_definition:[A-Za-z0-9_.]+\\)" _defs "${_h}")
  set(_block "")
  foreach(_d IN LISTS _defs)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+) final :.*$" "\\1" _class "${_d}")
    string(REGEX REPLACE "^.*class_definition:([A-Za-z0-9_.]+)\\)$" "\\1" _full "${_d}")
    if(NOT DEFINED "_q_${_class}")
      message(FATAL_ERROR "${_header}: no qualified name for message class ${_class}")
    endif()
    string(APPEND _block
      "template <> struct MessageName<${_q_${_class}}> {\n"
      "  static constexpr const char* value = \"${_full}\";\n"
      "};\n")
  endforeach()
  foreach(_short IN LISTS _shorts)
    unset("_q_${_short}")
  endforeach()
  if(_block STREQUAL "")
    continue()
  endif()
  set(_marker "// @@protoc_insertion_point(global_scope)")
  string(FIND "${_h}" "${_marker}" _at)
  if(_at EQUAL -1)
    message(FATAL_ERROR "${_header}: no global scope insertion point")
  endif()
  string(REPLACE "${_marker}"
    "// Each message's full name, known without building its descriptor.\nnamespace vexa::proto {\ntemplate <class M>\nstruct MessageName;\n${_block}}  // namespace vexa::proto\n\n${_marker}"
    _h "${_h}")
  file(WRITE "${_header}" "${_h}")
endforeach()
