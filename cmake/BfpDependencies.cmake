# Header-only libraries and system libraries, as imported targets.
#   bfp::json     nlohmann/json
#   bfp::log      spdlog + fmt, header-only
#   bfp::httplib  cpp-httplib (tests only)
# A cross build cannot use /usr/include (it pulls in Linux headers); it reaches the
# header-only libraries through a private folder of symlinks instead.

if(CMAKE_CROSSCOMPILING)
  set(BFP_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
  file(MAKE_DIRECTORY ${BFP_CROSS_INCLUDE})
  foreach(entry nlohmann spdlog fmt)
    if(NOT EXISTS ${BFP_CROSS_INCLUDE}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${BFP_CROSS_INCLUDE}/${entry} SYMBOLIC)
    endif()
  endforeach()
  # Debian's binary cpp-httplib is split for Linux; the cross build takes the
  # single header of the same version (scripts/lib/setup.sh fetches it).
  set(BFP_CROSS_HTTPLIB ${CMAKE_SOURCE_DIR}/third_party/cpp-httplib/httplib.h)
  if(NOT EXISTS ${BFP_CROSS_HTTPLIB})
    message(FATAL_ERROR "${BFP_CROSS_HTTPLIB} is missing: run scripts/test (or bfp_setup_cross_httplib of scripts/lib/setup.sh) first")
  endif()
  if(NOT EXISTS ${BFP_CROSS_INCLUDE}/httplib.h)
    file(CREATE_LINK ${BFP_CROSS_HTTPLIB} ${BFP_CROSS_INCLUDE}/httplib.h SYMBOLIC)
  endif()
  add_library(bfp_json INTERFACE)
  target_include_directories(bfp_json SYSTEM INTERFACE ${BFP_CROSS_INCLUDE})
  add_library(bfp_log INTERFACE)
  target_include_directories(bfp_log SYSTEM INTERFACE ${BFP_CROSS_INCLUDE})
  target_compile_definitions(bfp_log INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY)
  add_library(bfp_httplib INTERFACE)
  target_include_directories(bfp_httplib SYSTEM INTERFACE ${BFP_CROSS_INCLUDE})
  target_link_libraries(bfp_httplib INTERFACE ws2_32)
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
  find_package(Threads REQUIRED)
  add_library(bfp_json INTERFACE)
  target_link_libraries(bfp_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(bfp_log INTERFACE)
  target_link_libraries(bfp_log INTERFACE spdlog::spdlog_header_only fmt::fmt-header-only)
  # Debian ships cpp-httplib as a compiled library whose structures depend on
  # the features it was built with; pkg-config carries the matching defines.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BFP_CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(bfp_httplib INTERFACE)
  target_link_libraries(bfp_httplib INTERFACE PkgConfig::BFP_CPP_HTTPLIB Threads::Threads)
endif()
add_library(bfp::json ALIAS bfp_json)
add_library(bfp::log ALIAS bfp_log)
add_library(bfp::httplib ALIAS bfp_httplib)
