#include "settings_rules.h"

#include "bounded_text.h"

#include <cstdlib>

void sectionName(std::uint32_t configIndex, char (&name)[SectionNameSize]) {
    // Every index fits: "SimConnect.4294967295" is 21 characters.
    if (configIndex == 0) {
        boundedCopy(name, sizeof name, "SimConnect");
    } else {
        boundedFormat(name, sizeof name, "SimConnect.%u", static_cast<unsigned>(configIndex));
    }
}

void applySettingsSection(SettingsSection& section, ConnectionSettings& settings) {
    // The keys are handled strictly in this order: a "Port" in the same file
    // must override the registry port that its "Protocol" brought in.
    char text[SettingsTextSize];

    section.readKey("Protocol", text);
    if (section.sameText(text, "Auto") || section.sameText(text, "Pipe")) {
        settings.protocol = ProtocolPipe;
    } else if (section.sameText(text, "IPv4") || section.sameText(text, "IPv6")) {
        const bool ipv6 = section.sameText(text, "IPv6");
        settings.protocol = ipv6 ? ProtocolIPv6 : ProtocolIPv4;
        // A port from an earlier file may be a pipe name; the registry is
        // asked only to replace that, never to fill an empty port.
        if (settings.port[0] != '\0') {
            section.readRegistryPort(ipv6, settings.port);
        }
    }

    section.readKey("Address", text);
    if (text[0] != '\0') {
        boundedCopy(settings.address, sizeof settings.address, text);
    }

    section.readKey("Port", text);
    if (text[0] != '\0') {
        boundedCopy(settings.port, sizeof settings.port, text);
    }

    // Signed decimal taken as unsigned, so -1 is the largest limit. Files
    // can only raise the limit, never lower it.
    section.readKey("MaxReceiveSize", text);
    if (text[0] != '\0') {
        const auto limit = static_cast<std::uint32_t>(std::atoi(text));
        if (limit > settings.maxReceiveSize) {
            settings.maxReceiveSize = limit;
        }
    }

    // Unlike the limit, a later file may turn this off again.
    section.readKey("DisableNagle", text);
    if (text[0] != '\0') {
        settings.disableNagle = std::atoi(text) != 0;
    }
}
