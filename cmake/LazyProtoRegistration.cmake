# Run as a script after protoc: cmake "-DFILES=a.pb.cc,b.pb.cc" -P LazyProtoRegistration.cmake
#
# protoc's C++ output registers each schema file in the process-wide descriptor database from a
# static initialiser, which parses every encoded file before main runs. That alone cost more
# than the rest of a `vexa --help`. Without the initialiser a file is registered the first time
# one of its messages, enums or services asks for its descriptors (the generated code does that
# itself), and code that looks types up by name registers the files it needs first.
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
endforeach()
