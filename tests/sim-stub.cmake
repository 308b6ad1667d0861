# The simulator's stand-in, tested as a process under Wine by raw pipe and
# socket clients. Included from tests/CMakeLists.txt.

# sim-stub.exe beside the test programs, where SimStubRunner looks for it; the
# end-to-end tests of the client find it there too.
add_custom_command(
  OUTPUT ${TARVIK_TEST_BIN}/sim-stub.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:sim-stub> ${TARVIK_TEST_BIN}/sim-stub.exe
  DEPENDS sim-stub)
add_custom_target(sim_stub_beside_tests ALL DEPENDS ${TARVIK_TEST_BIN}/sim-stub.exe)

add_library(sim_stub_runner STATIC sim_stub_runner.cpp background_process.cpp process.cpp)
target_include_directories(sim_stub_runner PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(sim_stub_runner PUBLIC GTest::gtest PRIVATE tarvik_options psapi)
add_dependencies(sim_stub_runner sim_stub_beside_tests)

tarvik_wine_test(sim_stub_test
  SOURCES sim_stub_test.cpp
  LIBRARIES sim_stub_runner ws2_32
  SUITES SimStubAnswerTest SimStubLogTest SimStubFaultTest SimStubLifetimeTest SimStubRegistryTest)

# The registry values are the current user's, one set for the whole prefix:
# every suite that writes or reads them takes the user configuration's lock.
set_tests_properties(SimStubRegistryTest PROPERTIES RESOURCE_LOCK tarvik_user_config)
