# 64-bit Windows cross build with mingw-w64. The posix thread model gives
# std::thread and std::mutex; the runtime is linked statically so the .exe
# files run under Wine (and on Windows) without mingw DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BFP_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BFP_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BFP_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BFP_MINGW_TRIPLE}-windres)

# Beside the toolchain's own files: the libraries scripts/lib/windows.sh
# builds for it (libsodium).
set(CMAKE_FIND_ROOT_PATH /usr/${BFP_MINGW_TRIPLE} ${CMAKE_CURRENT_LIST_DIR}/../third_party/mingw-w64)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# winpthread is linked statically as well (it is otherwise a DLL dependency).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# ctest runs the .exe test programs under Wine, in a prefix inside the build
# folder (scripts/lib/windows.sh creates it with wineboot). wine64 directly:
# the /usr/bin/wine wrapper complains about a missing 32-bit Wine on every run.
find_program(BFP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(BFP_WINE NAMES wine64 wine)
set(BFP_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the tests run in")
if(BFP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEPREFIX=${BFP_WINEPREFIX} WINEDEBUG=-all ${BFP_WINE})
endif()
