# What both Windows cross builds share: Debian's mingw-w64 compilers for the
# processor and prefix that cmake/mingw-w64-x86_64.cmake or
# cmake/mingw-w64-i686.cmake set; CTest runs the Windows test programs
# through Wine.
set(CMAKE_SYSTEM_NAME Windows)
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
