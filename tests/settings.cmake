# The connection settings: the rules, and their reading from "SimConnect.cfg"
# in the prefix's three folders and from the prefix's registry.
add_library(client_settings STATIC
  ${CMAKE_SOURCE_DIR}/client/settings.cpp
  ${CMAKE_SOURCE_DIR}/client/settings_rules.cpp
  ${CMAKE_SOURCE_DIR}/client/bounded_text.cpp)
target_include_directories(client_settings PUBLIC ${CMAKE_SOURCE_DIR}/client)
target_link_libraries(client_settings PUBLIC shell32 shlwapi advapi32 PRIVATE tarvik_options)

tarvik_wine_test(settings_test
  SOURCES settings_test.cpp
  LIBRARIES client_settings
  SUITES SettingsRulesTest SettingsTest)
# Other suites may read or write the same documents folders and registry values.
set_tests_properties(SettingsTest PROPERTIES RESOURCE_LOCK tarvik_user_config)
