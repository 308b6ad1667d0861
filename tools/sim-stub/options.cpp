#include "options.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace {

// Decimal, or hexadecimal after "0x".
std::optional<std::uint64_t> parseNumber(const std::string& text, std::uint64_t max) {
    int base = 10;
    std::size_t start = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    std::uint64_t value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value, base);
    if (first == last || result.ec != std::errc() || result.ptr != last || value > max) {
        return std::nullopt;
    }
    return value;
}

struct Option {
    const char* name;
    bool takesValue;
    // Applies the option; an error message, or empty on success.
    std::function<std::string(Options&, const std::string&)> apply;
};

template <typename T>
std::function<std::string(Options&, const std::string&)> numberInto(T Options::*field, std::uint64_t min,
                                                                    std::uint64_t max) {
    return [=](Options& options, const std::string& value) -> std::string {
        const auto number = parseNumber(value, max);
        if (!number || *number < min) {
            return "a number from " + std::to_string(min) + " to " + std::to_string(max);
        }
        options.*field = static_cast<typename T::value_type>(*number);
        return {};
    };
}

template <typename T>
std::function<std::string(Options&, const std::string&)> plainNumberInto(T Options::*field, std::uint64_t min,
                                                                         std::uint64_t max) {
    return [=](Options& options, const std::string& value) -> std::string {
        const auto number = parseNumber(value, max);
        if (!number || *number < min) {
            return "a number from " + std::to_string(min) + " to " + std::to_string(max);
        }
        options.*field = static_cast<T>(*number);
        return {};
    };
}

std::function<std::string(Options&, const std::string&)> flag(bool Options::*field) {
    return [=](Options& options, const std::string&) -> std::string {
        options.*field = true;
        return {};
    };
}

std::string parseAnswer(Options& options, const std::string& value) {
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
        if (const auto data = parseNumber(value.substr(prefix.size()), 0xFFFFFFFF)) {
            options.answer = AnswerKind::Event;
            options.eventData = static_cast<std::uint32_t>(*data);
            return {};
        }
    }
    return "event:N (N from 0 to 4294967295), quit or none";
}

std::string parseRaw(Options& options, const std::string& value, bool instead) {
    const auto bytes = fromHex(value);
    if (!bytes || bytes->empty()) {
        return "pairs of hexadecimal digits, such as 0C0000000B00000003000000";
    }
    options.rawBytes = *bytes;
    options.rawInstead = instead;
    return {};
}

std::string parseRawFor(Options& options, const std::string& value) {
    if (value == "all") {
        options.rawFor = RawFor::All;
    } else if (value == "open") {
        options.rawFor = RawFor::Open;
    } else if (value == "subscription") {
        options.rawFor = RawFor::Subscription;
    } else {
        return "all, open or subscription";
    }
    return {};
}

std::string pipeName(Options& options, const std::string& value) {
    if (value.empty() || value.find('\\') != std::string::npos) {
        return "a pipe name without backslashes";
    }
    options.pipePath = "\\\\.\\pipe\\" + value;
    return {};
}

std::string parseUpstream(Options& options, const std::string& value) {
    const std::string expected = "pipe, pipe:NAME, ipv4:PORT, ipv4:HOST:PORT, ipv6:PORT or ipv6:[HOST]:PORT";
    Upstream upstream;
    upstream.text = value;
    if (value == "pipe") {
        upstream.pipePath = defaultPipePath;
        options.forwardTo = upstream;
        return {};
    }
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
        if (portAt == std::string::npos) {
            return expected;
        }
        upstream.host = rest.substr(1, portAt - 1);
        ++portAt;
    }
    if (portAt != std::string::npos) {
        if (upstream.host.empty()) {
            return expected;
        }
        rest = rest.substr(portAt + 1);
    }
    const auto port = parseNumber(rest, 65535);
    if (!port || *port == 0) {
        return expected;
    }
    upstream.port = static_cast<std::uint16_t>(*port);
    options.forwardTo = upstream;
    return {};
}

// A:B, each part a number up to its own maximum; nothing when either is not.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parsePair(const std::string& value, std::uint64_t firstMax,
                                                                 std::uint64_t secondMax) {
    const std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    const auto first = parseNumber(value.substr(0, colon), firstMax);
    const auto second = parseNumber(value.substr(colon + 1), secondMax);
    if (!first || !second) {
        return std::nullopt;
    }
    return std::make_pair(*first, *second);
}

std::string parseFollowUp(Options& options, const std::string& value) {
    const auto pair = parsePair(value, 0x7FFFFFFF, 0xFFFFFFFF);
    if (!pair) {
        return "MS:N, MS from 0 to 2147483647 and N from 0 to 4294967295";
    }
    options.followUpMilliseconds = static_cast<std::uint32_t>(pair->first);
    options.followUpData = static_cast<std::uint32_t>(pair->second);
    return {};
}

std::string parseFlood(Options& options, const std::string& value) {
    const auto pair = parsePair(value, 0xFFFFFFFF, 0x100000);
    if (!pair || pair->first == 0 || pair->second < 4) {
        return "COUNT:SIZE, COUNT from 1 to 4294967295 and SIZE from 4 to 1048576";
    }
    options.floodCount = static_cast<std::uint32_t>(pair->first);
    options.floodSize = static_cast<std::uint32_t>(pair->second);
    return {};
}

const std::vector<Option>& optionTable() {
    static const std::vector<Option> table = {
        {"--pipe", false,
         [](Options& options, const std::string&) -> std::string {
             options.pipePath = defaultPipePath;
             return {};
         }},
        {"--pipe-name", true, pipeName},
        {"--ipv4", true, numberInto(&Options::ipv4Port, 0, 65535)},
        {"--ipv6", true, numberInto(&Options::ipv6Port, 0, 65535)},
        {"--publish-ports", false, flag(&Options::publishPorts)},
        {"--log", true,
         [](Options& options, const std::string& value) -> std::string {
             if (value.empty()) {
                 return "a file name";
             }
             options.logFile = value;
             return {};
         }},
        {"--forward-to", true, parseUpstream},
        {"--replay", true,
         [](Options& options, const std::string& value) -> std::string {
             if (value.empty()) {
                 return "a log file";
             }
             options.replayLog = value;
             return {};
         }},
        {"--answer", true, parseAnswer},
        {"--delay", true, plainNumberInto(&Options::delayMilliseconds, 0, 0x7FFFFFFF)},
        {"--host-context", true, plainNumberInto(&Options::hostContext, 0, 0xFFFFFFFF)},
        {"--host-window", false, flag(&Options::hostWindow)},
        {"--follow-up", true, parseFollowUp},
        {"--close-after-bytes", true, numberInto(&Options::closeAfterBytes, 0, 0xFFFFFFFFFFFF)},
        {"--close-after-open-reply", false, flag(&Options::closeAfterOpenReply)},
        {"--send-hex", true, [](Options& options, const std::string& value) { return parseRaw(options, value, false); }},
        {"--send-hex-only", true,
         [](Options& options, const std::string& value) { return parseRaw(options, value, true); }},
        {"--hex-for", true, parseRawFor},
        {"--chunk", true, plainNumberInto(&Options::chunkSize, 1, 0x7FFFFFFF)},
        {"--chunk-pause", true, plainNumberInto(&Options::chunkPauseMilliseconds, 0, 0x7FFFFFFF)},
        {"--stop-reading", false, flag(&Options::stopReading)},
        {"--busy-pipe", false, flag(&Options::busyPipe)},
        {"--busy-pipe-for", true,
         [](Options& options, const std::string& value) -> std::string {
             const auto milliseconds = parseNumber(value, 0x7FFFFFFF);
             if (!milliseconds) {
                 return "a number of milliseconds";
             }
             options.busyPipe = true;
             options.busyPipeMilliseconds = static_cast<std::uint32_t>(*milliseconds);
             return {};
         }},
        {"--busy-pipe-refill", true,
         [](Options& options, const std::string& value) -> std::string {
             const auto milliseconds = parseNumber(value, 0x7FFFFFFF);
             if (!milliseconds || *milliseconds == 0) {
                 return "a number of milliseconds from 1";
             }
             options.busyPipe = true;
             options.busyRefillMilliseconds = static_cast<std::uint32_t>(*milliseconds);
             return {};
         }},
        {"--flood", true, parseFlood},
        {"--max-request-size", true, plainNumberInto(&Options::maxRequestSize, 16, 0x7FFFFFFF)},
        {"--max-clients", true, numberInto(&Options::maxClients, 1, 0xFFFFFFFF)},
        {"--time-limit", true, numberInto(&Options::timeLimitMilliseconds, 0, 0x7FFFFFFE)},
        {"--stop-event", true,
         [](Options& options, const std::string& value) -> std::string {
             if (value.empty()) {
                 return "an event name";
             }
             options.stopEvent = value;
             return {};
         }},
        {"--help", false, flag(&Options::help)},
    };
    return table;
}

// Options that set the same thing count as one.
std::string settingOf(const std::string& name) {
    if (name == "--pipe-name") {
        return "--pipe";
    }
    if (name == "--send-hex-only") {
        return "--send-hex";
    }
    if (name == "--busy-pipe-for" || name == "--busy-pipe-refill") {
        return "--busy-pipe";
    }
    // Where the answers come from.
    if (name == "--replay") {
        return "--forward-to";
    }
    return name;
}

// The options that shape the stand-in's own answers or play faults in them:
// a forwarded or replayed conversation has no room for them.
constexpr const char* ownAnswerOptions[] = {
    "--answer",  "--delay",   "--follow-up", "--host-context", "--close-after-bytes", "--close-after-open-reply",
    "--send-hex", "--hex-for", "--chunk",     "--chunk-pause",  "--stop-reading",      "--busy-pipe",
    "--flood"};

}  // namespace

std::variant<Options, UsageError> parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    std::map<std::string, std::string> given;  // setting, the option that set it
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        if (name == "-h" || name == "/?") {
            name = "--help";
        }
        const Option* option = nullptr;
        for (const Option& candidate : optionTable()) {
            if (name == candidate.name) {
                option = &candidate;
            }
        }
        if (!option) {
            return UsageError{"unknown option " + name};
        }
        const auto [earlier, first] = given.emplace(settingOf(name), name);
        if (!first) {
            return UsageError{earlier->second == name ? name + " given twice"
                                                      : earlier->second + " and " + name + " exclude each other"};
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 == arguments.size()) {
                return UsageError{name + " needs a value"};
            }
            value = arguments[++i];
        }
        if (const std::string expected = option->apply(options, value); !expected.empty()) {
            return UsageError{name + " " + value + ": expected " + expected};
        }
    }
    if (options.help) {
        return options;
    }
    if (const auto source = given.find("--forward-to"); source != given.end()) {
        for (const char* own : ownAnswerOptions) {
            if (const auto other = given.find(own); other != given.end()) {
                return UsageError{source->second + " and " + other->second +
                                  " exclude each other: the answers come from " +
                                  (options.forwardTo ? "the simulator" : "the log")};
            }
        }
    }
    const bool tcp = options.ipv4Port || options.ipv6Port;
    if (!options.pipePath && !tcp) {
        options.pipePath = defaultPipePath;
    }
    if (options.publishPorts && !tcp) {
        return UsageError{"--publish-ports needs --ipv4 or --ipv6"};
    }
    if (options.busyPipe && !options.pipePath) {
        return UsageError{"--busy-pipe needs a pipe (--pipe or --pipe-name)"};
    }
    if (given.count("--hex-for") && options.rawBytes.empty()) {
        return UsageError{"--hex-for needs --send-hex or --send-hex-only"};
    }
    if (given.count("--chunk-pause") && options.chunkSize == 0) {
        return UsageError{"--chunk-pause needs --chunk"};
    }
    if (options.stopReading && (options.closeAfterBytes || options.closeAfterOpenReply)) {
        return UsageError{"--stop-reading reads nothing, so nothing can end the connection early"};
    }
    return options;
}

const char* helpText() {
    return R"(sim-stub: a stand-in for the simulator's SimConnect server, for tests and for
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

Endpoints (several at once; with none, the default pipe):
  --pipe                    the simulator's own pipe,
                            \\.\pipe\Lockheed Martin Prepar3D\SimConnect
                            e.g. --pipe --ipv4 0
  --pipe-name NAME          the pipe \\.\pipe\NAME
                            e.g. --pipe-name tarvik-dev
  --ipv4 PORT               TCP on 127.0.0.1; 0: a free port the system chooses
                            e.g. --ipv4 0
  --ipv6 PORT               TCP on ::1; 0: a free port the system chooses
                            e.g. --ipv6 5001
  --publish-ports           write the TCP ports, as text, to HKEY_CURRENT_USER
                            SOFTWARE\LockheedMartin\Prepar3D, values
                            SimConnect_Port_IPv4 and SimConnect_Port_IPv6, as the
                            simulator does; removed again on stop
                            e.g. --ipv4 0 --ipv6 0 --publish-ports

Log (every line begins with "ms", the milliseconds since the start):
  --log FILE                the log lines into FILE instead of standard output
                            e.g. --log sim-stub.log

Recording and replay (instead of the stand-in's own answers and faults):
  --forward-to ENDPOINT     for each client, open a connection to a simulator
                            and pass every byte on, both ways, unchanged; log
                            each request and each message of the simulator
                            ("sent", decoded, with "read": the simulator's read
                            it came in). ENDPOINT: pipe (the simulator's own
                            pipe), pipe:NAME, ipv4:PORT, ipv4:HOST:PORT,
                            ipv6:PORT or ipv6:[HOST]:PORT (loopback by default)
                            e.g. --pipe-name tarvik-rec --forward-to pipe
  --replay LOG              answer from a log the stand-in wrote: the first
                            client gets its first connection, the second the
                            second, later ones the last; each request gets the
                            messages that followed it, at the same delays. A
                            request of another type is logged as "diverged"
                            and gets nothing; other bytes in a request of the
                            same type are logged as "differs"
                            e.g. --replay simrunning.log

Answers:
  --answer event:N|quit|none
                            to each subscription: an Event for its event id
                            carrying N (a flight running: 1, none: 0), a Quit,
                            or nothing; the default is event:1
                            e.g. --answer event:0
  --delay MS                wait before each answer
                            e.g. --delay 500
  --follow-up MS:N          MS milliseconds after each subscription's answer,
                            an Event for the same event id carrying N: a
                            client that ended its wait at the answer never
                            sees it
                            e.g. --answer event:0 --follow-up 1500:1
  --host-context N          the host context at offset 300 of the 308-byte
                            open reply (default 0: no in-process channel)
                            e.g. --host-context 0xC0DE0001

In-process:
  --host-window             own a top-level window of the simulator's main
                            class, "FS98MAIN", and log every message posted
                            to it; a client in another process posts none
                            e.g. --host-window

Faults:
  --close-after-bytes N     close the connection once N bytes have arrived;
                            whole requests among them are answered first
                            e.g. --close-after-bytes 10
  --close-after-open-reply  close the connection right after the open reply
                            e.g. --close-after-open-reply
  --send-hex HEX            write these bytes before each answer
                            e.g. --send-hex 0C0000000B00000063000000
  --send-hex-only HEX       write these bytes instead of each answer
                            e.g. --send-hex-only 03000000
  --hex-for all|open|subscription
                            which answers the bytes go with (default all)
                            e.g. --send-hex-only 03000000 --hex-for open
  --chunk N                 write N bytes at a time; 1: byte by byte
                            e.g. --chunk 1
  --chunk-pause MS          pause between chunks (default 10)
                            e.g. --chunk 1 --chunk-pause 50
  --stop-reading            accept connections but read nothing from them
                            e.g. --stop-reading --time-limit 10000
  --busy-pipe               keep every instance of the pipe busy: clients get
                            "pipe busy" and their wait for an instance ends
                            without one
                            e.g. --pipe --busy-pipe --ipv4 0
  --busy-pipe-for MS        the same, then serve the pipe as usual
                            e.g. --busy-pipe-for 1000
  --busy-pipe-refill MS     keep the pipe busy, and every MS milliseconds offer
                            a new instance and take it at once: a client's
                            wait for an instance succeeds, and its open finds
                            the pipe busy again (a client quick enough to take
                            the instance first is logged and turned away)
                            e.g. --busy-pipe-refill 250
  --flood COUNT:SIZE        right after the open reply, COUNT messages of SIZE
                            bytes (4 to 1048576) as fast as the client takes
                            them: header id 0, then from 16 bytes on their
                            number, 1 to COUNT; with 4 to 15 bytes, the size
                            and zeros
                            e.g. --flood 400000:16
  --max-request-size N      largest request accepted (default 65536); a size
                            below 16 or above N ends the connection
                            e.g. --max-request-size 4096

Stopping (always with exit status 0; also on Ctrl-C or Ctrl-Break):
  --max-clients N           stop when N clients have come and gone
                            e.g. --max-clients 1
  --time-limit MS           stop after MS milliseconds
                            e.g. --time-limit 60000
  --stop-event NAME         stop when the named Windows event is set
                            e.g. --stop-event tarvik-stub-stop
  --help                    this text
                            e.g. sim-stub --help

Example, a front end's "SimRunning" under Wine, answered "no flight running":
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
