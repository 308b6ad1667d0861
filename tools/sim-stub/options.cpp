#include "options.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <utility>

namespace {

// Decimal, or hexadecimal after "0x"; at most max.
Result<std::uint64_t> parseNumber(const std::string& text, std::uint64_t max) {
    // "0x" counts only with at least one digit after it; "0x" alone stays base 10, where
    // from_chars stops at the 'x' and the check below rejects it.
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    // from_chars takes neither a sign nor the "0x" itself, and it reports a value too large for 64
    // bits as an error; for example "0x1F" gives 31 and "12ms" stops at the 'm'.
    const auto converted = std::from_chars(first, last, value, base);
    // first == last rejects an empty text, and ptr != last rejects trailing characters.
    if (first == last || converted.ec != std::errc() || converted.ptr != last || value > max) {
        return Failure{"a number up to " + std::to_string(max)};
    }
    return value;
}

// Lets numberInto cast to the underlying type whether the field is plain or std::optional, so one
// template serves delayMilliseconds and ipv4Port alike.
template <typename T>
struct ValueOf {
    using Type = T;
};
template <typename T>
struct ValueOf<std::optional<T>> {
    using Type = T;
};

// Into a number or an optional number of the options.
template <auto field, std::uint64_t min, std::uint64_t max>
Result<void> numberInto(Options& options, const std::string& value) {
    // Any failure of parseNumber, and a value below min, get the same message, which gives the
    // whole range.
    const Result<std::uint64_t> number = parseNumber(value, max);
    if (!number || *number < min) {
        return Failure{"a number from " + std::to_string(min) + " to " + std::to_string(max)};
    }
    using Field = std::remove_reference_t<decltype(options.*field)>;
    // The cast keeps the value because each table entry passes a max that fits its field, for
    // example 65535 for the uint16_t ports.
    options.*field = static_cast<typename ValueOf<Field>::Type>(*number);
    return {};
}

// Into a text of the options that may not be empty; `what` says what it must be.
template <std::string Options::*field, const char* what>
Result<void> textInto(Options& options, const std::string& value) {
    if (value.empty()) {
        return Failure{what};
    }
    options.*field = value;
    return {};
}
// Named arrays, because a template argument of pointer type must point to an object with linkage,
// and a string literal is not one.
constexpr char aFileName[] = "a file name";
constexpr char aLogFile[] = "a log file";
constexpr char anEventName[] = "an event name";

// For options without a value: the empty value is ignored and the field becomes true.
template <bool Options::*field>
Result<void> flag(Options& options, const std::string&) {
    options.*field = true;
    return {};
}

Result<void> usePipe(Options& options, const std::string&) {
    options.pipePath = defaultPipePath;
    return {};
}

// For example "tarvik-dev" gives \\.\pipe\tarvik-dev; an empty name or one with a backslash is
// refused.
Result<void> usePipeName(Options& options, const std::string& value) {
    if (value.empty() || value.find('\\') != std::string::npos) {
        return Failure{"a pipe name without backslashes"};
    }
    options.pipePath = "\\\\.\\pipe\\" + value;
    return {};
}

Result<void> forwardTo(Options& options, const std::string& value) {
    const Failure expected{"pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT"};
    Upstream upstream;
    upstream.text = value;
    if (value == "pipe") {
        upstream.pipePath = defaultPipePath;
        options.forwardTo = upstream;
        return {};
    }
    // compare on a value shorter than five characters compares only what it has, so "pip" does not
    // match and no exception is thrown.
    if (value.compare(0, 5, "pipe:") == 0) {
        const std::string name = value.substr(5);
        if (name.empty() || name.find('\\') != std::string::npos) {
            return expected;
        }
        upstream.pipePath = "\\\\.\\pipe\\" + name;
        options.forwardTo = upstream;
        return {};
    }
    if (value.compare(0, 5, "ipv4:") != 0 && value.compare(0, 5, "ipv6:") != 0) {
        return expected;
    }
    // Index 3 is the digit of "ipv4" or "ipv6"; the checks above guarantee one of these prefixes.
    upstream.kind = value[3] == '4' ? Upstream::Kind::IPv4 : Upstream::Kind::IPv6;
    std::string rest = value.substr(5);
    std::size_t portAt = std::string::npos;
    if (upstream.kind == Upstream::Kind::IPv4) {
        portAt = rest.rfind(':');
        if (portAt != std::string::npos) {
            upstream.host = rest.substr(0, portAt);
        }
    } else if (!rest.empty() && rest[0] == '[') {
        // The brackets keep the address's own colons apart from the port's.
        portAt = rest.find("]:");
        // A bracketed address with no "]:" after it, such as "[::1]5001", has no port to split
        // off.
        if (portAt == std::string::npos) {
            return expected;
        }
        upstream.host = rest.substr(1, portAt - 1);
        // Moves portAt from ']' to the colon, so the shared step below skips one character as in
        // the IPv4 case: "[::1]:5001" gives portAt 5 and rest "5001".
        ++portAt;
    }
    if (portAt != std::string::npos) {
        // A colon with nothing before it, as in "ipv4::5000" or "ipv6:[]:5000", is refused rather
        // than read as loopback.
        if (upstream.host.empty()) {
            return expected;
        }
        rest = rest.substr(portAt + 1);
    }
    const Result<std::uint64_t> port = parseNumber(rest, 65535);
    // Port 0 is refused here, though the listening options take it as the system's choice.
    if (!port || *port == 0) {
        return expected;
    }
    upstream.port = static_cast<std::uint16_t>(*port);
    options.forwardTo = upstream;
    return {};
}

// Only a complete value changes the options: "event:" with no number, or "event:x", falls through
// to the failure, and answer and eventData stay as they were.
Result<void> answer(Options& options, const std::string& value) {
    if (value == "quit") {
        options.answer = AnswerKind::Quit;
        return {};
    }
    if (value == "none") {
        options.answer = AnswerKind::None;
        return {};
    }
    const std::string prefix = "event:";
    if (value.compare(0, prefix.size(), prefix) == 0) {
        if (const Result<std::uint64_t> data = parseNumber(value.substr(prefix.size()), 0xFFFFFFFF)) {
            options.answer = AnswerKind::Event;
            options.eventData = static_cast<std::uint32_t>(*data);
            return {};
        }
    }
    return Failure{"event:N (N from 0 to 4294967295), quit or none"};
}

// A:B, each part a number up to its own maximum.
Result<std::pair<std::uint64_t, std::uint64_t>> parsePair(const std::string& value, std::uint64_t firstMax,
                                                          std::uint64_t secondMax) {
    // The split is at the first colon, so "1:2:3" leaves "2:3" as the second part, and parseNumber
    // refuses it.
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
        return Failure{"two numbers parted by a colon"};
    }
    const Result<std::uint64_t> first = parseNumber(value.substr(0, colon), firstMax);
    if (!first) {
        return first.failure();
    }
    const Result<std::uint64_t> second = parseNumber(value.substr(colon + 1), secondMax);
    if (!second) {
        return second.failure();
    }
    return std::make_pair(*first, *second);
}

Result<void> followUp(Options& options, const std::string& value) {
    // Its callers replace the failure message with their own, so the two maxima are all that
    // matters here; followUp's first part is capped at 0x7FFFFFFF.
    const auto pair = parsePair(value, 0x7FFFFFFF, 0xFFFFFFFF);
    if (!pair) {
        return Failure{"MS:N, MS from 0 to 2147483647 and N from 0 to 4294967295"};
    }
    options.followUpMilliseconds = static_cast<std::uint32_t>(pair->first);
    options.followUpData = static_cast<std::uint32_t>(pair->second);
    return {};
}

// --send-hex and --send-hex-only share the setting "--send-hex", so at most one of them runs, and
// rawInstead records which one did.
Result<void> raw(Options& options, const std::string& value, bool instead) {
    Result<Bytes> bytes = fromHex(value);
    // An empty HEX is refused as well as a malformed one, so rawBytes is non-empty whenever one of
    // these options was given.
    if (!bytes || bytes->empty()) {
        return Failure{"pairs of hexadecimal digits, such as 0C0000000B00000003000000"};
    }
    options.rawBytes = std::move(*bytes);
    options.rawInstead = instead;
    return {};
}

Result<void> rawBefore(Options& options, const std::string& value) {
    return raw(options, value, false);
}

Result<void> rawInstead(Options& options, const std::string& value) {
    return raw(options, value, true);
}

Result<void> rawFor(Options& options, const std::string& value) {
    if (value == "all") {
        options.rawFor = RawFor::All;
    } else if (value == "open") {
        options.rawFor = RawFor::Open;
    } else if (value == "subscription") {
        options.rawFor = RawFor::Subscription;
    } else {
        return Failure{"all, open or subscription"};
    }
    return {};
}

// Sets busyPipe itself because this option takes the place of --busy-pipe, whose setting it
// shares; 0 milliseconds is accepted.
Result<void> busyPipeFor(Options& options, const std::string& value) {
    const Result<std::uint64_t> milliseconds = parseNumber(value, 0x7FFFFFFF);
    if (!milliseconds) {
        return Failure{"a number of milliseconds"};
    }
    options.busyPipe = true;
    options.busyPipeMilliseconds = static_cast<std::uint32_t>(*milliseconds);
    return {};
}

Result<void> busyPipeRefill(Options& options, const std::string& value) {
    const Result<std::uint64_t> milliseconds = parseNumber(value, 0x7FFFFFFF);
    // Unlike --busy-pipe-for, the refill interval must be at least 1.
    if (!milliseconds || *milliseconds == 0) {
        return Failure{"a number of milliseconds from 1"};
    }
    options.busyPipe = true;
    options.busyRefillMilliseconds = static_cast<std::uint32_t>(*milliseconds);
    return {};
}

Result<void> flood(Options& options, const std::string& value) {
    const auto pair = parsePair(value, 0xFFFFFFFF, 0x100000);
    // COUNT must be at least 1 and SIZE from 4 up to 0x100000, that is 1048576.
    if (!pair || pair->first == 0 || pair->second < 4) {
        return Failure{"COUNT:SIZE, COUNT from 1 to 4294967295 and SIZE from 4 to 1048576"};
    }
    options.floodCount = static_cast<std::uint32_t>(pair->first);
    options.floodSize = static_cast<std::uint32_t>(pair->second);
    return {};
}

// What options need of the rest of the command line.
constexpr Needs nothing{nullptr, false, nullptr};
constexpr Needs aTcpEndpoint{"--ipv4 --ipv6", false, "needs --ipv4 or --ipv6"};
constexpr Needs aPipe{"--pipe", false, "needs a pipe (--pipe or --pipe-name)"};
constexpr Needs bytesToSend{"--send-hex", false, "needs --send-hex or --send-hex-only"};
constexpr Needs chunks{"--chunk", false, "needs --chunk"};
// With absent true, the need fails when any of the listed settings is given: --stop-reading with
// --close-after-bytes is refused.
constexpr Needs noEarlyClose{"--close-after-bytes --close-after-open-reply", true,
                             "reads nothing, so nothing can end the connection early"};

// The table's order is the help order within each group, and its order for the Needs checks. The
// setting column ties options that exclude each other, and ownAnswer marks those that are refused
// with --forward-to or --replay.
const Option table[] = {
    {"--pipe", nullptr, OptionGroup::Endpoints,
     "the simulator's own pipe,\n"
     "\\\\.\\pipe\\Lockheed Martin Prepar3D\\SimConnect",
     "--pipe --ipv4 0", nullptr, false, nothing, usePipe},
    {"--pipe-name", "NAME", OptionGroup::Endpoints, "the pipe \\\\.\\pipe\\NAME", "--pipe-name tarvik-dev", "--pipe",
     false, nothing, usePipeName},
    {"--ipv4", "PORT", OptionGroup::Endpoints, "TCP on 127.0.0.1; 0: a free port the system chooses", "--ipv4 0",
     nullptr, false, nothing, numberInto<&Options::ipv4Port, 0, 65535>},
    {"--ipv6", "PORT", OptionGroup::Endpoints, "TCP on ::1; 0: a free port the system chooses", "--ipv6 5001", nullptr,
     false, nothing, numberInto<&Options::ipv6Port, 0, 65535>},
    {"--publish-ports", nullptr, OptionGroup::Endpoints,
     "write the TCP ports, as text, to HKEY_CURRENT_USER\n"
     "SOFTWARE\\LockheedMartin\\Prepar3D, values\n"
     "SimConnect_Port_IPv4 and SimConnect_Port_IPv6, as the\n"
     "simulator does; removed again on stop",
     "--ipv4 0 --ipv6 0 --publish-ports", nullptr, false, aTcpEndpoint, flag<&Options::publishPorts>},
    {"--log", "FILE", OptionGroup::Log, "the log lines into FILE instead of standard output", "--log sim-stub.log",
     nullptr, false, nothing, textInto<&Options::logFile, aFileName>},
    {"--forward-to", "ENDPOINT", OptionGroup::Recording,
     "for each client, open a connection to a simulator\n"
     "and pass every byte on, both ways, unchanged; log\n"
     "each request and each message of the simulator\n"
     "(\"sent\", decoded, with \"read\": the simulator's read\n"
     "it came in). ENDPOINT: pipe (the simulator's own\n"
     "pipe), pipe:NAME, ipv4:PORT, ipv4:HOST:PORT,\n"
     "ipv6:PORT or ipv6:[HOST]:PORT (loopback by default)",
     "--pipe-name tarvik-rec --forward-to pipe", nullptr, false, nothing, forwardTo},
    {"--replay", "LOG", OptionGroup::Recording,
     "answer from a log the stand-in wrote: the first\n"
     "client gets its first connection, the second the\n"
     "second, later ones the last; each request gets the\n"
     "messages that followed it, at the same delays. A\n"
     "request of another type is logged as \"diverged\"\n"
     "and gets nothing; other bytes in a request of the\n"
     "same type are logged as \"differs\"",
     "--replay simrunning.log", "--forward-to", false, nothing, textInto<&Options::replayLog, aLogFile>},
    {"--answer", "event:N|quit|none", OptionGroup::Answers,
     "to each subscription: an Event for its event id\n"
     "carrying N (a flight running: 1, none: 0), a Quit,\n"
     "or nothing; the default is event:1",
     "--answer event:0", nullptr, true, nothing, answer},
    {"--delay", "MS", OptionGroup::Answers, "wait before each answer", "--delay 500", nullptr, true, nothing,
     numberInto<&Options::delayMilliseconds, 0, 0x7FFFFFFF>},
    {"--follow-up", "MS:N", OptionGroup::Answers,
     "MS milliseconds after each subscription's answer,\n"
     "an Event for the same event id carrying N: a\n"
     "client that ended its wait at the answer never\n"
     "sees it",
     "--answer event:0 --follow-up 1500:1", nullptr, true, nothing, followUp},
    {"--host-context", "N", OptionGroup::Answers,
     "the host context at offset 300 of the 308-byte\n"
     "open reply (default 0: no in-process channel)",
     "--host-context 0xC0DE0001", nullptr, true, nothing, numberInto<&Options::hostContext, 0, 0xFFFFFFFF>},
    {"--host-window", nullptr, OptionGroup::InProcess,
     "own a top-level window of the simulator's main\n"
     "class, \"FS98MAIN\", and log every message posted\n"
     "to it; a client in another process posts none",
     "--host-window", nullptr, false, nothing, flag<&Options::hostWindow>},
    {"--close-after-bytes", "N", OptionGroup::Faults,
     "close the connection once N bytes have arrived;\n"
     "whole requests among them are answered first",
     "--close-after-bytes 10", nullptr, true, nothing, numberInto<&Options::closeAfterBytes, 0, 0xFFFFFFFFFFFF>},
    {"--close-after-open-reply", nullptr, OptionGroup::Faults, "close the connection right after the open reply",
     "--close-after-open-reply", nullptr, true, nothing, flag<&Options::closeAfterOpenReply>},
    {"--send-hex", "HEX", OptionGroup::Faults, "write these bytes before each answer",
     "--send-hex 0C0000000B00000063000000", nullptr, true, nothing, rawBefore},
    {"--send-hex-only", "HEX", OptionGroup::Faults, "write these bytes instead of each answer",
     "--send-hex-only 03000000", "--send-hex", true, nothing, rawInstead},
    {"--hex-for", "all|open|subscription", OptionGroup::Faults, "which answers the bytes go with (default all)",
     "--send-hex-only 03000000 --hex-for open", nullptr, true, bytesToSend, rawFor},
    {"--chunk", "N", OptionGroup::Faults, "write N bytes at a time; 1: byte by byte", "--chunk 1", nullptr, true,
     nothing, numberInto<&Options::chunkSize, 1, 0x7FFFFFFF>},
    {"--chunk-pause", "MS", OptionGroup::Faults, "pause between chunks (default 10)", "--chunk 1 --chunk-pause 50",
     nullptr, true, chunks, numberInto<&Options::chunkPauseMilliseconds, 0, 0x7FFFFFFF>},
    {"--stop-reading", nullptr, OptionGroup::Faults, "accept connections but read nothing from them",
     "--stop-reading --time-limit 10000", nullptr, true, noEarlyClose, flag<&Options::stopReading>},
    {"--busy-pipe", nullptr, OptionGroup::Faults,
     "keep every instance of the pipe busy: clients get\n"
     "\"pipe busy\" and their wait for an instance ends\n"
     "without one",
     "--pipe --busy-pipe --ipv4 0", nullptr, true, aPipe, flag<&Options::busyPipe>},
    {"--busy-pipe-for", "MS", OptionGroup::Faults, "the same, then serve the pipe as usual", "--busy-pipe-for 1000",
     "--busy-pipe", true, aPipe, busyPipeFor},
    {"--busy-pipe-refill", "MS", OptionGroup::Faults,
     "keep the pipe busy, and every MS milliseconds offer\n"
     "a new instance and take it at once: a client's\n"
     "wait for an instance succeeds, and its open finds\n"
     "the pipe busy again (a client quick enough to take\n"
     "the instance first is logged and turned away)",
     "--busy-pipe-refill 250", "--busy-pipe", true, aPipe, busyPipeRefill},
    {"--flood", "COUNT:SIZE", OptionGroup::Faults,
     "right after the open reply, COUNT messages of SIZE\n"
     "bytes (4 to 1048576) as fast as the client takes\n"
     "them: header id 0, then from 16 bytes on their\n"
     "number, 1 to COUNT; with 4 to 15 bytes, the size\n"
     "and zeros",
     "--flood 400000:16", nullptr, true, nothing, flood},
    {"--max-request-size", "N", OptionGroup::Faults,
     "largest request accepted (default 65536); a size\n"
     "below 16 or above N ends the connection",
     "--max-request-size 4096", nullptr, false, nothing, numberInto<&Options::maxRequestSize, 16, 0x7FFFFFFF>},
    {"--max-clients", "N", OptionGroup::Stopping, "stop when N clients have come and gone", "--max-clients 1", nullptr,
     false, nothing, numberInto<&Options::maxClients, 1, 0xFFFFFFFF>},
    {"--time-limit", "MS", OptionGroup::Stopping, "stop after MS milliseconds", "--time-limit 60000", nullptr, false,
     nothing, numberInto<&Options::timeLimitMilliseconds, 0, 0x7FFFFFFE>},
    {"--stop-event", "NAME", OptionGroup::Stopping, "stop when the named Windows event is set",
     "--stop-event tarvik-stub-stop", nullptr, false, nothing, textInto<&Options::stopEvent, anEventName>},
    {"--help", nullptr, OptionGroup::Stopping, "this text", "sim-stub --help", nullptr, false, nothing,
     flag<&Options::help>},
};

// An option without its own setting is keyed by its own name.
std::string settingOf(const Option& option) {
    return option.setting ? option.setting : option.name;
}

// Whether one of the settings, parted by spaces, is among those given.
bool anyGiven(std::string_view settings, const std::map<std::string, std::string>& given) {
    // For "--ipv4 --ipv6": the first word ends at the space at 6, so start becomes 7. The last
    // word's find gives npos, which min clamps to the size, and start then passes the end, so the
    // loop stops.
    for (std::size_t start = 0; start < settings.size();) {
        const std::size_t end = std::min(settings.find(' ', start), settings.size());
        if (given.count(std::string(settings.substr(start, end - start)))) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Exact, case-sensitive match on the name alone; the aliases -h and /? are mapped before this is
// called.
const Option* find(const std::string& name) {
    for (const Option& option : table) {
        if (name == option.name) {
            return &option;
        }
    }
    return nullptr;
}

const char* heading(OptionGroup group) {
    switch (group) {
    case OptionGroup::Endpoints: return "Endpoints (several at once; with none, the default pipe):";
    case OptionGroup::Log: return "Log (every line begins with \"ms\", the milliseconds since the start):";
    case OptionGroup::Recording: return "Recording and replay (instead of the stand-in's own answers and faults):";
    case OptionGroup::Answers: return "Answers:";
    case OptionGroup::InProcess: return "In-process:";
    case OptionGroup::Faults: return "Faults:";
    // Every enum value returns here; the empty string after the switch is reached only by a value
    // outside the enum.
    case OptionGroup::Stopping: return "Stopping (always with exit status 0; also on Ctrl-C or Ctrl-Break):";
    }
    return "";
}

constexpr OptionGroup groupOrder[] = {OptionGroup::Endpoints, OptionGroup::Log,       OptionGroup::Recording,
                                      OptionGroup::Answers,   OptionGroup::InProcess, OptionGroup::Faults,
                                      OptionGroup::Stopping};

// An option's name and value take the first 26 columns, its help the rest of
// each line from column 29; a longer name and value get a line of their own.
constexpr std::size_t helpColumn = 28;

// "  --pipe-name NAME" is 18 characters, and 18 + 2 <= 28, so it is padded to column 28. "
// --hex-for all|open|subscription" is 33 characters and gets a line of its own, with the help
// starting on the next line.
void describe(std::string& text, const Option& option) {
    std::string usage = std::string("  ") + option.name;
    if (option.valueName) {
        usage = usage + " " + option.valueName;
    }
    const std::string indent(helpColumn, ' ');
    if (usage.size() + 2 <= helpColumn) {
        text += usage + std::string(helpColumn - usage.size(), ' ');
    } else {
        text += usage + "\n" + indent;
    }
    for (const char* line = option.help; *line;) {
        const char* end = line;
        while (*end && *end != '\n') {
            ++end;
        }
        text.append(line, end);
        text += "\n";
        // Steps past the '\n'; only when more text follows is the next line indented, so the
        // example line always starts its own indented line.
        line = *end ? end + 1 : end;
        if (*line) {
            text += indent;
        }
    }
    text += indent + "e.g. " + option.example + "\n";
}

}  // namespace

std::span<const Option> optionTable() {
    return table;
}

Result<Options> parseOptions(const std::vector<std::string>& arguments) {
    Options parsed;
    std::map<std::string, std::string> given;  // setting, the option that set it
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        // Both aliases become --help before the lookup, so "-h --help" counts as given twice.
        if (name == "-h" || name == "/?") {
            name = "--help";
        }
        const Option* option = find(name);
        if (!option) {
            return Failure{"unknown option " + name};
        }
        // Keyed by setting, so a second option of one setting fails. "--pipe --pipe-name x" gives
        // "--pipe and --pipe-name exclude each other", and "--delay 1 --delay 2" gives "--delay
        // given twice".
        const auto [earlier, first] = given.emplace(settingOf(*option), name);
        if (!first) {
            return Failure{earlier->second == name ? name + " given twice"
                                                   : earlier->second + " and " + name + " exclude each other"};
        }
        std::string value;
        if (option->valueName) {
            if (i + 1 == arguments.size()) {
                return Failure{name + " needs a value"};
            }
            // The next argument is taken as the value even when it starts with "--", so "--log
            // --help" logs to a file named --help.
            value = arguments[++i];
        }
        if (const Result<void> applied = option->apply(parsed, value); !applied) {
            // For example "--delay abc: expected a number from 0 to 2147483647".
            return Failure{name + " " + value + ": expected " + applied.failure().message};
        }
    }
    // With --help, the checks across options are skipped; an unknown option or a bad value has
    // already failed above.
    if (parsed.help) {
        return parsed;
    }
    // --replay shares the setting "--forward-to", so this entry holds whichever of the two was
    // given, and parsed.forwardTo tells which wording to use.
    if (const auto source = given.find("--forward-to"); source != given.end()) {
        for (const Option& own : table) {
            if (!own.ownAnswer) {
                continue;
            }
            if (const auto other = given.find(settingOf(own)); other != given.end()) {
                return Failure{source->second + " and " + other->second +
                               " exclude each other: the answers come from " +
                               (parsed.forwardTo ? "the simulator" : "the log")};
            }
        }
    }
    // Runs after the forward check and before the Needs checks, so a need of a pipe is met when no
    // endpoint was given at all.
    if (!parsed.pipePath && !parsed.ipv4Port && !parsed.ipv6Port) {
        parsed.pipePath = defaultPipePath;
        // The default pipe meets a need of a pipe as --pipe would.
        given.emplace("--pipe", "--pipe");
    }
    // Checked only under the option that actually made the setting, so --busy-pipe-refill is
    // checked under its own entry, not --busy-pipe's. The need is unmet when anyGiven equals
    // absent: "--chunk-pause 50" alone gives "--chunk-pause needs --chunk". The message starts
    // with the setting, so it reads "--busy-pipe needs ..." even for --busy-pipe-refill.
    for (const Option& option : table) {
        const auto set = given.find(settingOf(option));
        if (option.needs.settings && set != given.end() && set->second == option.name &&
            anyGiven(option.needs.settings, given) == option.needs.absent) {
            return Failure{set->first + " " + option.needs.unmet};
        }
    }
    return parsed;
}

std::string helpText() {
    std::string text = R"(sim-stub: a stand-in for the simulator's SimConnect server, for tests and for
front ends developed without a simulator. It listens where the simulator does,
logs every request it reads, answers the open request and subscriptions, and
can play faults.

Usage: sim-stub [options]

The first line on standard output says where it listens, for example
  {"listening":{"pipe":"\\\\.\\pipe\\tarvik-dev","ipv4":50123,"ipv6":50124}}
Then one JSON object a line for each connection opened and closed, each
request read (decoded, with its bytes in hex), each answer sent and the stop.
Exit status: 0 after a clean stop, 1 when an endpoint or the log cannot be
opened or the log to replay cannot be read, 2 for a wrong command line.

)";
    // Groups come from groupOrder, and options within a group keep the table's order; a group with
    // no options would still print its heading.
    for (const OptionGroup group : groupOrder) {
        text += heading(group);
        text += "\n";
        for (const Option& option : table) {
            if (option.group == group) {
                describe(text, option);
            }
        }
        text += "\n";
    }
    return text + R"(Example, a front end's "SimRunning" under Wine, answered "no flight running":
  wine sim-stub.exe --answer event:0 &
  wine tarvik-native.exe SimRunning          (exit status 1)

Example, capture what the simulator says to Tarvik, then replay it in CI.
With the simulator running, and SimConnect.cfg beside tarvik-native saying
  [SimConnect]
  Port=tarvik-rec
run:
  sim-stub --pipe-name tarvik-rec --forward-to pipe --log simrunning.log
  tarvik-native SimRunning                   (the simulator's answer)
Later, with no simulator:
  sim-stub --pipe-name tarvik-rec --replay simrunning.log
  tarvik-native SimRunning                   (the same exit status)
)";
}
