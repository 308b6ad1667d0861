// How a configuration file's keys turn into the connection settings, with
// keys from a map and a registry port of the test's choosing.
#include "settings_rules.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

// Answers the settings rules from a fixed map. A key that is absent reads as empty text, and the
// registry port names its family, so a test can see which family's port was taken. Each value in
// the map must fit SettingsTextSize together with its zero.
class ScriptedSection final : public SettingsSection {
public:
    explicit ScriptedSection(std::map<std::string, std::string> keys) : entries(std::move(keys)) {}

    void readKey(const char* key, char (&text)[SettingsTextSize]) override {
        const auto found = entries.find(key);
        std::strcpy(text, found == entries.end() ? "" : found->second.c_str());
    }
    bool sameText(const char* left, const char* right) override {
        // Compares case-insensitively up to the first end. The final test requires both texts to
        // end together, so "TCP" does not match "TCPX".
        for (; *left != '\0' && *right != '\0'; ++left, ++right) {
            if (std::tolower(static_cast<unsigned char>(*left)) != std::tolower(static_cast<unsigned char>(*right))) {
                return false;
            }
        }
        return *left == *right;
    }
    void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]) override {
        std::strcpy(port, ipv6 ? "registry-v6" : "registry-v4");
    }

private:
    std::map<std::string, std::string> entries;
};

// Takes the settings by value and returns the changed copy, so each case starts from its own
// settings and none leak into the next.
ConnectionSettings applied(ConnectionSettings settings, std::map<std::string, std::string> keys) {
    ScriptedSection section(std::move(keys));
    applySettingsSection(section, settings);
    return settings;
}

TEST(SettingsRulesTest, SectionNames) {
    struct Case {
        std::uint32_t index;
        const char* name;
    };
    // Index 0 has no suffix. Any other index gets a dot and its decimal value, and 0xFFFFFFFE
    // shows that ten digits still fit SectionNameSize.
    for (const Case& c : {Case{0, "SimConnect"}, Case{1, "SimConnect.1"}, Case{0xFFFFFFFE, "SimConnect.4294967294"}}) {
        char name[SectionNameSize];
        sectionName(c.index, name);
        EXPECT_STREQ(name, c.name) << c.index;
    }
}

TEST(SettingsRulesTest, ProtocolWords) {
    struct Case {
        std::uint32_t before;
        const char* text;
        std::uint32_t after;
    };
    // Case is ignored: "Auto" and "pipe" give 1, "IPV4" gives 2 and "ipv6" gives 23. An unknown
    // word such as "TCP", or an empty one, leaves the protocol as it was.
    for (const Case& c : {Case{23, "Auto", 1}, Case{2, "pipe", 1}, Case{1, "IPV4", 2}, Case{1, "ipv6", 23},
                          Case{23, "TCP", 23}, Case{2, "", 2}}) {
        ConnectionSettings settings;
        settings.protocol = c.before;
        EXPECT_EQ(applied(settings, {{"Protocol", c.text}}).protocol, c.after) << c.text;
    }
}

TEST(SettingsRulesTest, TcpProtocolReplacesOnlyAPortAlreadySet) {
    struct Case {
        std::map<std::string, std::string> keys;
        const char* portBefore;
        const char* portAfter;
    };
    // Choosing IPv4 or IPv6 replaces a port only if one is already set, and then with the
    // registry's port for that family. An explicit Port key wins over the registry, and Pipe keeps
    // the old port.
    for (const Case& c : {Case{{{"Protocol", "IPv4"}}, "", ""}, Case{{{"Protocol", "IPv4"}}, "5000", "registry-v4"},
                          Case{{{"Protocol", "IPv6"}}, "pipe-name", "registry-v6"},
                          Case{{{"Protocol", "IPv6"}, {"Port", "5001"}}, "5000", "5001"},
                          Case{{{"Protocol", "Pipe"}}, "5000", "5000"}}) {
        ConnectionSettings settings;
        std::strcpy(settings.port, c.portBefore);
        EXPECT_STREQ(applied(settings, c.keys).port, c.portAfter) << c.portBefore;
    }
}

TEST(SettingsRulesTest, MaxReceiveSizeOnlyRises) {
    struct Case {
        std::uint32_t before;
        const char* text;
        std::uint32_t after;
    };
    // The value is read as an unsigned number: leading space and a sign are accepted, trailing
    // text is ignored, and "-1" wraps to 4294967295. A value is taken only when it is above the
    // current one, so 41087 and 50000 change nothing, and unparsable or empty text changes nothing
    // either.
    for (const Case& c : {Case{41088, "41087", 41088}, Case{41088, "41089", 41089}, Case{60000, "50000", 60000},
                          Case{41088, "-1", 4294967295u}, Case{41088, " +70000 bytes", 70000},
                          Case{41088, "lots", 41088}, Case{41088, "", 41088}}) {
        ConnectionSettings settings;
        settings.maxReceiveSize = c.before;
        EXPECT_EQ(applied(settings, {{"MaxReceiveSize", c.text}}).maxReceiveSize, c.after) << c.text;
    }
}

TEST(SettingsRulesTest, DisableNagleFollowsTheNumber) {
    struct Case {
        bool before;
        const char* text;
        bool after;
    };
    // Any nonzero number turns the setting on, " -2" included. Text that is not a number reads as
    // 0 and turns it off, while an empty value leaves it unchanged.
    for (const Case& c : {Case{false, "1", true}, Case{false, " -2", true}, Case{true, "0", false},
                          Case{true, "yes", false}, Case{true, "", true}}) {
        ConnectionSettings settings;
        settings.disableNagle = c.before;
        EXPECT_EQ(applied(settings, {{"DisableNagle", c.text}}).disableNagle, c.after) << c.text;
    }
}

}  // namespace
