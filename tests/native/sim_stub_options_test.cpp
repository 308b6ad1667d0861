// The stand-in's command line, read natively: the usage errors with their
// exact words, the values that land in the options, and the option table,
// walked so that no option can be missing from the parser, the help or its
// examples. The help must read exactly as it did when the table took it over
// (tests/native/sim_stub_help.txt).
#include "options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

namespace {

// Splits on runs of whitespace, so repeated spaces collapse and a blank or empty string yields no
// words; it splits both examples and the space-separated lists in `needs.settings`.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Turns either outcome into one string, so a table of cases can compare the exact usage message,
// and an accepted line can be checked against "(accepted)".
std::string usageError(const std::vector<std::string>& arguments) {
    const Result<Options> parsed = parseOptions(arguments);
    return parsed ? "(accepted)" : parsed.failure().message;
}

// The value an option takes in its own example: the word after its name.
std::string exampleValue(const Option& option) {
    // For a hypothetical example "sim-stub --ipv4 0", find stops at "--ipv4" and the next word "0"
    // is returned. If the name is missing or is the last word, the result is empty; the help test
    // checks for that. Only the first occurrence of the name counts.
    const std::vector<std::string> example = words(option.example);
    const auto at = std::find(example.begin(), example.end(), option.name);
    return at != example.end() && at + 1 != example.end() ? *(at + 1) : "";
}

// Each message is compared word for word, so rewording any usage error in the parser means
// changing it here too.
TEST(SimStubOptionsTest, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // Many bad values sit just past a bound, and the values test below checks the bound just
    // inside. For example, --max-request-size 15 is refused while 16 is accepted, and --time-limit
    // 2147483647 is refused while 2147483646 is accepted. "0x" and "12a" get the same message as
    // "65536", so a number with no digits or with trailing text is not taken in part. A bad value
    // is reported before a missing need ("--hex-for both" along with --send-hex). An exclusion
    // names the source first whatever the order given: "--delay 5 --replay sim.log" says "--replay
    // and --delay".
    const Case cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-H"}, "unknown option -H"},
        {{"--ipv4"}, "--ipv4 needs a value"},
        {{"--ipv4", "65536"}, "--ipv4 65536: expected a number from 0 to 65535"},
        {{"--ipv4", "-1"}, "--ipv4 -1: expected a number from 0 to 65535"},
        {{"--ipv4", "0x"}, "--ipv4 0x: expected a number from 0 to 65535"},
        {{"--ipv4", "12a"}, "--ipv4 12a: expected a number from 0 to 65535"},
        {{"--ipv4", ""}, "--ipv4 : expected a number from 0 to 65535"},
        {{"--chunk", "0"}, "--chunk 0: expected a number from 1 to 2147483647"},
        {{"--max-request-size", "15"}, "--max-request-size 15: expected a number from 16 to 2147483647"},
        {{"--time-limit", "2147483647"}, "--time-limit 2147483647: expected a number from 0 to 2147483646"},
        {{"--max-clients", "0"}, "--max-clients 0: expected a number from 1 to 4294967295"},
        {{"--close-after-bytes", "281474976710656"},
         "--close-after-bytes 281474976710656: expected a number from 0 to 281474976710655"},
        {{"--answer", "event"}, "--answer event: expected event:N (N from 0 to 4294967295), quit or none"},
        {{"--answer", "event:4294967296"},
         "--answer event:4294967296: expected event:N (N from 0 to 4294967295), quit or none"},
        {{"--answer", "Quit"}, "--answer Quit: expected event:N (N from 0 to 4294967295), quit or none"},
        {{"--send-hex", "ABC"},
         "--send-hex ABC: expected pairs of hexadecimal digits, such as 0C0000000B00000003000000"},
        {{"--send-hex", "  "}, "--send-hex   : expected pairs of hexadecimal digits, such as 0C0000000B00000003000000"},
        {{"--send-hex", "0G"}, "--send-hex 0G: expected pairs of hexadecimal digits, such as 0C0000000B00000003000000"},
        {{"--hex-for", "both", "--send-hex", "00"}, "--hex-for both: expected all, open or subscription"},
        {{"--pipe-name", "a\\b"}, "--pipe-name a\\b: expected a pipe name without backslashes"},
        {{"--pipe-name", ""}, "--pipe-name : expected a pipe name without backslashes"},
        {{"--log", ""}, "--log : expected a file name"},
        {{"--replay", ""}, "--replay : expected a log file"},
        {{"--stop-event", ""}, "--stop-event : expected an event name"},
        {{"--follow-up", "1500"},
         "--follow-up 1500: expected MS:N, MS from 0 to 2147483647 and N from 0 to 4294967295"},
        {{"--follow-up", "2147483648:1"},
         "--follow-up 2147483648:1: expected MS:N, MS from 0 to 2147483647 and N from 0 to 4294967295"},
        {{"--flood", "10:3"},
         "--flood 10:3: expected COUNT:SIZE, COUNT from 1 to 4294967295 and SIZE from 4 to 1048576"},
        {{"--flood", "0:16"},
         "--flood 0:16: expected COUNT:SIZE, COUNT from 1 to 4294967295 and SIZE from 4 to 1048576"},
        {{"--flood", "1:1048577"},
         "--flood 1:1048577: expected COUNT:SIZE, COUNT from 1 to 4294967295 and SIZE from 4 to 1048576"},
        {{"--busy-pipe-for", "x"}, "--busy-pipe-for x: expected a number of milliseconds"},
        {{"--busy-pipe-refill", "0"}, "--busy-pipe-refill 0: expected a number of milliseconds from 1"},
        {{"--publish-ports", "--pipe"}, "--publish-ports needs --ipv4 or --ipv6"},
        {{"--busy-pipe", "--ipv4", "0"}, "--busy-pipe needs a pipe (--pipe or --pipe-name)"},
        {{"--ipv6", "0", "--busy-pipe-for", "5"}, "--busy-pipe needs a pipe (--pipe or --pipe-name)"},
        {{"--busy-pipe-refill", "5", "--ipv4", "0"}, "--busy-pipe needs a pipe (--pipe or --pipe-name)"},
        {{"--hex-for", "open"}, "--hex-for needs --send-hex or --send-hex-only"},
        {{"--chunk-pause", "5"}, "--chunk-pause needs --chunk"},
        {{"--stop-reading", "--close-after-bytes", "10"},
         "--stop-reading reads nothing, so nothing can end the connection early"},
        {{"--close-after-open-reply", "--stop-reading"},
         "--stop-reading reads nothing, so nothing can end the connection early"},
        {{"--ipv4", "0", "--ipv4", "0"}, "--ipv4 given twice"},
        {{"--pipe", "--pipe-name", "x"}, "--pipe and --pipe-name exclude each other"},
        {{"--send-hex", "00", "--send-hex-only", "00"}, "--send-hex and --send-hex-only exclude each other"},
        {{"--busy-pipe", "--busy-pipe-refill", "250"}, "--busy-pipe and --busy-pipe-refill exclude each other"},
        {{"--busy-pipe-for", "5", "--busy-pipe-refill", "250"},
         "--busy-pipe-for and --busy-pipe-refill exclude each other"},
        {{"--forward-to", "pipe:sim", "--answer", "quit"},
         "--forward-to and --answer exclude each other: the answers come from the simulator"},
        {{"--delay", "5", "--replay", "sim.log"},
         "--replay and --delay exclude each other: the answers come from the log"},
        {{"--forward-to", "pipe", "--replay", "sim.log"}, "--forward-to and --replay exclude each other"},
        {{"--forward-to", "ipv4:host:"},
         "--forward-to ipv4:host:: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"},
        {{"--forward-to", "ipv6:[::1]5000"},
         "--forward-to ipv6:[::1]5000: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or "
         "ipv6:[HOST]:PORT"},
        {{"--forward-to", "ipv4::5000"},
         "--forward-to ipv4::5000: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"},
        {{"--forward-to", "ipv4:0"},
         "--forward-to ipv4:0: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"},
        {{"--forward-to", "pipe:"},
         "--forward-to pipe:: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"},
        {{"--forward-to", "tcp:5000"},
         "--forward-to tcp:5000: expected pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"},
    };
    // The cases have no names, so the expected message is what identifies a failing one in the
    // trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(usageError(c.arguments), c.says);
    }
}

TEST(SimStubOptionsTest, ValuesLandInTheOptions) {
    struct Case {
        std::vector<std::string> arguments;
        // Each predicate checks only the fields its case is about; everything else may hold any
        // value.
        std::function<bool(const Options&)> holds;
    };
    // The empty line keeps the default pipe and opens no port. A port alone drops the pipe, and
    // --pipe brings it back beside the port. Numbers may be given in hexadecimal: 0x1F90 lands as
    // 8080 and event:0x2A as 42. With --chunk and no --chunk-pause, the pause is 10.
    const Case cases[] = {
        {{}, [](const Options& o) { return o.pipePath == defaultPipePath && !o.ipv4Port && !o.ipv6Port; }},
        {{"--ipv4", "0"}, [](const Options& o) { return !o.pipePath && o.ipv4Port == 0; }},
        {{"--ipv6", "65535", "--pipe"},
         [](const Options& o) { return o.pipePath == defaultPipePath && o.ipv6Port == 65535; }},
        {{"--ipv4", "0x1F90"}, [](const Options& o) { return o.ipv4Port == 8080; }},
        {{"--pipe-name", "tarvik-dev"}, [](const Options& o) { return o.pipePath == "\\\\.\\pipe\\tarvik-dev"; }},
        {{"--answer", "event:0x2A"},
         [](const Options& o) { return o.answer == AnswerKind::Event && o.eventData == 42; }},
        {{"--answer", "event:4294967295"}, [](const Options& o) { return o.eventData == 0xFFFFFFFF; }},
        {{"--answer", "none"}, [](const Options& o) { return o.answer == AnswerKind::None; }},
        {{"--host-context", "0xC0DE0001"}, [](const Options& o) { return o.hostContext == 0xC0DE0001; }},
        {{"--follow-up", "1500:1"},
         [](const Options& o) { return o.followUpMilliseconds == 1500u && o.followUpData == 1; }},
        {{"--send-hex-only", "03 00 00 00", "--hex-for", "open"},
         [](const Options& o) {
             // Spaces between hex pairs are allowed here, although "  " with no pairs is refused
             // in the error cases above. --send-hex-only is what sets rawInstead.
             return o.rawBytes == Bytes{3, 0, 0, 0} && o.rawInstead && o.rawFor == RawFor::Open;
         }},
        {{"--chunk", "1"}, [](const Options& o) { return o.chunkSize == 1 && o.chunkPauseMilliseconds == 10; }},
        // The default pipe is a pipe to keep busy.
        {{"--busy-pipe"}, [](const Options& o) { return o.busyPipe && o.pipePath == defaultPipePath; }},
        {{"--busy-pipe-for", "1000"},
         [](const Options& o) { return o.busyPipe && o.busyPipeMilliseconds == 1000u && !o.busyRefillMilliseconds; }},
        {{"--busy-pipe-refill", "250"},
         [](const Options& o) { return o.busyPipe && o.busyRefillMilliseconds == 250u; }},
        {{"--flood", "1:1048576"}, [](const Options& o) { return o.floodCount == 1 && o.floodSize == 1048576; }},
        {{"--flood", "4294967295:4"}, [](const Options& o) { return o.floodCount == 0xFFFFFFFF && o.floodSize == 4; }},
        {{"--max-request-size", "16"}, [](const Options& o) { return o.maxRequestSize == 16; }},
        {{"--time-limit", "2147483646"}, [](const Options& o) { return o.timeLimitMilliseconds == 2147483646u; }},
        {{"--close-after-bytes", "281474976710655"},
         [](const Options& o) { return o.closeAfterBytes == 281474976710655u; }},
        {{"--forward-to", "pipe"},
         [](const Options& o) {
             // A bare "pipe" forwards to the default pipe, while "pipe:NAME" builds the path in
             // the same way --pipe-name does.
             return o.forwardTo && o.forwardTo->kind == Upstream::Kind::Pipe &&
                    o.forwardTo->pipePath == defaultPipePath;
         }},
        {{"--forward-to", "pipe:sim"}, [](const Options& o) { return o.forwardTo->pipePath == "\\\\.\\pipe\\sim"; }},
        {{"--forward-to", "ipv4:5000"},
         [](const Options& o) {
             // With only a port, the host stays empty.
             return o.forwardTo->kind == Upstream::Kind::IPv4 && o.forwardTo->host.empty() && o.forwardTo->port == 5000;
         }},
        {{"--forward-to", "ipv4:10.0.0.2:65535"},
         [](const Options& o) { return o.forwardTo->host == "10.0.0.2" && o.forwardTo->port == 65535; }},
        {{"--forward-to", "ipv6:[fe80::1]:80"},
         [](const Options& o) {
             // The brackets around an IPv6 host are stripped from host, and text keeps the
             // argument as it was given.
             return o.forwardTo->kind == Upstream::Kind::IPv6 && o.forwardTo->host == "fe80::1" &&
                    o.forwardTo->port == 80 && o.forwardTo->text == "ipv6:[fe80::1]:80";
         }},
        {{"--replay", "sim.log", "--log", "replay.log"},
         [](const Options& o) { return o.replayLog == "sim.log" && o.logFile == "replay.log" && !o.forwardTo; }},
        // Help wins over whatever else the line says, as long as it parses.
        {{"-h", "--publish-ports"}, [](const Options& o) { return o.help; }},
        {{"/?"}, [](const Options& o) { return o.help; }},
    };
    for (const Case& c : cases) {
        std::string line;
        // The joined line serves only as the trace label, so a failing case shows the command line
        // it came from.
        for (const std::string& argument : c.arguments) {
            line += argument + " ";
        }
        SCOPED_TRACE(line);
        const Result<Options> parsed = parseOptions(c.arguments);
        // ASSERT ends the whole test at the first refused case, so *parsed is never read from a
        // failure.
        ASSERT_TRUE(parsed) << parsed.failure().message;
        EXPECT_TRUE(c.holds(*parsed));
    }
}

TEST(SimStubOptionsTest, HelpReadsAsItDidWordForWord) {
    // Binary mode keeps line endings untranslated, so the help must match the golden file byte for
    // byte, line breaks included. SIM_STUB_HELP_FILE comes from outside this file as a macro.
    std::ifstream golden(SIM_STUB_HELP_FILE, std::ios::binary);
    ASSERT_TRUE(golden) << SIM_STUB_HELP_FILE;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string expected((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
    EXPECT_EQ(helpText(), expected);
}

TEST(SimStubOptionsTest, EveryOptionIsInTheHelpWithAnExampleThatParses) {
    const std::string help = helpText();
    // insert(...).second is false for a name already seen, which is how a duplicate table entry is
    // caught.
    std::set<std::string> names;
    for (const Option& option : optionTable()) {
        SCOPED_TRACE(option.name);
        EXPECT_TRUE(names.insert(option.name).second) << "listed twice";
        // For a hypothetical "--x" whose valueName is "N", this looks for "\n  --x N". Anchoring
        // on a newline and two spaces matches only the start of an option line, not a mention
        // inside another option's help.
        std::string usage =
            std::string("\n  ") + option.name + (option.valueName ? std::string(" ") + option.valueName : "");
        // Followed by its help on the same line, or by a line break when too long for that.
        EXPECT_TRUE(help.find(usage + "  ") != std::string::npos || help.find(usage + "\n") != std::string::npos)
            << "not in the help";
        // The example must appear after "e.g. " and end its line.
        EXPECT_NE(help.find("e.g. " + std::string(option.example) + "\n"), std::string::npos);
        std::vector<std::string> example = words(option.example);
        EXPECT_NE(std::find(example.begin(), example.end(), option.name), example.end()) << "its example leaves it out";
        // The examples may start with the program name, but parseOptions takes only the arguments
        // after it.
        if (!example.empty() && example.front() == "sim-stub") {
            example.erase(example.begin());
        }
        // Each example must parse on its own, so it cannot lean on options it leaves out.
        const Result<Options> parsed = parseOptions(example);
        EXPECT_TRUE(parsed) << parsed.failure().message;
        if (option.valueName) {
            EXPECT_FALSE(exampleValue(option).empty()) << "its example gives it no value";
        }
    }
    // Each option line of the help is one of the table's.
    std::size_t listed = 0;
    // This counts only option lines starting with "--". Matching the number of table names means
    // the help has no option line beyond the table's.
    for (std::size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        ++listed;
    }
    EXPECT_EQ(listed, names.size());
}

TEST(SimStubOptionsTest, EveryOptionIsRefusedTwiceAndWithoutItsValue) {
    for (const Option& option : optionTable()) {
        SCOPED_TRACE(option.name);
        // For a flag, once is just its name. For an option with a value, it first has to fail
        // without one, then gets its example value, so the doubled line fails on the repeat and
        // not on a bad value.
        std::vector<std::string> once{option.name};
        if (option.valueName) {
            EXPECT_EQ(usageError(once), std::string(option.name) + " needs a value");
            once.push_back(exampleValue(option));
        }
        std::vector<std::string> twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        EXPECT_EQ(usageError(twice), std::string(option.name) + " given twice");
    }
}

// What an option needs is named by settings that the table has, so that none
// can name one that is not there.
TEST(SimStubOptionsTest, EveryNeedNamesSettingsOfTheTable) {
    // An option without its own setting stands for itself by name. The set collapses options that
    // share a setting into one entry.
    std::set<std::string> settings;
    for (const Option& option : optionTable()) {
        settings.insert(option.setting ? option.setting : option.name);
    }
    std::size_t needing = 0;
    for (const Option& option : optionTable()) {
        if (!option.needs.settings) {
            continue;
        }
        SCOPED_TRACE(option.name);
        ++needing;
        // needs.settings is a space-separated list of setting names. Each name must be in the
        // table exactly once, and unmet must be a non-empty message.
        const std::vector<std::string> named = words(option.needs.settings);
        EXPECT_FALSE(named.empty());
        for (const std::string& setting : named) {
            EXPECT_EQ(settings.count(setting), 1u) << setting;
        }
        EXPECT_TRUE(option.needs.unmet && *option.needs.unmet);
    }
    // Exactly seven options have a need, so adding or dropping one means changing this count.
    EXPECT_EQ(needing, 7u);
}

// A forwarded or replayed conversation has no room for the stand-in's own
// answers or faults; every other option goes with either.
TEST(SimStubOptionsTest, OwnAnswersExcludeForwardingAndReplay) {
    // %s receives the own-answer option's name. The source is named first in both templates.
    const std::pair<std::vector<std::string>, const char*> sources[] = {
        {{"--forward-to", "pipe"}, "--forward-to and %s exclude each other: the answers come from the simulator"},
        {{"--replay", "sim.log"}, "--replay and %s exclude each other: the answers come from the log"},
    };
    std::size_t own = 0;
    for (const Option& option : optionTable()) {
        const std::string name = option.name;
        // An option that is not an own answer must be accepted after either source with its whole
        // example appended. --forward-to and --replay are skipped because they refuse each other,
        // as the error cases show.
        if (!option.ownAnswer) {
            if (name == "--forward-to" || name == "--replay") {
                continue;
            }
            for (const auto& source : sources) {
                SCOPED_TRACE(name + " after " + source.first.front());
                std::vector<std::string> arguments = source.first;
                for (const std::string& word : words(option.example)) {
                    if (word != "sim-stub") {
                        arguments.push_back(word);
                    }
                }
                EXPECT_EQ(usageError(arguments), "(accepted)");
            }
            continue;
        }
        ++own;
        // Only the name and its example value are appended, so the only conflict left is the one
        // with the source.
        for (const auto& [source, says] : sources) {
            SCOPED_TRACE(std::string(option.name) + " after " + source.front());
            std::vector<std::string> arguments = source;
            arguments.push_back(option.name);
            if (option.valueName) {
                arguments.push_back(exampleValue(option));
            }
            char expected[200];
            std::snprintf(expected, sizeof expected, says, option.name);
            EXPECT_EQ(usageError(arguments), expected);
        }
    }
    // Exactly sixteen options are own answers; each new one changes this count.
    EXPECT_EQ(own, 16u);
}

}  // namespace
