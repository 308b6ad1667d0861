// The connection settings as this machine gives them: "SimConnect.cfg" in the
// shared documents folder, the user's documents folder and the current
// directory, applied in that order over the defaults, and the simulator's TCP
// ports in the current user's registry. Everything here runs on the thread
// that opens the connection.
#pragma once

#include "results.h"
#include "settings_rules.h"

#include <cstdint>

// The defaults overridden by the three files, key by key, later files last.
// The index DefaultsOnlyIndex reads no file. Never fails; call it only with
// an index that checkConfigIndex accepted.
ConnectionSettings loadConnectionSettings(std::uint32_t configIndex);

// Success for the indexes 0 and DefaultsOnlyIndex, and for any other index
// whose section holds something in at least one of the three files; else
// InvalidArgument.
Outcome checkConfigIndex(std::uint32_t configIndex);

// Applies the index's section of the file at `path` to `settings` in place.
// A missing file or section changes nothing.
void readSettingsFile(const char* path, std::uint32_t configIndex, ConnectionSettings& settings);

// Success when the file at `path` holds a non-empty section for the index,
// else InvalidArgument.
Outcome hasConfigSection(const char* path, std::uint32_t configIndex);

// Replaces `port` by the registry value "SimConnect_Port_IPv6" (ipv6 set) or
// "SimConnect_Port_IPv4" of HKEY_CURRENT_USER\SOFTWARE\LockheedMartin\Prepar3D,
// whatever its type. A missing key or value leaves `port` empty, and so does
// a value whose text with its terminator does not fit 20 bytes.
void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]);
