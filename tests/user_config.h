// The configuration a client reads on this machine, taken out of a test's
// way and put back afterwards: "SimConnect.cfg" in the shared and the user's
// documents folders and in the current directory, and the simulator's TCP
// port values in the current user's registry. Each guard restores what was
// there before when it goes, also when the test failed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

constexpr const char* simulatorKey = "SOFTWARE\\LockheedMartin\\Prepar3D";
constexpr const char* ipv4Value = "SimConnect_Port_IPv4";
constexpr const char* ipv6Value = "SimConnect_Port_IPv6";

// A shell folder (CSIDL_COMMON_DOCUMENTS, CSIDL_PERSONAL) of the prefix.
std::string shellFolder(int csidl);

// Runs the test in a fresh current directory of its own, so that no other
// program's working folder gets a configuration file.
class PrivateCurrentDirectory {
public:
    PrivateCurrentDirectory();
    ~PrivateCurrentDirectory();
    PrivateCurrentDirectory(const PrivateCurrentDirectory&) = delete;
    PrivateCurrentDirectory& operator=(const PrivateCurrentDirectory&) = delete;

    const std::string& path() const { return directoryPath; }

private:
    std::string previousDirectory;
    std::string directoryPath;
};

// Moves a configuration file that was there before out of the test's way,
// and puts it back afterwards in place of whatever the test wrote.
class ConfigFileGuard {
public:
    explicit ConfigFileGuard(std::string path);
    ~ConfigFileGuard();
    ConfigFileGuard(const ConfigFileGuard&) = delete;
    ConfigFileGuard& operator=(const ConfigFileGuard&) = delete;

    const std::string& path() const { return filePath; }

private:
    std::string filePath;
    std::optional<std::string> savedContents;
};

// Removes the simulator's two port values for the test and restores them
// afterwards, together with the keys as they were.
class RegistryGuard {
public:
    RegistryGuard();
    ~RegistryGuard();
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

    static void set(const char* name, DWORD type, const std::string& bytes);
    static void setText(const char* name, const std::string& text);

private:
    struct Value {
        DWORD type;
        std::string bytes;
    };

    static std::optional<Value> read(const char* name);
    static void remove(const char* name);

    bool vendorKeyExisted;
    bool simulatorKeyExisted;
    std::vector<std::optional<Value>> savedValues;
};
