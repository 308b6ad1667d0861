// sim-stub.exe, the simulator's stand-in, run in the background for one test:
// on a pipe of the test's own name and on loopback ports that the system
// chooses, with a log file and a stop event of its own, so that tests can run
// side by side. Stopped, at the latest, when the runner goes.
#pragma once

#include "background_process.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SimStubSetup {
    bool pipe = true;                    // \\.\pipe\NAME with a name of the test's own
    bool ipv4 = false;                   // on 127.0.0.1, a port chosen by the system
    bool ipv6 = false;                   // on ::1, a port chosen by the system
    std::vector<std::string> arguments;  // further options: answers, faults, limits
    bool ownConsole = false;             // a console of its own, to which a test can send Ctrl-C
};

class SimStubRunner {
public:
    // Starts sim-stub.exe from the test program's folder and waits (up to
    // 20 s) for the line that says where it listens.
    explicit SimStubRunner(const SimStubSetup& setup = {});
    SimStubRunner(const SimStubRunner&) = delete;
    SimStubRunner& operator=(const SimStubRunner&) = delete;
    ~SimStubRunner();

    // True once the stand-in runs and has said where it listens.
    bool ready() const { return listeningLine.has_value(); }
    // That first line, as written.
    const std::string& listening() const;

    const std::string& pipeName() const { return pipe; }  // empty without a pipe
    std::string pipePath() const;
    std::optional<std::uint16_t> ipv4Port() const { return ipv4; }
    std::optional<std::uint16_t> ipv6Port() const { return ipv6; }

    const std::string& logPath() const { return logFile; }
    // The log's whole lines so far.
    std::vector<std::string> logLines() const;
    // The log's lines once it holds at least count of them, or when the time
    // is up, whichever comes first.
    std::vector<std::string> waitForLogLines(std::size_t count, DWORD timeLimitMilliseconds = 10000) const;

    // Signals the stop event and waits for the exit; the exit status, or
    // nothing when it did not stop in time (it is then ended by force).
    std::optional<DWORD> stop(DWORD timeLimitMilliseconds = 10000);
    // Waits for the stand-in to stop on its own (a time or client limit).
    std::optional<DWORD> waitForExit(DWORD timeLimitMilliseconds);
    // What the stand-in wrote to standard output and error.
    std::string output();
    DWORD processId() const { return process->id(); }

    // Where the tests find sim-stub.exe: beside the test program.
    static std::string program();

private:
    std::string pipe;  // the pipe's name
    std::string logFile;
    UniqueEvent stopEvent;
    std::unique_ptr<BackgroundProcess> process;
    std::optional<std::string> listeningLine;
    std::optional<std::uint16_t> ipv4;
    std::optional<std::uint16_t> ipv6;
    std::optional<DWORD> exitStatus;
};

// The value of a member of a one-line JSON object as the stand-in writes it,
// read by the stand-in's own reader: a number as written, a text with its
// escapes undone, looked for in the objects the line holds when the line has
// none of that name itself. Nothing when no member has that name, or the line
// is no such object.
std::optional<std::string> jsonField(const std::string& line, const std::string& name);

// The lines without the "ms" member that leads each line of the stand-in's;
// a line that lacks it stays as it is, so that a comparison shows it.
std::vector<std::string> untimed(const std::vector<std::string>& lines);
