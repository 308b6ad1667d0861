# The static checks, incremental like a build: each file's check writes a
# stamp when the file passes, with a depfile naming the headers it read, so
# that Ninja checks a file again only when it, a header it includes or the
# check's configuration changed; a failing file fails the target with its
# diagnostics and is checked again next time. Neither target is part of
# ALL; scripts/thread-safety.sh and scripts/tidy.sh build them, and
# static_checks builds both. Included last, when every target is known.
set(static_checks_dir ${CMAKE_BINARY_DIR}/static-checks)
add_custom_target(static_checks)

if(WIN32)
  # Clang's thread safety analysis of the library and what it shares with
  # the programs, for this build's width.
  file(GLOB thread_safety_sources CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/client/*.cpp ${CMAKE_SOURCE_DIR}/common/*.cpp)
  # Only a 32-bit build takes part in the in-process handshake.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(REMOVE_ITEM thread_safety_sources ${CMAKE_SOURCE_DIR}/client/bridge_handshake_none.cpp)
  else()
    list(REMOVE_ITEM thread_safety_sources ${CMAKE_SOURCE_DIR}/client/bridge_handshake.cpp)
  endif()
  # And of the tests that reach the library's insides: each test's check
  # decides that from its include lines as they are when it runs.
  file(GLOB thread_safety_tests CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/*.cpp ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  set(stamps)
  foreach(source IN LISTS thread_safety_sources thread_safety_tests)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    set(stamp ${static_checks_dir}/thread-safety/${name}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/thread-safety-file.sh ${TARVIK_TRIPLE} ${source} ${stamp}
      DEPENDS ${source} ${CMAKE_SOURCE_DIR}/scripts/thread-safety-file.sh ${CMAKE_SOURCE_DIR}/scripts/mingw-clang.sh
      DEPFILE ${stamp}.d
      COMMENT "Thread safety (${TARVIK_TRIPLE}): ${name}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(thread_safety DEPENDS ${stamps})
  add_dependencies(static_checks thread_safety)
endif()

# clang-tidy over the files of compile_commands.json whose path matches
# tidy_pattern, listed here from the targets' sources.
set(tidy_pattern "/(client|common|launcher|tools/sim-stub)/[^/]*\\.cpp$")
function(tarvik_tidy_sources directory out)
  set(found)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        get_filename_component(source ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(source MATCHES "${tidy_pattern}")
          list(APPEND found ${source})
        endif()
      endforeach()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    tarvik_tidy_sources(${subdirectory} below)
    list(APPEND found ${below})
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
tarvik_tidy_sources(${CMAKE_SOURCE_DIR} tidy_sources)

if(WIN32)
  set(tidy_target ${TARVIK_TRIPLE})
else()
  set(tidy_target native)
endif()
set(tidy_dir ${static_checks_dir}/tidy)
set(commands)
set(stamps)
foreach(source IN LISTS tidy_sources)
  file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
  set(stamp ${tidy_dir}/${name}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/tidy-file.sh ${CMAKE_BINARY_DIR} ${tidy_target} ${source} ${stamp}
    DEPENDS ${source} ${tidy_dir}/${name}.commands ${CMAKE_SOURCE_DIR}/.clang-tidy
            ${CMAKE_SOURCE_DIR}/scripts/tidy-file.sh ${CMAKE_SOURCE_DIR}/scripts/mingw-clang.sh
    DEPFILE ${stamp}.d
    COMMENT "clang-tidy (${tidy_target}): ${name}"
    VERBATIM)
  list(APPEND commands ${tidy_dir}/${name}.commands)
  list(APPEND stamps ${stamp})
endforeach()
# Every configure writes compile_commands.json anew; each file's commands are
# copied out of it, and a copy is rewritten only when they changed.
add_custom_command(OUTPUT ${tidy_dir}/commands.stamp
  BYPRODUCTS ${commands}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/tidy_commands.py ${CMAKE_BINARY_DIR}/compile_commands.json
          ${tidy_pattern} ${CMAKE_SOURCE_DIR} ${tidy_dir} ${tidy_sources}
  COMMAND ${CMAKE_COMMAND} -E touch ${tidy_dir}/commands.stamp
  DEPENDS ${CMAKE_BINARY_DIR}/compile_commands.json ${CMAKE_SOURCE_DIR}/cmake/tidy_commands.py
  COMMENT "clang-tidy: each file's compile commands"
  VERBATIM)
add_custom_target(tidy DEPENDS ${tidy_dir}/commands.stamp ${stamps})
add_dependencies(static_checks tidy)
