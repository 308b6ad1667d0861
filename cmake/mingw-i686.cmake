# The shipped 32-bit programs; Wine's 32-bit loader runs them (under qemu-i386
# where the kernel runs no 32-bit code).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARVIK_TRIPLE i686-w64-mingw32)
set(TARVIK_WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
