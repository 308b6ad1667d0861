// The launcher: the command logic shared by tarvik-native and tarvik-sdk.
#pragma once

#include <cstdint>

// What the launcher needs of the machine besides the client operations, so
// that tests can run the commands without waiting for real.
struct LauncherPlatform {
    std::uint32_t (*tickCount)();  // milliseconds, wrapping
    void (*sleep)(std::uint32_t milliseconds);
    void (*announceConnection)();  // null: the program says nothing
};

// Runs one command line and returns the process exit status.
int runLauncher(int argc, char** argv, const LauncherPlatform& platform);
