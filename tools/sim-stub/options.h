// The stand-in's command line: where it listens, how it answers (itself, by
// forwarding to a simulator, or from a recording), which faults it plays and
// when it stops.
#pragma once

#include "failure.h"
#include "hex.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
    std::optional<std::uint32_t> busyPipeMilliseconds;    // none: busy until the stand-in stops
    std::optional<std::uint32_t> busyRefillMilliseconds;  // a new instance, taken at once, this often
    std::uint32_t floodCount = 0;                         // messages sent right after the open reply
    std::uint32_t floodSize = 0;

    std::uint32_t maxRequestSize = 65536;

    // Stopping.
    std::optional<std::uint32_t> maxClients;
    std::optional<std::uint32_t> timeLimitMilliseconds;
    std::string stopEvent;

    bool help = false;
};

// The headings of --help, in its order.
enum class OptionGroup { Endpoints, Log, Recording, Answers, InProcess, Faults, Stopping };

// What an option needs of the rest of the command line, checked once all of
// it is read, option by option in the table's order.
struct Needs {
    // Settings parted by spaces ("--ipv4 --ipv6"), of which one must be given
    // too, or with `absent`, none may be. nullptr: the option needs nothing.
    // With no endpoint given, the default pipe counts as "--pipe".
    const char* settings;
    bool absent;
    // The usage error, after the option's setting: "needs --chunk".
    const char* unmet;
};

// One command-line option: the parser, the --help text and the tests all read
// it from optionTable(), so that none of them can leave an option out.
struct Option {
    const char* name;       // "--pipe-name"
    const char* valueName;  // "NAME" in the help; nullptr for an option without a value
    OptionGroup group;
    const char* help;     // as --help shows it, its lines parted by '\n'
    const char* example;  // a whole command line, after "e.g. "
    // The setting it makes, when another option makes it too ("--pipe" for
    // --pipe-name): options of one setting exclude each other. nullptr: the
    // option's own name.
    const char* setting;
    // Shapes the stand-in's own answers or plays a fault in them: a forwarded
    // or replayed conversation has no room for it.
    bool ownAnswer;
    Needs needs;
    // Takes the value (empty for an option without one) into the options;
    // the failure says what was expected instead.
    Result<void> (*apply)(Options& options, const std::string& value);
};

// Every option, in the order --help lists them.
std::span<const Option> optionTable();

// The arguments after the program name. The failure is the usage error, as
// the stand-in prints it after "sim-stub: ".
Result<Options> parseOptions(const std::vector<std::string>& arguments);

// The --help text, made from the option table.
std::string helpText();
