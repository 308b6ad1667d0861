// The connection settings: the rules through a scripted section, then the
// whole reading with real "SimConnect.cfg" files in the prefix's three folders
// and real registry values, all put back as they were after each test.
#include "settings.h"
#include "user_config.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string describe(const ConnectionSettings& settings) {
    std::ostringstream text;
    text << "protocol=" << settings.protocol << " address='" << settings.address << "' port='"
         << settings.port << "' maxReceiveSize=" << settings.maxReceiveSize
         << " disableNagle=" << settings.disableNagle;
    return text.str();
}

const std::string defaults = describe(ConnectionSettings{});

// ---------------------------------------------------------------------------
// The rules, with keys from a map and a registry port of the test's choosing.

class ScriptedSection final : public SettingsSection {
public:
    explicit ScriptedSection(std::map<std::string, std::string> keys) : keys_(std::move(keys)) {}

    void readKey(const char* key, char (&text)[SettingsTextSize]) override {
        const auto found = keys_.find(key);
        std::strcpy(text, found == keys_.end() ? "" : found->second.c_str());
    }
    bool sameText(const char* left, const char* right) override {
        for (; *left != '\0' && *right != '\0'; ++left, ++right) {
            if (std::tolower(static_cast<unsigned char>(*left)) !=
                std::tolower(static_cast<unsigned char>(*right))) {
                return false;
            }
        }
        return *left == *right;
    }
    void readRegistryPort(bool ipv6, char (&port)[SettingsTextSize]) override {
        std::strcpy(port, ipv6 ? "registry-v6" : "registry-v4");
    }

private:
    std::map<std::string, std::string> keys_;
};

ConnectionSettings applied(ConnectionSettings settings,
                           std::map<std::string, std::string> keys) {
    ScriptedSection section(std::move(keys));
    applySettingsSection(section, settings);
    return settings;
}

TEST(SettingsRulesTest, SectionNames) {
    struct Case {
        std::uint32_t index;
        const char* name;
    };
    for (const Case& c : {Case{0, "SimConnect"}, Case{1, "SimConnect.1"},
                          Case{0xFFFFFFFE, "SimConnect.4294967294"}}) {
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
    for (const Case& c : {Case{23, "Auto", 1}, Case{2, "pipe", 1}, Case{1, "IPV4", 2},
                          Case{1, "ipv6", 23}, Case{23, "TCP", 23}, Case{2, "", 2}}) {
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
    for (const Case& c : {Case{{{"Protocol", "IPv4"}}, "", ""},
                          Case{{{"Protocol", "IPv4"}}, "5000", "registry-v4"},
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
    for (const Case& c : {Case{41088, "41087", 41088}, Case{41088, "41089", 41089},
                          Case{60000, "50000", 60000}, Case{41088, "-1", 4294967295u},
                          Case{41088, " +70000 bytes", 70000}, Case{41088, "lots", 41088},
                          Case{41088, "", 41088}}) {
        ConnectionSettings settings;
        settings.maxReceiveSize = c.before;
        EXPECT_EQ(applied(settings, {{"MaxReceiveSize", c.text}}).maxReceiveSize, c.after)
            << c.text;
    }
}

TEST(SettingsRulesTest, DisableNagleFollowsTheNumber) {
    struct Case {
        bool before;
        const char* text;
        bool after;
    };
    for (const Case& c : {Case{false, "1", true}, Case{false, " -2", true}, Case{true, "0", false},
                          Case{true, "yes", false}, Case{true, "", true}}) {
        ConnectionSettings settings;
        settings.disableNagle = c.before;
        EXPECT_EQ(applied(settings, {{"DisableNagle", c.text}}).disableNagle, c.after) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The real folders and registry of the prefix.

enum Folder { SharedDocuments, UserDocuments, CurrentDirectory };

class SettingsTest : public ::testing::Test {
protected:
    void write(Folder folder, const std::string& text) {
        std::ofstream out(files_[folder].path(), std::ios::binary);
        out << text;
        ASSERT_TRUE(out.flush()) << files_[folder].path();
    }

private:
    PrivateCurrentDirectory currentDirectory_;
    ConfigFileGuard files_[3] = {
        ConfigFileGuard(shellFolder(CSIDL_COMMON_DOCUMENTS) + "\\SimConnect.cfg"),
        ConfigFileGuard(shellFolder(CSIDL_PERSONAL) + "\\SimConnect.cfg"),
        ConfigFileGuard(currentDirectory_.path() + "\\SimConnect.cfg")};
    RegistryGuard registry_;
};

TEST_F(SettingsTest, NoFileGivesTheDefaults) {
    EXPECT_EQ(describe(loadConnectionSettings(0)), defaults);
    EXPECT_EQ(describe(loadConnectionSettings(DefaultsOnlyIndex)), defaults);
    EXPECT_EQ(checkConfigIndex(0), 0);
    EXPECT_EQ(checkConfigIndex(DefaultsOnlyIndex), 0);
    EXPECT_EQ(checkConfigIndex(1), 3);
}

TEST_F(SettingsTest, AnIndexNeedsANonEmptySectionInSomeFile) {
    write(SharedDocuments, "[SimConnect.2]\n[SimConnect]\nProtocol=IPv4\n");
    write(UserDocuments, "[SimConnect.2]\n");
    EXPECT_EQ(checkConfigIndex(2), 3);
    write(CurrentDirectory, "[SimConnect.2]\nDisableNagle=1\n");
    EXPECT_EQ(checkConfigIndex(2), 0);
    EXPECT_EQ(checkConfigIndex(3), 3);
}

TEST_F(SettingsTest, EachIndexReadsItsOwnSection) {
    write(UserDocuments,
          "[SimConnect]\nAddress=zero\n[SimConnect.1]\nAddress=one\n"
          "[SimConnect.4294967294]\nAddress=last\n");
    EXPECT_STREQ(loadConnectionSettings(0).address, "zero");
    EXPECT_STREQ(loadConnectionSettings(1).address, "one");
    EXPECT_STREQ(loadConnectionSettings(0xFFFFFFFE).address, "last");
}

TEST_F(SettingsTest, DefaultsOnlyIndexIgnoresTheFiles) {
    const std::string section = "Protocol=IPv4\nAddress=host\nMaxReceiveSize=90000\n";
    write(CurrentDirectory, "[SimConnect]\n" + section + "[SimConnect.4294967295]\n" + section);
    EXPECT_EQ(describe(loadConnectionSettings(DefaultsOnlyIndex)), defaults);
}

TEST_F(SettingsTest, ProtocolWordsIgnoreLetterCase) {
    write(SharedDocuments, "[SimConnect]\nProtocol=IPv4\n");
    write(UserDocuments, "[SimConnect]\nProtocol=TCP\n");
    EXPECT_EQ(loadConnectionSettings(0).protocol, 2u);
    write(CurrentDirectory, "[SimConnect]\nProtocol=ipv6\n");
    EXPECT_EQ(loadConnectionSettings(0).protocol, 23u);
}

TEST_F(SettingsTest, RegistryReplacesOnlyAPortFromAnEarlierFile) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // shared, user, current
        const char* port;
    };
    const Case cases[] = {
        {"no earlier port", {"Protocol=IPv4", "", ""}, ""},
        {"own port", {"Protocol=IPv4\nPort=5000", "", ""}, "5000"},
        {"earlier port, IPv4", {"Port=5000", "Protocol=IPv4", ""}, "6004"},
        {"earlier port, IPv6", {"", "Port=5000", "Protocol=IPv6"}, "6006"},
        {"later port wins", {"Port=5000", "Protocol=IPv4\nPort=5001", ""}, "5001"},
        {"pipe keeps the port", {"Port=5000", "Protocol=Pipe", ""}, "5000"},
    };
    RegistryGuard::setText(ipv4Value, "6004");
    RegistryGuard::setText(ipv6Value, "6006");
    for (const Case& c : cases) {
        for (int folder : {SharedDocuments, UserDocuments, CurrentDirectory}) {
            write(static_cast<Folder>(folder), "[SimConnect]\n" + c.files[folder] + "\n");
        }
        EXPECT_STREQ(loadConnectionSettings(0).port, c.port) << c.name;
    }
}

TEST_F(SettingsTest, EarlierPortIsEmptiedWithoutARegistryValue) {
    write(SharedDocuments, "[SimConnect]\nPort=5000\n");
    write(CurrentDirectory, "[SimConnect]\nProtocol=IPv6\n");
    const ConnectionSettings settings = loadConnectionSettings(0);
    EXPECT_EQ(settings.protocol, 23u);
    EXPECT_STREQ(settings.port, "");
}

TEST_F(SettingsTest, MaxReceiveSizeIsTheGreatestOfAllFiles) {
    write(SharedDocuments, "[SimConnect]\nMaxReceiveSize=60000\n");
    write(UserDocuments, "[SimConnect]\nMaxReceiveSize=50000\n");
    write(CurrentDirectory, "[SimConnect]\nMaxReceiveSize=40000\n");
    EXPECT_EQ(loadConnectionSettings(0).maxReceiveSize, 60000u);
    write(UserDocuments, "[SimConnect]\nMaxReceiveSize=-1\n");
    EXPECT_EQ(loadConnectionSettings(0).maxReceiveSize, 4294967295u);
}

TEST_F(SettingsTest, LaterFileTurnsDisableNagleOff) {
    write(SharedDocuments, "[SimConnect]\nDisableNagle=1\n");
    EXPECT_TRUE(loadConnectionSettings(0).disableNagle);
    write(CurrentDirectory, "[SimConnect]\nDisableNagle=0\n");
    EXPECT_FALSE(loadConnectionSettings(0).disableNagle);
}

TEST_F(SettingsTest, KeysLeftOutKeepTheEarlierValues) {
    write(SharedDocuments,
          "[SimConnect]\nProtocol=IPv6\nAddress=shared-host\nPort=5000\n"
          "MaxReceiveSize=50000\nDisableNagle=1\n");
    write(UserDocuments, "[SimConnect]\nAddress=user-host\n");
    write(CurrentDirectory, "[SimConnect]\nAddress=\nPort=\nUnknown=7\n");
    EXPECT_EQ(describe(loadConnectionSettings(0)),
              "protocol=23 address='user-host' port='5000' maxReceiveSize=50000 disableNagle=1");
}

TEST_F(SettingsTest, TextsFillTheirFieldsAndNoMore) {
    const std::string fits(SettingsTextSize - 1, 'a');
    write(UserDocuments, "[SimConnect]\nAddress=" + fits + "\nPort=" + fits + "p\n");
    const ConnectionSettings settings = loadConnectionSettings(0);
    EXPECT_EQ(settings.address, fits);
    EXPECT_EQ(settings.port, fits);
}

TEST_F(SettingsTest, RegistryPortIsATerminatedTextOfAtMost20Bytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
        const char* port;
    };
    const std::string longest(19, '7');
    const Case cases[] = {
        {"text", REG_SZ, std::string("6004", 5), "6004"},
        {"19 characters and terminator", REG_SZ, longest + '\0', longest.c_str()},
        {"20 characters and terminator", REG_SZ, longest + "7" + '\0', ""},
        {"short, unterminated", REG_BINARY, "6004", "6004"},
        {"20 bytes, unterminated", REG_BINARY, longest + "7", ""},
    };
    for (const Case& c : cases) {
        RegistryGuard::set(ipv4Value, c.type, c.bytes);
        char port[SettingsTextSize];
        std::memset(port, 'x', sizeof port);
        readRegistryPort(false, port);
        EXPECT_STREQ(port, c.port) << c.name;
    }
}

TEST_F(SettingsTest, MissingRegistryValueEmptiesThePort) {
    RegistryGuard::setText(ipv4Value, "6004");
    char port[SettingsTextSize] = "pipe-name";
    readRegistryPort(true, port);
    EXPECT_STREQ(port, "");
}

}  // namespace
