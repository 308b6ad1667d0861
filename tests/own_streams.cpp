// Every test program keeps its standard streams to itself. Wine starts the
// desktop process for the first window a process makes, and that process
// inherits whatever the maker may hand on: with ctest's output pipe among
// them, ctest would wait for the desktop to end long after the test has.
// Children that need streams are given their own explicitly.
#include <windows.h>

#include <initializer_list>

namespace {

const bool streamsKept = [] {
    for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(stream);
        if (handle && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
        }
    }
    return true;
}();

}  // namespace
