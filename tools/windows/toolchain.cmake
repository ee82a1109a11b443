# CMake toolchain for the 64-bit Windows build: Debian's mingw-w64 compilers
# (the posix thread model, which has std::mutex and std::thread), with SDL2,
# libtcc and GoogleTest from the folder tools/build-windows.sh builds them in.
# Windows programs built with it run under Wine (tools/windows/wine-run.sh),
# also when CTest runs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Where the target's SDL2, libtcc, GoogleTest and stb's header are installed.
if(DEFINED ENV{QMCH_WIN_DEPS})
  set(QMCH_WIN_DEPS "$ENV{QMCH_WIN_DEPS}" CACHE PATH "SDL2, libtcc and GoogleTest built for Windows")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(QMCH_WIN_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QMCH_WIN_DEPS}/sdl2 ${QMCH_WIN_DEPS}/tcc ${QMCH_WIN_DEPS}/enet ${QMCH_WIN_DEPS}/gtest
       ${QMCH_WIN_DEPS}/stb)
  # pkg-config finds the target's sdl2.pc and nothing of the build machine.
  set(ENV{PKG_CONFIG_LIBDIR} "${QMCH_WIN_DEPS}/sdl2/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The code uses M_PI and friends, which glibc declares for C++ anyway and
# mingw-w64's math.h only on request, and the C99 printf family (%zu, %llu),
# which mingw-w64 gives instead of the system's older one on request.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES -D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES -D__USE_MINGW_ANSI_STDIO=1")
# stb's header is a system header here as on Debian: no warnings from it.
if(QMCH_WIN_DEPS)
  string(APPEND CMAKE_CXX_FLAGS_INIT " -isystem ${QMCH_WIN_DEPS}/stb/include")
endif()

# No run-time DLLs of the compiler beside the programs; no link time stamps,
# so that the same sources give the same files.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# The dependencies live in a cache shared by every clone; the Wine prefix
# belongs to the build folder (tools/build-windows.sh passes it).
if(DEFINED ENV{QMCH_WINEPREFIX})
  set(QMCH_WINEPREFIX "$ENV{QMCH_WINEPREFIX}" CACHE PATH "Wine prefix the Windows programs run in")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
if(QMCH_WIN_DEPS)
  set(CMAKE_CROSSCOMPILING_EMULATOR env QMCH_WIN_DEPS=${QMCH_WIN_DEPS}
      QMCH_WINEPREFIX=${QMCH_WINEPREFIX} ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
