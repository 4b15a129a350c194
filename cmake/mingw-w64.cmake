# Cross build for 64-bit Windows with mingw-w64 (posix threads). The
# libraries come from the prefix that scripts/build-windows-deps.sh makes;
# pass it as -DVB_WIN_DEPS=<prefix> (or in the environment variable of the
# same name). Everything is linked statically, the C and C++ runtimes
# included, except GLib and GMime, which the prefix holds as DLLs (linked
# through their import libraries).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VB_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VB_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VB_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VB_MINGW}-windres)

if(NOT VB_WIN_DEPS AND DEFINED ENV{VB_WIN_DEPS})
  set(VB_WIN_DEPS $ENV{VB_WIN_DEPS})
endif()
if(NOT VB_WIN_DEPS)
  message(FATAL_ERROR "VB_WIN_DEPS is not set: run scripts/build-windows-deps.sh and pass its prefix")
endif()
set(VB_WIN_DEPS ${VB_WIN_DEPS} CACHE PATH "Prefix of the cross-built Windows libraries")
set(ENV{VB_WIN_DEPS} ${VB_WIN_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VB_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH ${VB_WIN_DEPS} /usr/${VB_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries from the prefix only; pkg-config sees only the prefix.
set(ENV{PKG_CONFIG_LIBDIR} ${VB_WIN_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(OPENSSL_ROOT_DIR ${VB_WIN_DEPS})
set(OPENSSL_USE_STATIC_LIBS TRUE)
# Boost and nlohmann/json are header-only; the prefix links to the host's
# copies under hostinc/ (never all of /usr/include, which would hide
# mingw's own C headers).
set(Boost_NO_BOOST_CMAKE ON)
set(Boost_INCLUDE_DIR ${VB_WIN_DEPS}/hostinc CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/mingw/nlohmann_json CACHE PATH "")

# ctest runs the Windows binaries through Wine.
find_program(VB_WINE wine)
if(VB_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VB_WINE})
endif()
