# System libraries. Everything comes from Debian packages installed by scripts/install-deps.sh.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(GTest)
find_package(benchmark QUIET)

# The optimised program links gRPC, protocol buffers, abseil, RE2, libyaml, utf8proc, pugixml,
# OpenSSL, zlib and the C++ runtime statically: loading some eighty shared libraries made every
# start of the program cost tens of milliseconds, and a single shared one that needs the shared
# C++ runtime (pugixml did) brings libstdc++ and libgcc_s back with their relocations. Debug and
# test builds link them dynamically (faster links).
option(VEXA_STATIC_DEPS "Link the heavy system libraries statically" OFF)
if(VEXA_STATIC_DEPS)
  set(_vexa_saved_suffixes ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a ${CMAKE_FIND_LIBRARY_SUFFIXES})
  set(Protobuf_USE_STATIC_LIBS ON)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(ZLIB_USE_STATIC_LIBS ON)
  add_link_options(-static-libstdc++ -static-libgcc -no-pie)
endif()

find_package(Protobuf QUIET)
pkg_check_modules(GRPCPP QUIET IMPORTED_TARGET grpc++)
find_program(VEXA_PROTOC protoc)
set(VEXA_LAZY_PROTO_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LazyProtoRegistration.cmake)
find_program(VEXA_GRPC_CPP_PLUGIN grpc_cpp_plugin)
pkg_check_modules(RE2 QUIET IMPORTED_TARGET re2)
pkg_check_modules(YAML QUIET IMPORTED_TARGET yaml-0.1)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(PUGIXML QUIET IMPORTED_TARGET pugixml)
find_package(OpenSSL)
find_package(ZLIB)

if(VEXA_STATIC_DEPS)
  set(CMAKE_FIND_LIBRARY_SUFFIXES ${_vexa_saved_suffixes})
endif()

pkg_check_modules(CURL QUIET IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET libzip)

# libcurl (with the forty libraries it brings) is loaded on the first HTTP request rather than
# at start: users of PkgConfig::CURL link the loader in internal/curlshim instead.
if(TARGET PkgConfig::CURL)
  set_target_properties(PkgConfig::CURL PROPERTIES
    INTERFACE_LINK_LIBRARIES "vexa_curlshim;${CMAKE_DL_LIBS}"
    INTERFACE_LINK_OPTIONS "")
endif()
# The same for libzip, which only the console's page archive needs.
if(TARGET PkgConfig::LIBZIP)
  set_target_properties(PkgConfig::LIBZIP PROPERTIES
    INTERFACE_LINK_LIBRARIES "vexa_zipshim;${CMAKE_DL_LIBS}"
    INTERFACE_LINK_OPTIONS "")
endif()
# libjq 1.6, the --jq filter of the optimisation commands, comes only as a shared library (with
# the regular expression library it brings): like libcurl it is loaded on the first query, so
# users of vexa::jq link the loader in internal/curlshim instead.
find_path(VEXA_JQ_INCLUDE_DIR jq.h)
if(VEXA_JQ_INCLUDE_DIR AND NOT TARGET vexa::jq)
  add_library(vexa::jq INTERFACE IMPORTED)
  set_target_properties(vexa::jq PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VEXA_JQ_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "vexa_jqshim;${CMAKE_DL_LIBS}")
endif()
find_package(nlohmann_json 3.10 QUIET)

# Where the pinned OpenTelemetry protocol files are unpacked.
set(VEXA_OTLP_DIR "/var/cache/vexa-deps/otlp-0.38.0" CACHE PATH "OpenTelemetry .proto files")
set(VEXA_GOOGLEAPIS_DIR "/usr/share/gocode/src/github.com/gogo/googleapis" CACHE PATH "google/api .proto files")

# Test fakes only.
pkg_check_modules(CPPHTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
# Test fakes only: an HTTP/2 server with prior knowledge.
pkg_check_modules(NGHTTP2 QUIET IMPORTED_TARGET libnghttp2)
