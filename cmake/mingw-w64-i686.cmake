# Cross-building the 32-bit Windows deliverables (QUELP_1.DLL for 32-bit
# hosts, quelp.exe and qlp.exe) on Linux with Debian's i686 mingw-w64
# compilers; their tests run under 32-bit Wine (wine32:i386).
#
#   cmake -S . -B build-windows32 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QUELP_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
