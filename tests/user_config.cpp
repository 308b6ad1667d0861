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
    const UniqueRegistryKey held(key);
    return true;
}

}  // namespace

std::string shellFolder(int csidl) {
    char path[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

PrivateCurrentDirectory::PrivateCurrentDirectory() {
    char saved[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, saved);
    saved_ = saved;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + "tarvik-config-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
    SetCurrentDirectoryA(path_.c_str());
}

PrivateCurrentDirectory::~PrivateCurrentDirectory() {
    SetCurrentDirectoryA(saved_.c_str());
    RemoveDirectoryA(path_.c_str());
}

ConfigFileGuard::ConfigFileGuard(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (in) {
        saved_ = std::string(std::istreambuf_iterator<char>(in), {});
    }
    in.close();
    DeleteFileA(path_.c_str());
}

ConfigFileGuard::~ConfigFileGuard() {
    DeleteFileA(path_.c_str());
    if (saved_) {
        std::ofstream(path_, std::ios::binary) << *saved_;
    }
}

RegistryGuard::RegistryGuard()
    : vendorKeyExisted_(keyExists("SOFTWARE\\LockheedMartin")), simulatorKeyExisted_(keyExists(simulatorKey)) {
    for (const char* name : {ipv4Value, ipv6Value}) {
        saved_.push_back(read(name));
        remove(name);
    }
}

RegistryGuard::~RegistryGuard() {
    remove(ipv4Value);
    remove(ipv6Value);
    for (std::size_t i = 0; i < saved_.size(); ++i) {
        if (saved_[i]) {
            set(i == 0 ? ipv4Value : ipv6Value, saved_[i]->type, saved_[i]->bytes);
        }
    }
    if (!simulatorKeyExisted_) {
        RegDeleteKeyA(HKEY_CURRENT_USER, simulatorKey);
    }
    if (!vendorKeyExisted_) {
        RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\LockheedMartin");
    }
}

void RegistryGuard::set(const char* name, DWORD type, const std::string& bytes) {
    HKEY created;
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
