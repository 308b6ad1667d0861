# Shared part of the two MinGW-w64 toolchains; TARVIK_TRIPLE and
# TARVIK_WINE_LOADER are set by the including file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TARVIK_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVIK_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVIK_TRIPLE}-windres)
set(TARVIK_DLLTOOL ${TARVIK_TRIPLE}-dlltool)
set(CMAKE_FIND_ROOT_PATH /usr/${TARVIK_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# ctest runs the Windows test programs through Wine, by way of a script that
# hands their output on once they have ended.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${TARVIK_WINE_LOADER})
