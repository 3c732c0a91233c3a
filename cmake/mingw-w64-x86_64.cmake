# Cross-building KORVO.dll and the test suites for 64-bit Windows with mingw-w64 (posix threads),
# running the tests under Wine.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The runtime (libgcc, libstdc++, winpthread) is linked statically into the DLL and into every
# executable, so that they depend on system DLLs only and run on a machine without mingw.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KORVO_MINGW_TRIPLE x86_64-w64-mingw32)

# The posix-threads flavour carries std::thread, std::mutex and std::condition_variable.
find_program(CMAKE_C_COMPILER NAMES ${KORVO_MINGW_TRIPLE}-gcc-posix ${KORVO_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVO_MINGW_TRIPLE}-g++-posix ${KORVO_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KORVO_MINGW_TRIPLE}-windres)
find_program(KORVO_MINGW_OBJDUMP NAMES ${KORVO_MINGW_TRIPLE}-objdump)

# Libraries and packages of the target come from the cross sysroot, programs from the host. A
# package built elsewhere for this target is named by its directory (-DGTest_DIR=...).
set(CMAKE_FIND_ROOT_PATH /usr/${KORVO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime for the DLL and the executables alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine: gtest_discover_tests and ctest start them through it, in a Wine
# prefix of this build tree (created by scripts/windows.sh before the first build), with no prompts
# to install Wine's add-ons. Wine's own error messages stay on (a program that cannot start says
# why), except those about having no display. wine64 is Debian's 64-bit loader (not always on
# PATH); the wine wrapper picks it when no 32-bit Wine exists.
find_program(KORVO_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(KORVO_ENV NAMES env NO_CMAKE_FIND_ROOT_PATH)
# Debian's Wine has no preloader to reserve the fixed addresses a Windows process needs before the
# host's loader maps anything, so with address-space randomisation about one start in several
# hundred fails ("failed to map the shared user data"). Programs started without randomisation
# never meet it; where the host refuses that (a restricted container), they run as they are.
set(korvo_fixed_layout "")
find_program(KORVO_SETARCH NAMES setarch NO_CMAKE_FIND_ROOT_PATH)
if(KORVO_SETARCH)
  execute_process(COMMAND "${KORVO_SETARCH}" x86_64 -R true RESULT_VARIABLE korvo_setarch_result
                  OUTPUT_QUIET ERROR_QUIET)
  if(korvo_setarch_result EQUAL 0)
    set(korvo_fixed_layout "${KORVO_SETARCH}" x86_64 -R)
  endif()
endif()
if(KORVO_WINE AND KORVO_ENV)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KORVO_ENV}" "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix"
      "WINEDEBUG=fixme-all,err-winediag,err-systray" "WINEDLLOVERRIDES=mscoree,mshtml=" ${korvo_fixed_layout}
      "${KORVO_WINE}")
endif()
