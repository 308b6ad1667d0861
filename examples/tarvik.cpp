// Asks Tarvik whether a flight is running, or hands it a file to load.
//   tarvik.exe C:\Tarvik\tarvik-native.exe SimRunning
//   tarvik.exe C:\Tarvik\tarvik-native.exe LoadFlight "C:\My Flights\Evening.fxml"
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

// Tarvik's exit status, or nothing when it had not ended within the time
// (it is then stopped).
std::optional<DWORD> runTarvik(const std::string& tarvik, const std::string& command, const std::string& path,
                               DWORD timeoutMilliseconds) {
    // Quotes keep a path with spaces one argument. (A Windows path holds no
    // quotes, and a file's path does not end in a backslash.)
    std::string commandLine = "\"" + tarvik + "\" " + command;
    if (!path.empty()) {
        commandLine += " \"" + path + "\"";
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(tarvik.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    std::optional<DWORD> status;
    if (WaitForSingleObject(process.hProcess, timeoutMilliseconds) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = code;
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        std::puts("usage: tarvik TARVIK.EXE SimRunning | LoadFlight PATH | LoadFlightPlan PATH");
        return 1;
    }
    const std::string command = argv[2];
    const std::optional<DWORD> status = runTarvik(argv[1], command, argc > 3 ? argv[3] : "", 30000);
    const char* answer = nullptr;
    if (!status) {
        answer = "no answer within 30 s";
    } else if (command == "SimRunning") {
        answer = *status == 2 ? "running" : *status == 1 ? "no flight" : *status == 0 ? "no simulator" : nullptr;
    } else {
        answer = *status == 1 ? "handed over" : *status == 0 ? "no simulator" : nullptr;
    }
    if (!answer) {
        std::printf("unexpected status %lu\n", static_cast<unsigned long>(*status));
        return 1;
    }
    std::puts(answer);
    return status ? 0 : 1;
}
