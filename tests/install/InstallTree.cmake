# Installs the built library into a fresh prefix and builds examples/dio_loopback.c against the
# installed tree twice, once with the flags pkg-config gives and once as a CMake project that uses
# find_package(korvo), then runs both programs (they plug in a simulated board).
#
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DLIBDIR=lib -DC_COMPILER=cc
#         -DGENERATOR=Ninja -DVENDOR_ID=0 -P InstallTree.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR C_COMPILER GENERATOR VENDOR_ID)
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

set(example "${SOURCE_DIR}/examples/dio_loopback.c")

# 1. pkg-config. Only the installed tree is visible: the compiler sees no source include folder.
set(ENV{PKG_CONFIG_PATH} "${libdir}/pkgconfig")
run("pkg-config" pkg-config --cflags --libs korvo)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config modversion" pkg-config --modversion korvo)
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
