// The connection settings as they are read: real "SimConnect.cfg" files in
// the prefix's three folders and real registry values, all put back as they
// were after each test. The rules alone are tested natively.
#include "settings.h"
#include "user_config.h"

#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Puts every field into one string, so a whole settings value is compared in one check and printed
// when it differs; the stream's default bool format writes disableNagle as 0 or 1.
std::string describe(const ConnectionSettings& settings) {
    std::ostringstream text;
    text << "protocol=" << settings.protocol << " address='" << settings.address << "' port='" << settings.port
         << "' maxReceiveSize=" << settings.maxReceiveSize << " disableNagle=" << settings.disableNagle;
    return text.str();
}

const std::string defaults = describe(ConnectionSettings{});

// The values 0 to 2 double as indexes into SettingsTest::files and Case::files.
enum Folder { SharedDocuments, UserDocuments, CurrentDirectory };

// Members are built in declaration order: the private current directory must exist before the
// third guard takes its path.
class SettingsTest : public ::testing::Test {
protected:
    // Binary mode keeps the "\n" endings as written; a failing ASSERT here returns only from this
    // helper, not from the calling test.
    void write(Folder folder, const std::string& text) {
        std::ofstream out(files[folder].path(), std::ios::binary);
        out << text;
        ASSERT_TRUE(out.flush()) << files[folder].path();
    }

private:
    PrivateCurrentDirectory currentDirectory;
    ConfigFileGuard files[3] = {ConfigFileGuard(shellFolder(CSIDL_COMMON_DOCUMENTS) + "\\SimConnect.cfg"),
                                ConfigFileGuard(shellFolder(CSIDL_PERSONAL) + "\\SimConnect.cfg"),
                                ConfigFileGuard(currentDirectory.path() + "\\SimConnect.cfg")};
    RegistryGuard registry;
};

// With no file, index 0 and DefaultsOnlyIndex are accepted while index 1 is refused.
TEST_F(SettingsTest, NoFileGivesTheDefaults) {
    EXPECT_EQ(describe(loadConnectionSettings(0)), defaults);
    EXPECT_EQ(describe(loadConnectionSettings(DefaultsOnlyIndex)), defaults);
    EXPECT_EQ(checkConfigIndex(0), Outcome::Success);
    EXPECT_EQ(checkConfigIndex(DefaultsOnlyIndex), Outcome::Success);
    EXPECT_EQ(checkConfigIndex(1), Outcome::InvalidArgument);
}

// Empty [SimConnect.2] sections and a filled [SimConnect] section don't make index 2 valid; one
// key under [SimConnect.2] in any file does.
TEST_F(SettingsTest, AnIndexNeedsANonEmptySectionInSomeFile) {
    write(SharedDocuments, "[SimConnect.2]\n[SimConnect]\nProtocol=IPv4\n");
    write(UserDocuments, "[SimConnect.2]\n");
    EXPECT_EQ(checkConfigIndex(2), Outcome::InvalidArgument);
    write(CurrentDirectory, "[SimConnect.2]\nDisableNagle=1\n");
    EXPECT_EQ(checkConfigIndex(2), Outcome::Success);
    EXPECT_EQ(checkConfigIndex(3), Outcome::InvalidArgument);
}

TEST_F(SettingsTest, EachIndexReadsItsOwnSection) {
    write(UserDocuments,
          "[SimConnect]\nAddress=zero\n[SimConnect.1]\nAddress=one\n"
          "[SimConnect.4294967294]\nAddress=last\n");
    EXPECT_STREQ(loadConnectionSettings(0).address, "zero");
    EXPECT_STREQ(loadConnectionSettings(1).address, "one");
    EXPECT_STREQ(loadConnectionSettings(0xFFFFFFFE).address, "last");
}

// Keys under both [SimConnect] and [SimConnect.4294967295] still give the defaults, so this index
// reads no section at all.
TEST_F(SettingsTest, DefaultsOnlyIndexIgnoresTheFiles) {
    const std::string section = "Protocol=IPv4\nAddress=host\nMaxReceiveSize=90000\n";
    write(CurrentDirectory, "[SimConnect]\n" + section + "[SimConnect.4294967295]\n" + section);
    EXPECT_EQ(describe(loadConnectionSettings(DefaultsOnlyIndex)), defaults);
}

// Later files win: TCP replaces IPv4 and gives 2, and "ipv6" gives 23, the Windows AF_INET and
// AF_INET6 values.
TEST_F(SettingsTest, ProtocolWordsIgnoreLetterCase) {
    write(SharedDocuments, "[SimConnect]\nProtocol=IPv4\n");
    write(UserDocuments, "[SimConnect]\nProtocol=TCP\n");
    EXPECT_EQ(loadConnectionSettings(0).protocol, 2u);
    write(CurrentDirectory, "[SimConnect]\nProtocol=ipv6\n");
    EXPECT_EQ(loadConnectionSettings(0).protocol, 23u);
}

// A registry port for the final protocol replaces a port only when that port came from an earlier
// file than the protocol; a port in the same or a later file stays, Pipe keeps it, and no port at
// all stays empty.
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
            // Every folder is rewritten for each case, so no key leaks from the previous case.
            write(static_cast<Folder>(folder), "[SimConnect]\n" + c.files[folder] + "\n");
        }
        EXPECT_STREQ(loadConnectionSettings(0).port, c.port) << c.name;
    }
}

// With no IPv6 registry value set here, the shared file's port is cleared instead of kept.
TEST_F(SettingsTest, EarlierPortIsEmptiedWithoutARegistryValue) {
    write(SharedDocuments, "[SimConnect]\nPort=5000\n");
    write(CurrentDirectory, "[SimConnect]\nProtocol=IPv6\n");
    const ConnectionSettings settings = loadConnectionSettings(0);
    EXPECT_EQ(settings.protocol, 23u);
    EXPECT_STREQ(settings.port, "");
}

// MaxReceiveSize takes the greatest value rather than the last; -1 reads as 4294967295 and then
// wins.
TEST_F(SettingsTest, MaxReceiveSizeIsTheGreatestOfAllFiles) {
    write(SharedDocuments, "[SimConnect]\nMaxReceiveSize=60000\n");
    write(UserDocuments, "[SimConnect]\nMaxReceiveSize=50000\n");
    write(CurrentDirectory, "[SimConnect]\nMaxReceiveSize=40000\n");
    EXPECT_EQ(loadConnectionSettings(0).maxReceiveSize, 60000u);
    write(UserDocuments, "[SimConnect]\nMaxReceiveSize=-1\n");
    EXPECT_EQ(loadConnectionSettings(0).maxReceiveSize, 4294967295u);
}

// DisableNagle is last-wins, unlike MaxReceiveSize.
TEST_F(SettingsTest, LaterFileTurnsDisableNagleOff) {
    write(SharedDocuments, "[SimConnect]\nDisableNagle=1\n");
    EXPECT_TRUE(loadConnectionSettings(0).disableNagle);
    write(CurrentDirectory, "[SimConnect]\nDisableNagle=0\n");
    EXPECT_FALSE(loadConnectionSettings(0).disableNagle);
}

// Empty values and unknown keys keep earlier values: address from the user file, everything else
// from the shared file.
TEST_F(SettingsTest, KeysLeftOutKeepTheEarlierValues) {
    write(SharedDocuments,
          "[SimConnect]\nProtocol=IPv6\nAddress=shared-host\nPort=5000\n"
          "MaxReceiveSize=50000\nDisableNagle=1\n");
    write(UserDocuments, "[SimConnect]\nAddress=user-host\n");
    write(CurrentDirectory, "[SimConnect]\nAddress=\nPort=\nUnknown=7\n");
    EXPECT_EQ(describe(loadConnectionSettings(0)),
              "protocol=23 address='user-host' port='5000' maxReceiveSize=50000 disableNagle=1");
}

// The trailing "p" makes the port one character too long; it is cut off, not rejected.
TEST_F(SettingsTest, TextsFillTheirFieldsAndNoMore) {
    const std::string fits(SettingsTextSize - 1, 'a');
    write(UserDocuments, "[SimConnect]\nAddress=" + fits + "\nPort=" + fits + "p\n");
    const ConnectionSettings settings = loadConnectionSettings(0);
    EXPECT_EQ(settings.address, fits);
    EXPECT_EQ(settings.port, fits);
}

// 19 characters plus a zero fit in 20 bytes; 20 characters, terminated or not, give an empty port.
TEST_F(SettingsTest, RegistryPortIsATerminatedTextOfAtMost20Bytes) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
        const char* port;
    };
    const std::string longest(19, '7');
    // std::string("6004", 5) stores the terminating zero; the binary cases store none.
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
        // Prefilling with 'x' means each match, the empty ones included, shows the function wrote
        // its own terminator.
        std::memset(port, 'x', sizeof port);
        readRegistryPort(false, port);
        EXPECT_STREQ(port, c.port) << c.name;
    }
}

// Only the IPv4 value exists and true reads the other one, so the port's earlier text is replaced
// with an empty string.
TEST_F(SettingsTest, MissingRegistryValueEmptiesThePort) {
    RegistryGuard::setText(ipv4Value, "6004");
    char port[SettingsTextSize] = "pipe-name";
    readRegistryPort(true, port);
    EXPECT_STREQ(port, "");
}

}  // namespace
