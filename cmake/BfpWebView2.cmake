# WebView2 for the Windows build, from the pinned webview2-runtime wheel that
# scripts/lib/webview2.sh unpacks into third_party/webview2/current/:
#  - the declarations (bfp_webview2_declarations: "webview2/webview2.h"),
#    generated at build time from the interop metadata of
#    Microsoft.Web.WebView2.Core.dll by tools/webview2/generate_webview2.py;
#  - WebView2Loader.dll and its licence notice, copied into
#    ${CMAKE_BINARY_DIR}/webview2/. BFP_WEBVIEW2_LOADER_FILE and
#    BFP_WEBVIEW2_LICENSE_FILE name the two copies, for the dist folder.
# Sets BFP_WEBVIEW2_FOUND.
option(BFP_ENABLE_WEBVIEW2 "Build the WebView2 host when the webview2-runtime files are unpacked" ON)
option(BFP_REQUIRE_WEBVIEW2 "Fail the configure step when the webview2-runtime files are missing" OFF)
set(BFP_WEBVIEW2_DIR ${CMAKE_SOURCE_DIR}/third_party/webview2/current
    CACHE PATH "Folder holding WebView2Loader.dll and Microsoft.Web.WebView2.Core.dll")
set(BFP_WEBVIEW2_PYTHONPATH ${CMAKE_SOURCE_DIR}/third_party/webview2/python
    CACHE PATH "Folder the generator's metadata reader (dnfile) is installed in")

set(BFP_WEBVIEW2_FOUND FALSE)
set(BFP_WEBVIEW2_ASSEMBLY ${BFP_WEBVIEW2_DIR}/Microsoft.Web.WebView2.Core.dll)
set(BFP_WEBVIEW2_GENERATOR ${CMAKE_SOURCE_DIR}/tools/webview2/generate_webview2.py)
set(BFP_WEBVIEW2_INTERFACES ${CMAKE_SOURCE_DIR}/tools/webview2/interfaces.txt)
if(BFP_ENABLE_WEBVIEW2 OR BFP_REQUIRE_WEBVIEW2)
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND AND EXISTS ${BFP_WEBVIEW2_ASSEMBLY}
     AND EXISTS ${BFP_WEBVIEW2_DIR}/WebView2Loader.dll AND EXISTS ${BFP_WEBVIEW2_PYTHONPATH}/dnfile)
    set(BFP_WEBVIEW2_FOUND TRUE)
  endif()
endif()

if(NOT BFP_WEBVIEW2_FOUND)
  if(BFP_REQUIRE_WEBVIEW2)
    message(FATAL_ERROR "WebView2 files not found in ${BFP_WEBVIEW2_DIR} (BFP_REQUIRE_WEBVIEW2 is on): run scripts/test")
  endif()
  message(STATUS "WebView2 files not found in ${BFP_WEBVIEW2_DIR} (run scripts/test to fetch them): "
                 "the WebView2 host is NOT built")
  return()
endif()

set(BFP_WEBVIEW2_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(BFP_WEBVIEW2_HEADER ${BFP_WEBVIEW2_GENERATED}/webview2/webview2.h)
set(BFP_WEBVIEW2_SLOTS ${BFP_WEBVIEW2_GENERATED}/webview2/webview2_slots.inc)
# The generator run as the build runs it, for the refusal test.
set(BFP_WEBVIEW2_GENERATE_COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${BFP_WEBVIEW2_PYTHONPATH}
    ${Python3_EXECUTABLE} ${BFP_WEBVIEW2_GENERATOR} --assembly ${BFP_WEBVIEW2_ASSEMBLY})
add_custom_command(
  OUTPUT ${BFP_WEBVIEW2_HEADER} ${BFP_WEBVIEW2_SLOTS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${BFP_WEBVIEW2_GENERATED}/webview2
  COMMAND ${BFP_WEBVIEW2_GENERATE_COMMAND} --interfaces ${BFP_WEBVIEW2_INTERFACES}
          --header ${BFP_WEBVIEW2_HEADER} --slots ${BFP_WEBVIEW2_SLOTS}
  DEPENDS ${BFP_WEBVIEW2_GENERATOR} ${BFP_WEBVIEW2_INTERFACES} ${BFP_WEBVIEW2_ASSEMBLY}
  COMMENT "Generating the WebView2 declarations from Microsoft.Web.WebView2.Core.dll"
  VERBATIM)
add_custom_target(bfp_webview2_generate DEPENDS ${BFP_WEBVIEW2_HEADER} ${BFP_WEBVIEW2_SLOTS})
add_library(bfp_webview2_declarations INTERFACE)
target_include_directories(bfp_webview2_declarations INTERFACE ${BFP_WEBVIEW2_GENERATED})
add_dependencies(bfp_webview2_declarations bfp_webview2_generate)

set(BFP_WEBVIEW2_BUILD_DIR ${CMAKE_BINARY_DIR}/webview2)
set(BFP_WEBVIEW2_LOADER_FILE ${BFP_WEBVIEW2_BUILD_DIR}/WebView2Loader.dll)
set(BFP_WEBVIEW2_LICENSE_FILE ${BFP_WEBVIEW2_BUILD_DIR}/LICENSE.WebView2Loader.txt)
configure_file(${BFP_WEBVIEW2_DIR}/WebView2Loader.dll ${BFP_WEBVIEW2_LOADER_FILE} COPYONLY)
configure_file(${BFP_WEBVIEW2_DIR}/LICENSE.WebView2Loader.txt ${BFP_WEBVIEW2_LICENSE_FILE} COPYONLY)
