# The simulator's stand-in, tested as a process under Wine by raw pipe and
# socket clients. Included from tests/CMakeLists.txt.

# sim-stub.exe beside the test programs, where SimStubRunner looks for it; the
# end-to-end tests of the client find it there too.
add_custom_command(
  OUTPUT ${TARVIK_TEST_BIN}/sim-stub.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sim-stub> ${TARVIK_TEST_BIN}/sim-stub.exe
  DEPENDS sim-stub)
add_custom_target(sim_stub_beside_tests ALL DEPENDS ${TARVIK_TEST_BIN}/sim-stub.exe)

# The runner holds its processes in the project's owners and takes its pipe
# names from the test support; the raw clients are client ends of the test
# support.
add_library(sim_stub_runner STATIC sim_stub_runner.cpp background_process.cpp process.cpp)
target_include_directories(sim_stub_runner PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(sim_stub_runner PUBLIC GTest::gtest win32_handles test_support
  PRIVATE sim_stub_core tarvik_options psapi)
add_dependencies(sim_stub_runner sim_stub_beside_tests)

# The help it prints is the option table's, from the stand-in's library.
# The fault suite takes 20 s alone, but five times that was seen beside both
# widths' tests and a CPU-bound job: its time limit is a guard against a hang.
tarvik_wine_test(sim_stub_test
  SOURCES sim_stub_test.cpp
  LIBRARIES sim_stub_runner sim_stub_core ws2_32
  SUITES SimStubAnswerTest SimStubLogTest SimStubFaultTest SimStubLifetimeTest SimStubRegistryTest
  TIMEOUT 300)

# The stand-in between a client and another stand-in, and replaying what it
# logged; tarvik-native is one of the clients.
tarvik_wine_test(sim_stub_recorder_test
  SOURCES sim_stub_recorder_test.cpp
  LIBRARIES sim_stub_runner ws2_32
  SUITES SimStubForwardTest SimStubReplayTest)
add_dependencies(sim_stub_recorder_test programs_folder)
# tarvik-native reads the user's configuration: no suite may write it meanwhile.
tarvik_config_reader(reader)
set_tests_properties(SimStubReplayTest PROPERTIES RESOURCE_LOCK ${reader})

# The registry values are the current user's, one set for the whole prefix:
# the suite that writes them takes the user configuration's writer locks.
set_tests_properties(SimStubRegistryTest PROPERTIES RESOURCE_LOCK "${tarvik_config_writer}")
