# Header-only libraries and system libraries, as imported targets.
#   bfp::json     nlohmann/json
#   bfp::log      spdlog + fmt as compiled libraries: header-only they are
#                 compiled again into every file that logs (a 47-line file
#                 took 145 s). Debian's natively; for the cross build from
#                 Debian's headers in three files of ours (cmake/log-library/).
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
  add_library(bfp_log STATIC ${CMAKE_CURRENT_LIST_DIR}/log-library/fmt_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log-library/spdlog_library.cpp
    ${CMAKE_CURRENT_LIST_DIR}/log-library/spdlog_sinks_library.cpp)
  target_include_directories(bfp_log SYSTEM PUBLIC ${BFP_CROSS_INCLUDE})
  target_compile_definitions(bfp_log PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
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
  target_link_libraries(bfp_log INTERFACE spdlog::spdlog fmt::fmt)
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
