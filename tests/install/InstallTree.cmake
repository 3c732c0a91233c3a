# Installs the built library and tool into a fresh prefix, as a user would, and tries the tree:
# the layout (soname, header, pkg-config and CMake package files, manual pages, completion), that
# no path of the source or build tree is in any installed file, that the tool runs from the
# prefix with no library search path set (and still runs once the prefix is moved), that
# `cmake --install --strip` gives stripped binaries that run; then builds
# examples/dio_loopback.c against the installed tree twice, once with the flags pkg-config gives
# and once as a CMake project that uses find_package(korvo), and runs both programs (they plug
# in a simulated board).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DBINDIR=bin -DLIBDIR=lib -DVERSION=x.y.z
#         -DC_COMPILER=cc -DGENERATOR=Ninja -DVENDOR_ID=0 -DMAN_PAGES=ON|OFF -P InstallTree.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR BINDIR LIBDIR VERSION C_COMPILER GENERATOR VENDOR_ID MAN_PAGES)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "InstallTree.cmake needs -D${var}=...")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_file path)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endfunction()

# The tool with no library search path of the caller's: only its own RUNPATH finds the library.
function(run_tool what tool)
  run("${what}" "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=KORVO_LIBRARY "${tool}" ${ARGN})
  set(run_output "${run_output}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The layout: the header, the library under its soname, pkg-config and CMake package files.
set(libdir "${prefix}/${LIBDIR}")
expect_file("${prefix}/include/KORVO.h")
expect_file("${libdir}/libkorvo.so")
expect_file("${libdir}/pkgconfig/korvo.pc")
expect_file("${libdir}/cmake/korvo/korvoConfig.cmake")
expect_file("${libdir}/cmake/korvo/korvoConfigVersion.cmake")
run("readelf" readelf -d "${libdir}/libkorvo.so")
if(NOT run_output MATCHES "Library soname: \\[(libkorvo\\.so\\.[0-9.]+)\\]")
  message(FATAL_ERROR "libkorvo.so has no versioned soname:\n${run_output}")
endif()
expect_file("${libdir}/${CMAKE_MATCH_1}")
# The udev rule comes only with a vendor ID.
file(GLOB_RECURSE rules "${prefix}/*60-korvo.rules")
if(VENDOR_ID EQUAL 0 AND rules)
  message(FATAL_ERROR "a udev rule was installed for a build without a vendor ID: ${rules}")
elseif(NOT VENDOR_ID EQUAL 0 AND NOT rules)
  message(FATAL_ERROR "no udev rule was installed for vendor ID ${VENDOR_ID}")
endif()

# The tool: its manual pages and completion, a RUNPATH relative to itself, and it runs.
set(tool "${prefix}/${BINDIR}/korvo")
expect_file("${tool}")
expect_file("${prefix}/share/bash-completion/completions/korvo")
if(MAN_PAGES)
  foreach(page korvo korvo-adc korvo-adc-acquire korvo-dio-write korvo-sim)
    expect_file("${prefix}/share/man/man1/${page}.1")
  endforeach()
endif()
run("readelf" readelf -d "${tool}")
if(NOT run_output MATCHES "\\(RUNPATH\\)[^\n]*\\[\\$ORIGIN/")
  message(FATAL_ERROR "the installed tool has no RUNPATH relative to itself:\n${run_output}")
endif()
run_tool("the installed korvo --version" "${tool}" --version)
if(NOT run_output STREQUAL "korvo ${VERSION} (library ${VERSION})\n")
  message(FATAL_ERROR "korvo --version said: [${run_output}]")
endif()

# No installed file names the source or the build tree (grep exits 1 when nothing matches).
execute_process(COMMAND grep -rlF -e "${SOURCE_DIR}" -e "${BUILD_DIR}" "${prefix}"
                RESULT_VARIABLE grep_result OUTPUT_VARIABLE leaks)
if(NOT grep_result EQUAL 1)
  message(FATAL_ERROR "installed files name the source or build tree (grep ${grep_result}):\n${leaks}")
endif()

# Moved elsewhere, the tree still runs: the search path is relative.
file(RENAME "${prefix}" "${WORK_DIR}/moved")
run_tool("the moved korvo" "${WORK_DIR}/moved/${BINDIR}/korvo" --sim 0x8145 list)
if(NOT run_output MATCHES "0x8145")
  message(FATAL_ERROR "the moved tool listed no simulated board:\n${run_output}")
endif()
file(RENAME "${WORK_DIR}/moved" "${prefix}")

# --strip: the installed binaries lose their symbol tables and still run.
set(stripped "${WORK_DIR}/stripped")
run("cmake --install --strip" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stripped}" --strip)
run("readelf" readelf -d "${stripped}/${LIBDIR}/libkorvo.so")
string(REGEX MATCH "Library soname: \\[([^]]+)\\]" _ "${run_output}")
foreach(binary "${stripped}/${BINDIR}/korvo" "${stripped}/${LIBDIR}/${CMAKE_MATCH_1}")
  run("readelf" readelf -S -W "${binary}")
  if(run_output MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "not stripped by cmake --install --strip: ${binary}")
  endif()
endforeach()
run_tool("the stripped korvo" "${stripped}/${BINDIR}/korvo" --version)
file(REMOVE_RECURSE "${stripped}")

set(example "${SOURCE_DIR}/examples/dio_loopback.c")

# 1. pkg-config. Only the installed tree is visible: the compiler sees no source include folder.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run("pkg-config" pkg-config --cflags --libs korvo)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config modversion" pkg-config --modversion korvo)
if(NOT run_output STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config --modversion korvo said [${run_output}], not ${VERSION}")
endif()
run("compiling against pkg-config's flags"
    "${C_COMPILER}" "${example}" ${flags} "-Wl,-rpath,${libdir}" -o "${WORK_DIR}/dio_loopback_pc")
run("running the pkg-config build" "${WORK_DIR}/dio_loopback_pc")

# 2. find_package(korvo) and the imported target.
set(project "${WORK_DIR}/cmake-project")
file(MAKE_DIRECTORY "${project}")
file(WRITE "${project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(korvo_consumer LANGUAGES C)
find_package(korvo 0.1 REQUIRED)
add_executable(dio_loopback \"${example}\")
target_link_libraries(dio_loopback PRIVATE korvo::korvo)
")
run("configuring the find_package project" "${CMAKE_COMMAND}" -S "${project}" -B "${project}/build"
    -G "${GENERATOR}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}")
run("building the find_package project" "${CMAKE_COMMAND}" --build "${project}/build")
run("running the find_package build" "${project}/build/dio_loopback")
message(STATUS "installed tree works through pkg-config and find_package")
