// How a configuration file's keys turn into the connection settings. Free of
// Windows headers: the file reading, the registry and the text comparison
// come in through SettingsSection, so the rules build and are tested anywhere.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t SettingsTextSize = 2048;
constexpr std::size_t SectionNameSize = 26;

// The transport tried first; 2 and 23 are the Windows Sockets address
// families, handed on as such to name resolution.
constexpr std::uint32_t ProtocolPipe = 1;
constexpr std::uint32_t ProtocolIPv4 = 2;
constexpr std::uint32_t ProtocolIPv6 = 23;

constexpr std::uint32_t DefaultMaxReceiveSize = 41088;

// The configuration index that reads no configuration file at all.
constexpr std::uint32_t DefaultsOnlyIndex = 0xFFFFFFFF;

// What a connection is opened with. A new record holds the defaults.
struct ConnectionSettings {
    std::uint32_t protocol = ProtocolPipe;
    char address[SettingsTextSize] = {};  // always terminated; empty = this machine
    char port[SettingsTextSize] = {};     // always terminated; TCP port or pipe name
    std::uint32_t maxReceiveSize = DefaultMaxReceiveSize;
    bool disableNagle = false;
};

// One configuration file's section for the chosen index, as the rules need it.
class SettingsSection {
public:
    // The key's text, empty when the file, the section or the key is missing.
    virtual void readKey(const char* key, char (&text)[SettingsTextSize]) = 0;
    // Equality without regard to letter case, as the platform defines it.
    virtual bool sameText(const char* left, const char* right) = 0;
    // Replaces `port` by the simulator's registered TCP port, or empties it.
    virtual void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]) = 0;

protected:
    ~SettingsSection() = default;
};

// "SimConnect" for the index 0, "SimConnect.<index>" for every other.
void sectionName(std::uint32_t configIndex, char (&name)[SectionNameSize]);

// Applies one file's keys over what the earlier files left in `settings`.
void applySettingsSection(SettingsSection& section, ConnectionSettings& settings);
