#include "registry.h"

#include "handles.h"

namespace {

constexpr char key[] = "SOFTWARE\\LockheedMartin\\Prepar3D";

}  // namespace

Result<std::unique_ptr<PublishedPorts>> PublishedPorts::publish(std::optional<std::uint16_t> ipv4,
                                                                std::optional<std::uint16_t> ipv6) {
    HKEY opened = nullptr;
    // The key is created when absent; only set-value access is asked for, which is all that
    // writing here and deleting in the destructor use.
    const LSTATUS status =
        RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) {
        return Failure{std::string("cannot open HKEY_CURRENT_USER\\") + key + " (error " + std::to_string(status) + ")",
                       static_cast<std::uint32_t>(status)};
    }
    UniqueRegistryKey held(opened);
    std::unique_ptr<PublishedPorts> published(new PublishedPorts);
    const std::pair<const char*, std::optional<std::uint16_t>> values[] = {{"SimConnect_Port_IPv4", ipv4},
                                                                           {"SimConnect_Port_IPv6", ipv6}};
    for (const auto& [name, port] : values) {
        if (!port) {
            continue;
        }
        const std::string text = std::to_string(*port);
        // The size counts the terminating zero, which REG_SZ data includes.
        const LSTATUS written = RegSetValueExA(held.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                               static_cast<DWORD>(text.size()) + 1);
        if (written != ERROR_SUCCESS) {
            return Failure{std::string("cannot write ") + name + " (error " + std::to_string(written) + ")",
                           static_cast<std::uint32_t>(written)};
        }
        // A name is kept only after its write succeeded, so when a later write fails and published
        // is destroyed on return, the destructor deletes just the values this call set.
        published->valuesWritten.push_back(name);
    }
    return published;
}

PublishedPorts::~PublishedPorts() {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS) {
        return;
    }
    UniqueRegistryKey held(opened);
    for (const char* name : valuesWritten) {
        RegDeleteValueA(held.get(), name);
    }
}
