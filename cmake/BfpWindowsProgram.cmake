# The Windows program's resources (application icon, manifest, version record)
# and its GUI subsystem, for the product executable and its test variant.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(BFP_RC_DIR ${PROJECT_SOURCE_DIR}/app/resources/windows)
set(BFP_RC_ICON ${CMAKE_BINARY_DIR}/resources/bramblefield-print.ico)
set(BFP_RC_MANIFEST ${CMAKE_BINARY_DIR}/resources/bramblefield-print.manifest)
set(BFP_RC_PRODUCT "Bramblefield Print")
set(BFP_RC_VERSION "${PROJECT_VERSION}")
set(BFP_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(BFP_RC_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
add_custom_command(OUTPUT ${BFP_RC_ICON}
  COMMAND ${Python3_EXECUTABLE} ${BFP_RC_DIR}/make_icon.py
          ${PROJECT_SOURCE_DIR}/app/resources/window-icon-32.rgba ${BFP_RC_ICON}
  DEPENDS ${BFP_RC_DIR}/make_icon.py ${PROJECT_SOURCE_DIR}/app/resources/window-icon-32.rgba
  COMMENT "Writing the application icon")
add_custom_target(bfp_app_icon DEPENDS ${BFP_RC_ICON})
configure_file(${BFP_RC_DIR}/bramblefield-print.manifest.in ${BFP_RC_MANIFEST} @ONLY)
configure_file(${BFP_RC_DIR}/bramblefield-print.rc.in ${CMAKE_BINARY_DIR}/resources/bramblefield-print.rc @ONLY)

function(bfp_windows_program target)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/bramblefield-print.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/resources/bramblefield-print.rc PROPERTIES
    OBJECT_DEPENDS "${BFP_RC_ICON};${BFP_RC_MANIFEST}")
  add_dependencies(${target} bfp_app_icon)
  # No console: the GUI subsystem, entered through main all the same.
  target_link_options(${target} PRIVATE -mwindows)
endfunction()
