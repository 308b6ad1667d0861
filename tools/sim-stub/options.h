// The stand-in's command line: where it listens, how it answers (itself, by
// forwarding to a simulator, or from a recording), which faults it plays and
// when it stops.
#pragma once

#include "hex.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

constexpr char defaultPipePath[] = "\\\\.\\pipe\\Lockheed Martin Prepar3D\\SimConnect";

enum class AnswerKind { Event, Quit, None };

// Which answers the raw bytes of --send-hex or --send-hex-only go with.
enum class RawFor { All, Open, Subscription };

// The simulator that --forward-to names.
struct Upstream {
    enum class Kind { Pipe, IPv4, IPv6 };
    Kind kind = Kind::Pipe;
    std::string pipePath;  // Pipe
    std::string host;      // IPv4, IPv6: empty for the loopback address
    std::uint16_t port = 0;
    std::string text;  // as given, for the log
};

struct Options {
    // Endpoints. With none given, the default pipe.
    std::optional<std::string> pipePath;
    std::optional<std::uint16_t> ipv4Port;  // 0: chosen by the system
    std::optional<std::uint16_t> ipv6Port;
    bool publishPorts = false;

    std::string logFile;  // empty: standard output

    // Instead of the stand-in's own answers: the simulator's, passed on, or
    // those of a log, replayed.
    std::optional<Upstream> forwardTo;
    std::string replayLog;  // empty: none

    // Answers.
    AnswerKind answer = AnswerKind::Event;
    std::uint32_t eventData = 1;
    std::uint32_t delayMilliseconds = 0;
    std::optional<std::uint32_t> followUpMilliseconds;  // a second Event after each subscription's answer
    std::uint32_t followUpData = 0;
    std::uint32_t hostContext = 0;  // at offset 300 of the open reply

    // The simulator's main window, in the stand-in's own process.
    bool hostWindow = false;

    // Faults.
    std::optional<std::uint64_t> closeAfterBytes;
    bool closeAfterOpenReply = false;
    Bytes rawBytes;
    bool rawInstead = false;  // the raw bytes replace the answers
    RawFor rawFor = RawFor::All;
    std::uint32_t chunkSize = 0;  // 0: each answer in one write
    std::uint32_t chunkPauseMilliseconds = 10;
    bool stopReading = false;
    bool busyPipe = false;
    std::optional<std::uint32_t> busyPipeMilliseconds;  // none: busy until the stand-in stops
    std::optional<std::uint32_t> busyRefillMilliseconds;  // a new instance, taken at once, this often
    std::uint32_t floodCount = 0;  // messages sent right after the open reply
    std::uint32_t floodSize = 0;

    std::uint32_t maxRequestSize = 65536;

    // Stopping.
    std::optional<std::uint32_t> maxClients;
    std::optional<std::uint32_t> timeLimitMilliseconds;
    std::string stopEvent;

    bool help = false;
};

struct UsageError {
    std::string message;
};

// The arguments after the program name.
std::variant<Options, UsageError> parseOptions(const std::vector<std::string>& arguments);

// The --help text: every option with an example.
const char* helpText();
