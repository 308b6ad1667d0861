# A 64-bit build of the same sources, which keeps them free of width assumptions.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARVIK_TRIPLE x86_64-w64-mingw32)
set(TARVIK_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
