# The connection settings' reading from "SimConnect.cfg" in the prefix's three
# folders and from the prefix's registry (their rules are tested natively).
tarvik_wine_test(settings_test
  SOURCES settings_test.cpp
  LIBRARIES simconnect_client test_helpers
  SUITES SettingsTest)
# Other suites may read or write the same documents folders and registry values.
set_tests_properties(SettingsTest PROPERTIES RESOURCE_LOCK "${tarvik_config_writer}")
