#include "sim_stub_runner.h"

#include <algorithm>

#include "json_reader.h"
#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace {

// The running test's name and the number of this stand-in within the test,
// so that each test's logs are easy to find and a rerun writes over the last
// run's logs instead of adding to them.
std::string runName() {
    static std::mutex mutex;
    static std::string lastTest;
    static unsigned number = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "stub";
    // Parameterised tests carry slashes in their names; a file name may not.
    std::replace(name.begin(), name.end(), '/', '-');
    std::lock_guard<std::mutex> guard(mutex);
    number = name == lastTest ? number + 1 : 1;
    lastTest = name;
    return name + "-" + std::to_string(number);
}

unsigned nextNumber() {
    static std::atomic<unsigned> counter{0};
    return ++counter;
}

std::optional<std::uint16_t> portOf(const std::string& line, const std::string& name) {
    const auto value = jsonField(line, name);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(std::strtoul(value->c_str(), nullptr, 10));
}

}  // namespace

std::string SimStubRunner::program() {
    return testProgramFolder() + "sim-stub.exe";
}

SimStubRunner::SimStubRunner(const SimStubSetup& setup) {
    // Pipe and event names live only while the stand-in runs; the process id
    // keeps them apart from those of test programs running beside this one.
    const std::string suffix = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(nextNumber());
    const std::string logFolder = testProgramFolder() + "sim-stub-logs\\";
    CreateDirectoryA(logFolder.c_str(), nullptr);
    logPath_ = logFolder + runName() + ".log";
    stopEventName_ = "tarvik-stub-stop-" + suffix;
    stopEvent_.reset(CreateEventA(nullptr, TRUE, FALSE, stopEventName_.c_str()));

    std::vector<std::string> arguments = {"--log", logPath_, "--stop-event", stopEventName_};
    if (setup.pipe) {
        pipeName_ = "tarvik-stub-" + suffix;
        arguments.insert(arguments.end(), {"--pipe-name", pipeName_});
    }
    if (setup.ipv4) {
        arguments.insert(arguments.end(), {"--ipv4", "0"});
    }
    if (setup.ipv6) {
        arguments.insert(arguments.end(), {"--ipv6", "0"});
    }
    arguments.insert(arguments.end(), setup.arguments.begin(), setup.arguments.end());

    process_ = std::make_unique<BackgroundProcess>(program(), arguments, setup.ownConsole ? CREATE_NEW_CONSOLE : 0);
    listening_ = process_->firstLine(20000);
    if (listening_) {
        ipv4Port_ = portOf(*listening_, "ipv4");
        ipv6Port_ = portOf(*listening_, "ipv6");
    }
}

SimStubRunner::~SimStubRunner() {
    stop();
}

const std::string& SimStubRunner::listening() const {
    static const std::string none;
    return listening_ ? *listening_ : none;
}

std::vector<std::string> SimStubRunner::logLines() const {
    std::ifstream in(logPath_, std::ios::binary);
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
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<std::string> lines = logLines();
        if (lines.size() >= count || GetTickCount() - start >= timeLimitMilliseconds) {
            return lines;
        }
        Sleep(10);
    }
}

std::optional<DWORD> SimStubRunner::stop(DWORD timeLimitMilliseconds) {
    if (!exitStatus_ && process_->started()) {
        SetEvent(stopEvent_.get());
        exitStatus_ = process_->wait(timeLimitMilliseconds);
        if (!exitStatus_) {
            process_->kill();
        }
    }
    return exitStatus_;
}

std::optional<DWORD> SimStubRunner::waitForExit(DWORD timeLimitMilliseconds) {
    if (!exitStatus_) {
        exitStatus_ = process_->wait(timeLimitMilliseconds);
    }
    return exitStatus_;
}

std::string SimStubRunner::output() {
    return process_->output();
}

namespace {

// The member of that name, in the object or else in the objects it holds.
const JsonValue* member(const JsonMembers& members, const std::string& name) {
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
        const bool timed = line.compare(0, lead.size(), lead) == 0 && comma != std::string::npos &&
                           comma > lead.size() && line.find_first_not_of("0123456789", lead.size()) == comma;
        result.push_back(timed ? "{" + line.substr(comma + 1) : line);
    }
    return result;
}
