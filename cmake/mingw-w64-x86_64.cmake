# Cross-building the Windows deliverables (QUELP_1.DLL and quelp.exe) on
# Linux with Debian's x86-64 mingw-w64 compilers; CTest runs the Windows test
# programs through Wine.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUELP_MINGW_PREFIX x86_64-w64-mingw32)
# The posix-thread variant: its runtime has std::thread and std::atomic's
# wait, which the encoder's workers use (the win32 variant has neither).
set(CMAKE_C_COMPILER ${QUELP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUELP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUELP_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QUELP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(QUELP_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELP_WINE})
