# The Windows programs' icon, version resources and application manifests.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TARNWICK_ICO ${PROJECT_BINARY_DIR}/tarnwick.ico)
set(_discs ${PROJECT_SOURCE_DIR}/inventory/icons/disc16.png
  ${PROJECT_SOURCE_DIR}/inventory/icons/disc32.png
  ${PROJECT_SOURCE_DIR}/inventory/icons/disc48.png
  ${PROJECT_SOURCE_DIR}/inventory/icons/disc256.png)
# Made when CMake runs, and again when a picture changes.
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py
  ${TARNWICK_ICO} ${_discs} COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_discs}
  ${PROJECT_SOURCE_DIR}/packaging/windows/make_ico.py)

# The rights line of the About box; the ReadMe's terms cover these programs only.
set(TARNWICK_COPYRIGHT "Copyright (C) The Tarnwick developers.")

# Adds the resources to target; description is Explorer's "File description".
function(tarnwick_windows_resources target description)
  set(TARNWICK_TARGET ${target})
  set(TARNWICK_DESCRIPTION ${description})
  set(TARNWICK_MANIFEST ${PROJECT_BINARY_DIR}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.manifest.in
    ${TARNWICK_MANIFEST} @ONLY)
  set(rc ${PROJECT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tarnwick.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${TARNWICK_ICO};${TARNWICK_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
