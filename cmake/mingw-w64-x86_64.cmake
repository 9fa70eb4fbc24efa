# Cross-building the 64-bit Windows deliverables (QUELP_1.DLL, quelp.exe and
# qlp.exe) on Linux with Debian's x86-64 mingw-w64 compilers.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUELP_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
