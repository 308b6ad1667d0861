#include "settings.h"

#include "bounded_text.h"
#include "trace.h"
#include "win32_handles.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <cstring>

namespace {

// The registry port is read as at most this many bytes, terminator included.
constexpr DWORD RegistryPortSize = 20;

// The folders of "SimConnect.cfg", in the order their files are applied.
enum class ConfigFolder { SharedDocuments, UserDocuments, CurrentDirectory };
constexpr ConfigFolder configFolders[] = {ConfigFolder::SharedDocuments, ConfigFolder::UserDocuments,
                                          ConfigFolder::CurrentDirectory};

bool folderPath(ConfigFolder folder, char (&path)[MAX_PATH]) {
    switch (folder) {
    case ConfigFolder::SharedDocuments:
        return SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, SHGFP_TYPE_CURRENT, path));
    case ConfigFolder::UserDocuments:
        return SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path));
    case ConfigFolder::CurrentDirectory: {
        // A path that does not fit comes back as the size it would need.
        const DWORD length = GetCurrentDirectoryA(MAX_PATH, path);
        return length > 0 && length < MAX_PATH;
    }
    }
    return false;
}

// False when the folder cannot be had or the joined path would not fit.
bool configFilePath(ConfigFolder folder, char (&file)[MAX_PATH]) {
    char directory[MAX_PATH];
    return folderPath(folder, directory) && PathCombineA(file, directory, "SimConnect.cfg") != nullptr;
}

// One file's section, through the platform's private-profile reader.
class ProfileSection final : public SettingsSection {
public:
    ProfileSection(const char* path, std::uint32_t configIndex) : file(path) { sectionName(configIndex, section); }

    void readKey(const char* key, char (&text)[SettingsTextSize]) override {
        GetPrivateProfileStringA(section, key, "", text, SettingsTextSize, file);
        if (text[0] == '\0') {
            return;
        }
        if (std::strlen(text) == SettingsTextSize - 1) {
            trace("  [%s] %s fills its %u-byte field: a longer value in the file is cut", section, key,
                  static_cast<unsigned>(SettingsTextSize));
        }
        trace("  [%s] %s=%s", section, key, text);
    }
    bool sameText(const char* left, const char* right) override { return lstrcmpiA(left, right) == 0; }
    void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]) override { ::readRegistryPort(ipv6, port); }

private:
    const char* file;
    char section[SectionNameSize];
};

}  // namespace

ConnectionSettings loadConnectionSettings(std::uint32_t configIndex) {
    ConnectionSettings settings;
    if (configIndex == DefaultsOnlyIndex) {
        return settings;
    }
    // A missing file simply has no keys; the same folder twice applies its
    // file twice, which changes nothing.
    for (const ConfigFolder folder : configFolders) {
        char file[MAX_PATH];
        if (configFilePath(folder, file)) {
            trace("settings file %s: %s", file,
                  GetFileAttributesA(file) != INVALID_FILE_ATTRIBUTES ? "found" : "not found");
            readSettingsFile(file, configIndex, settings);
        }
    }
    return settings;
}

Outcome checkConfigIndex(std::uint32_t configIndex) {
    if (configIndex == 0 || configIndex == DefaultsOnlyIndex) {
        return Outcome::Success;
    }
    for (const ConfigFolder folder : configFolders) {
        char file[MAX_PATH];
        if (configFilePath(folder, file) && hasConfigSection(file, configIndex) == Outcome::Success) {
            return Outcome::Success;
        }
    }
    return Outcome::InvalidArgument;
}

void readSettingsFile(const char* path, std::uint32_t configIndex, ConnectionSettings& settings) {
    ProfileSection section(path, configIndex);
    applySettingsSection(section, settings);
}

Outcome hasConfigSection(const char* path, std::uint32_t configIndex) {
    char name[SectionNameSize];
    sectionName(configIndex, name);
    // Only whether anything is there matters, so a short field will do.
    char contents[30];
    return GetPrivateProfileSectionA(name, contents, sizeof contents, path) > 0 ? Outcome::Success
                                                                                : Outcome::InvalidArgument;
}

void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]) {
    port[0] = '\0';
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\LockheedMartin\\Prepar3D", 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        trace("registry %s port: no simulator key", ipv6 ? "IPv6" : "IPv4");
        return;
    }
    const UniqueRegistryKey key(opened);
    // The value's type is not checked, and nothing promises its bytes end
    // with a terminator: the zero fill terminates a short value. A value that
    // does not fit with its terminator leaves the port empty rather than cut,
    // since a cut port would name some other port.
    char value[RegistryPortSize] = {};
    DWORD size = sizeof value;
    const char* name = ipv6 ? "SimConnect_Port_IPv6" : "SimConnect_Port_IPv4";
    if (RegQueryValueExA(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS) {
        trace("registry %s: not set", name);
        return;
    }
    if (strnlen(value, sizeof value) < sizeof value) {
        boundedCopy(port, sizeof port, value);
        trace("registry %s: %s", name, port);
    } else {
        trace("registry %s: too long for a port, not used", name);
    }
}
