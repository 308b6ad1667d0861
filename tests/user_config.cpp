/*
 * Sets a test's configuration aside and puts it back: each guard's constructor records what was
 * there (the current directory, a file's contents, whether the registry keys existed, and the two
 * port values) and clears it, and its destructor undoes that. RegistryGuard's static set and
 * setText let a test write values under the simulator key, creating it where missing. read and
 * remove work on that same key.
 */
#include "user_config.h"

#include "win32_handles.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <fstream>
#include <iterator>

namespace {

bool keyExists(const char* path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // Held only so that the probe's handle is closed on return.
    const UniqueRegistryKey held(key);
    return true;
}

}  // namespace

std::string shellFolder(int csidl) {
    // The buffer starts zero-filled, so a buffer the call leaves untouched comes back as an empty
    // string.
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

PrivateCurrentDirectory::PrivateCurrentDirectory() {
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    previousDirectory = saved;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps test processes running at once apart, e.g. process 1234 gets
    // "tarvik-config-1234" under the temporary folder.
    directoryPath = std::string(temp) + "tarvik-config-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(directoryPath.c_str(), nullptr);
    SetCurrentDirectoryA(directoryPath.c_str());
}

PrivateCurrentDirectory::~PrivateCurrentDirectory() {
    // The previous directory must be current again before the removal, and RemoveDirectoryA
    // removes only an empty folder, so a guarded file inside it has to be gone first.
    SetCurrentDirectoryA(previousDirectory.c_str());
    RemoveDirectoryA(directoryPath.c_str());
}

ConfigFileGuard::ConfigFileGuard(std::string path) : filePath(std::move(path)) {
    std::ifstream in(filePath, std::ios::binary);
    if (in) {
        // savedContents stays empty when no file could be opened; an existing empty file is saved
        // as "" and so is written back.
        savedContents = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Closed before the delete so that this stream no longer holds the file.
    in.close();
    DeleteFileA(filePath.c_str());
}

ConfigFileGuard::~ConfigFileGuard() {
    // What the test wrote is deleted even when there was nothing before.
    DeleteFileA(filePath.c_str());
    if (savedContents) {
        std::ofstream(filePath, std::ios::binary) << *savedContents;
    }
}

RegistryGuard::RegistryGuard()
    : vendorKeyExisted(keyExists("SOFTWARE\\LockheedMartin")), simulatorKeyExisted(keyExists(simulatorKey)) {
    // IPv4 is saved at index 0 and IPv6 at 1; the destructor relies on that order.
    for (const char* name : {ipv4Value, ipv6Value}) {
        savedValues.push_back(read(name));
        remove(name);
    }
}

RegistryGuard::~RegistryGuard() {
    // Both go first, so values the test wrote are removed even where nothing was saved.
    remove(ipv4Value);
    remove(ipv6Value);
    for (std::size_t i = 0; i < savedValues.size(); ++i) {
        if (savedValues[i]) {
            set(i == 0 ? ipv4Value : ipv6Value, savedValues[i]->type, savedValues[i]->bytes);
        }
    }
    // A key is deleted only if it did not exist before, the simulator key first, since
    // RegDeleteKeyA will not delete a key that still has subkeys.
    if (!simulatorKeyExisted) {
        RegDeleteKeyA(HKEY_CURRENT_USER, simulatorKey);
    }
    if (!vendorKeyExisted) {
        RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\LockheedMartin");
    }
}

void RegistryGuard::set(const char* name, DWORD type, const std::string& bytes) {
    HKEY created;
    // ASSERT_EQ returns from this void function when the key cannot be created.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, simulatorKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &created, nullptr),
        ERROR_SUCCESS);
    const UniqueRegistryKey key(created);
    EXPECT_EQ(RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
}

void RegistryGuard::setText(const char* name, const std::string& text) {
    set(name, REG_SZ, std::string(text.c_str(), text.size() + 1));
}

std::optional<RegistryGuard::Value> RegistryGuard::read(const char* name) {
    HKEY opened;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, simulatorKey, 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const UniqueRegistryKey key(opened);
    Value value{};
    DWORD size = 0;
    std::optional<Value> result;
    // The first query, with no buffer, only gets the size; a missing key or value gives nullopt,
    // which the destructor treats as nothing to restore.
    if (RegQueryValueExA(key.get(), name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        if (RegQueryValueExA(key.get(), name, nullptr, &value.type, reinterpret_cast<BYTE*>(value.bytes.data()),
                             &size) == ERROR_SUCCESS) {
            value.bytes.resize(size);
            result = value;
        }
    }
    return result;
}

void RegistryGuard::remove(const char* name) {
    HKEY opened;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, simulatorKey, 0, KEY_SET_VALUE, &opened) == ERROR_SUCCESS) {
        const UniqueRegistryKey key(opened);
        RegDeleteValueA(key.get(), name);
    }
}
