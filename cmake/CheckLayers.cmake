# The include check of the library's layers (see the top-level CMakeLists.txt for the order).
# Every quoted #include of every file under src/ is resolved (against src/, then include/, then
# the including file's folder) and the layer of the included file must be one that the including
# file's layer may use. A violation fails the build with the file, the line and both layers:
#
#   src/core/Foo.cpp:12: core may not include src/exports/Bar.h (exports)
#
#   cmake -DSOURCE_DIR=<source tree> [-DSTAMP=<file touched when the check passes>] -P CheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "CheckLayers.cmake: SOURCE_DIR is not set")
endif()

# Which layer a file is in: the first pattern (a regular expression over the path from the source
# tree's root) that matches it. Every other folder of src/ is a family: a new family is a new
# folder, and nothing here changes.
set(korvo_layer_map
  "^include/"                                              protocol
  "^src/protocol/"                                         protocol
  "^src/transport/(Platform|DriverHeader|Files)\\.h$"      seam
  "^src/core/Guard\\.(h|cpp)$"                             seam
  "^src/transport/(posix|libusb|windows|null)/"            backend
  "^src/sim/"                                              sim
  "^src/transport/"                                        transport
  "^src/core/"                                             core
  "^src/exports/"                                          exports
  "^src/[^/]+/"                                            families
)

# The layers each layer may include: itself and the ones below it. The two kinds of back end (the
# operating system's and the simulator) see only the seam and the protocol, not each other.
set(korvo_may_protocol protocol)
set(korvo_may_seam protocol seam)
set(korvo_may_backend protocol seam backend)
set(korvo_may_sim protocol seam sim)
set(korvo_may_transport protocol seam backend sim transport)
set(korvo_may_core protocol seam transport core)
set(korvo_may_families protocol seam transport core families)
set(korvo_may_exports protocol seam backend sim transport core families exports)

function(korvo_layer_of path out)
  set(map ${korvo_layer_map})
  list(LENGTH map n)
  set(i 0)
  while(i LESS n)
    list(GET map ${i} pattern)
    math(EXPR j "${i} + 1")
    list(GET map ${j} layer)
    if(path MATCHES "${pattern}")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# The line number of the first line of `file` that is `text`.
function(korvo_line_of file text out)
  file(READ "${file}" content)
  string(FIND "${content}" "${text}" at)
  if(at LESS 0)
    set(${out} "?" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${content}" 0 ${at} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines count)
  math(EXPR line "${count} + 1")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/src/*" "${SOURCE_DIR}/include/*.h")
list(FILTER files INCLUDE REGEX "\\.(h|hpp|cpp|c)$")
list(SORT files)
set(faults "")
foreach(file IN LISTS files)
  korvo_layer_of("${file}" layer)
  if(NOT layer)
    list(APPEND faults "${file}: in no layer (add its folder to the layer map in cmake/CheckLayers.cmake)")
    continue()
  endif()
  if(layer STREQUAL "protocol" AND file MATCHES "\\.(cpp|c)$")
    list(APPEND faults "${file}: the protocol layer holds headers only")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(directive IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${directive}")
    if(EXISTS "${SOURCE_DIR}/src/${name}")
      set(target "src/${name}")
    elseif(EXISTS "${SOURCE_DIR}/include/${name}")
      set(target "include/${name}")
    elseif(EXISTS "${SOURCE_DIR}/${folder}/${name}")
      file(RELATIVE_PATH target "${SOURCE_DIR}" "${SOURCE_DIR}/${folder}/${name}")
    else()
      continue()  # a generated or system header: no layer of the library
    endif()
    korvo_layer_of("${target}" used)
    if(NOT used OR used IN_LIST korvo_may_${layer})
      continue()
    endif()
    korvo_line_of("${SOURCE_DIR}/${file}" "${directive}" line)
    list(APPEND faults "${file}:${line}: ${layer} may not include ${target} (${used})")
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes against the library's layers (see cmake/CheckLayers.cmake):\n  ${text}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
