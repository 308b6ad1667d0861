# The copyright line of the licence, so that the programs say what it says.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE TARVIK_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

# tarvik_version_resource(TARGET DESCRIPTION): a shipped program's version
# resource, made from the project version, which is thereby the only place
# a version is written.
function(tarvik_version_resource target description)
  set(TARVIK_PROGRAM ${target})
  set(TARVIK_FILE_DESCRIPTION ${description})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/version.rc.in ${target}-version.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
