// Program entry of both deliverables; only tarvik-native announces the
// connection on the console.
#include "launcher.h"

#include <windows.h>

#include <cstdio>

namespace {

std::uint32_t systemTickCount() {
    return GetTickCount();
}

void systemSleep(std::uint32_t milliseconds) {
    Sleep(milliseconds);
}

#ifdef TARVIK_ANNOUNCES_CONNECTION
void announceConnection() {
    std::printf("\nConnected to Prepar3D!");
}
#else
constexpr void (*announceConnection)() = nullptr;
#endif

}  // namespace

int main(int argc, char** argv) {
    return runLauncher(argc, argv, {systemTickCount, systemSleep, announceConnection});
}
