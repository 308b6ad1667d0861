#include "sim_stub_runner.h"

#include <algorithm>

#include "deadline.h"
#include "json_reader.h"
#include "pipe_end.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

// The running test's name and the number of this stand-in within the test,
// so that each test's logs are easy to find and a rerun writes over the last
// run's logs instead of adding to them.
std::string runName() {
    // The counter is shared by all runners and starts again at 1 whenever the test name differs
    // from the previous call's. Three runners in one test give "-1", "-2" and "-3", and the next
    // test starts at "-1" again.
    static std::mutex mutex;
    static std::string lastTest;
    static unsigned number = 0;
    // Outside a running test there is no test info, and the name falls back to "stub".
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "stub";
    // Parameterised tests carry slashes in their names; a file name may not.
    std::replace(name.begin(), name.end(), '/', '-');
    std::lock_guard<std::mutex> guard(mutex);
    number = name == lastTest ? number + 1 : 1;
    lastTest = name;
    return name + "-" + std::to_string(number);
}

std::optional<std::uint16_t> portOf(const std::string& line, const std::string& name) {
    const auto value = jsonField(line, name);
    if (!value) {
        return std::nullopt;
    }
    // A value that is not a number reads as 0, and the cast keeps only the low 16 bits.
    return static_cast<std::uint16_t>(std::strtoul(value->c_str(), nullptr, 10));
}

}  // namespace

std::string SimStubRunner::program() {
    return testProgramFolder() + "sim-stub.exe";
}

SimStubRunner::SimStubRunner(const SimStubSetup& setup) {
    // Pipe and event names live only while the stand-in runs; one fresh name
    // serves both, which keeps them apart from those of other stand-ins and
    // of test programs running beside this one.
    const std::string name = freshPipeName();
    const std::string stopEventName = name + "-stop";
    const std::string logFolder = testProgramFolder() + "sim-stub-logs\\";
    // The folder may already exist, and the result is not checked.
    CreateDirectoryA(logFolder.c_str(), nullptr);
    logFile = logFolder + runName() + ".log";
    stopEvent.reset(CreateEventA(nullptr, TRUE, FALSE, stopEventName.c_str()));

    // The log and stop event always come first, then the endpoints the setup asks for, and the
    // test's own arguments go last.
    std::vector<std::string> arguments = {"--log", logFile, "--stop-event", stopEventName};
    if (setup.pipe) {
        pipe = name;
        arguments.insert(arguments.end(), {"--pipe-name", pipe});
    }
    if (setup.ipv4) {
        // Port 0 lets the system choose, and the chosen ports are read back from the listening
        // line below.
        arguments.insert(arguments.end(), {"--ipv4", "0"});
    }
    if (setup.ipv6) {
        arguments.insert(arguments.end(), {"--ipv6", "0"});
    }
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());

    process = std::make_unique<BackgroundProcess>(program(), arguments, setup.ownConsole ? CREATE_NEW_CONSOLE : 0);
    // If no line comes within 20 s, listeningLine stays empty and ready() is false. The ports stay
    // unset too.
    listeningLine = process->firstLine(20000);
    if (listeningLine) {
        ipv4 = portOf(*listeningLine, "ipv4");
        ipv6 = portOf(*listeningLine, "ipv6");
    }
}

SimStubRunner::~SimStubRunner() {
    stop();
}

const std::string& SimStubRunner::listening() const {
    // The static empty string keeps the returned reference valid when there is no line.
    static const std::string none;
    return listeningLine ? *listeningLine : none;
}

std::string SimStubRunner::pipePath() const {
    return ::pipePath(pipe);
}

// The whole file is read on each call, and only text that ends in a newline becomes a line. A line
// still being written is left out, and a missing file gives no lines.
std::vector<std::string> SimStubRunner::logLines() const {
    std::ifstream in(logFile, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = content.find('\n'); end != std::string::npos; end = content.find('\n', start)) {
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> SimStubRunner::waitForLogLines(std::size_t count, DWORD timeLimitMilliseconds) const {
    const Deadline deadline(timeLimitMilliseconds);
    for (;;) {
        std::vector<std::string> lines = logLines();
        if (lines.size() >= count || deadline.passed()) {
            return lines;
        }
        Sleep(10);
    }
}

std::optional<DWORD> SimStubRunner::stop(DWORD timeLimitMilliseconds) {
    // Once a status is held, nothing is signalled again. After a kill the status stays empty, so a
    // later call, such as the destructor's, signals and waits again.
    if (!exitStatus && process->started()) {
        SetEvent(stopEvent.get());
        exitStatus = process->wait(timeLimitMilliseconds);
        if (!exitStatus) {
            process->kill();
        }
    }
    return exitStatus;
}

std::optional<DWORD> SimStubRunner::waitForExit(DWORD timeLimitMilliseconds) {
    if (!exitStatus) {
        // This does not set the stop event. A status it gets also makes a later stop return at
        // once.
        exitStatus = process->wait(timeLimitMilliseconds);
    }
    return exitStatus;
}

std::string SimStubRunner::output() {
    return process->output();
}

namespace {

// The member of that name, in the object or else in the objects it holds.
const JsonValue* member(const JsonMembers& members, const std::string& name) {
    // The object's own member wins. After that, nested objects are searched depth first in the
    // order the members are kept, and the first match is returned.
    if (const auto found = members.find(name); found != members.end()) {
        return &found->second;
    }
    for (const auto& [key, value] : members) {
        if (const JsonValue* inner = value.members ? member(*value.members, name) : nullptr) {
            return inner;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> jsonField(const std::string& line, const std::string& name) {
    const Result<JsonMembers> members = parseJsonObject(line);
    const JsonValue* value = members ? member(*members, name) : nullptr;
    // A member whose value is an object gives nothing. This lets a name found only at an outer
    // level not hide a match further in.
    if (!value || value->kind == JsonValue::Kind::Object) {
        return std::nullopt;
    }
    return value->text;
}

std::vector<std::string> untimed(const std::vector<std::string>& lines) {
    static const std::string lead = "{\"ms\":";
    std::vector<std::string> result;
    for (const std::string& line : lines) {
        const std::size_t comma = line.find(',');
        // A line counts as timed only when it starts with {"ms": followed by at least one digit
        // and only digits up to the first comma. For example, {"ms":12,"connection":1} becomes
        // {"connection":1}, while {"ms":0} has no comma and stays as it is.
        const bool timed = line.compare(0, lead.size(), lead) == 0 && comma != std::string::npos &&
                           comma > lead.size() && line.find_first_not_of("0123456789", lead.size()) == comma;
        result.push_back(timed ? "{" + line.substr(comma + 1) : line);
    }
    return result;
}
