# Tries the include check (CheckLayers.cmake) on small source trees of its own: each case writes a
# few files, runs the check on them and compares what it reports with what it must.
#
#   cmake -DCHECK=<CheckLayers.cmake> -DWORK_DIR=<scratch folder> -P TestCheckLayers.cmake
cmake_minimum_required(VERSION 3.25)

set(failures 0)

# korvo_case(<name> <expected: "" for a pass, else the one fault line> <file> <text> [<file> <text>]...)
# The text's "|" stands for a line break.
function(korvo_case name expected)
  set(root "${WORK_DIR}/${name}")
  file(REMOVE_RECURSE "${root}")
  set(files ${ARGN})
  list(LENGTH files n)
  set(i 0)
  while(i LESS n)
    list(GET files ${i} path)
    math(EXPR j "${i} + 1")
    list(GET files ${j} text)
    string(REPLACE "|" "\n" text "${text}")
    file(WRITE "${root}/${path}" "${text}\n")
    math(EXPR i "${i} + 2")
  endwhile()
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${root} -DSTAMP=${root}/stamp -P "${CHECK}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(report "${out}${err}")
  string(REGEX MATCHALL "  (src|include)/[^\n]*" lines "${report}")
  list(TRANSFORM lines STRIP)
  if(expected STREQUAL "")
    if(NOT result EQUAL 0 OR NOT EXISTS "${root}/stamp")
      message(SEND_ERROR "${name}: the check refused a tree it must pass:\n${report}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR EXISTS "${root}/stamp" OR NOT lines STREQUAL expected)
    message(SEND_ERROR "${name}: expected the fault\n  ${expected}\ngot (result ${result})\n${report}")
    math(EXPR failures "${failures} + 1")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

# Every layer using the ones below it, as the library does.
korvo_case(Downwards ""
  "include/KORVO.h" "#pragma once"
  "src/protocol/Core.h" "#pragma once|#include <cstdint>"
  "src/transport/Platform.h" "#include \"protocol/Core.h\""
  "src/transport/posix/Files.cpp" "#include \"transport/Platform.h\"|#include \"KORVO.h\""
  "src/sim/SimBus.h" "#include \"transport/Platform.h\""
  "src/sim/SimBus.cpp" "#include \"SimBus.h\"|#include \"sim/SimBus.h\""
  "src/transport/Transport.cpp" "#include \"sim/SimBus.h\"|#include \"generated/not-here.h\""
  "src/core/Core.h" "#include \"transport/Platform.h\""
  "src/dio/Dio.cpp" "#include \"core/Core.h\"|#include \"counter/Counter.h\""
  "src/counter/Counter.h" "#pragma once"
  "src/exports/Main.cpp" "#include \"dio/Dio.cpp\"|#include \"sim/SimBus.h\"")
# Upwards, from each layer that a slip is likely in; the fault names the file, its line and both layers.
korvo_case(CoreIncludesExports "src/core/Frame.cpp:3: core may not include src/exports/Table.h (exports)"
  "src/exports/Table.h" "#pragma once"
  "src/core/Frame.cpp" "// The frame.||#include \"exports/Table.h\"")
korvo_case(TransportIncludesCore "src/transport/Transport.cpp:2: transport may not include src/core/Core.h (core)"
  "src/core/Core.h" "#pragma once"
  "src/transport/Transport.cpp" "#include <vector>|  #  include \"core/Core.h\"  // the record")
korvo_case(SimIncludesFamily "src/sim/Model.cpp:1: sim may not include src/adc/Internal.h (families)"
  "src/adc/Internal.h" "#pragma once"
  "src/sim/Model.cpp" "#include \"adc/Internal.h\"")
korvo_case(BackEndIncludesSim "src/transport/libusb/Backend.cpp:1: backend may not include src/sim/SimBus.h (sim)"
  "src/sim/SimBus.h" "#pragma once"
  "src/transport/libusb/Backend.cpp" "#include \"sim/SimBus.h\"")
korvo_case(CoreIncludesSim "src/core/Describe.cpp:1: core may not include src/sim/SimBus.h (sim)"
  "src/sim/SimBus.h" "#pragma once"
  "src/core/Describe.cpp" "#include \"sim/SimBus.h\"")
korvo_case(ProtocolIncludesSeam "src/protocol/Dio.h:2: protocol may not include src/transport/Platform.h (seam)"
  "src/transport/Platform.h" "#pragma once"
  "src/protocol/Dio.h" "#pragma once|#include \"transport/Platform.h\"")
korvo_case(ProtocolWithSource "src/protocol/Table.cpp: the protocol layer holds headers only"
  "src/protocol/Table.cpp" "int x;")
# A new folder of src/ is a family: it may use core, and the exports may not be used by it.
korvo_case(NewFolderIsAFamily ""
  "src/core/Core.h" "#pragma once"
  "src/newfamily/New.cpp" "#include \"core/Core.h\"")
korvo_case(NewFamilyIncludesExports "src/newfamily/New.cpp:1: families may not include src/exports/Table.h (exports)"
  "src/exports/Table.h" "#pragma once"
  "src/newfamily/New.cpp" "#include \"exports/Table.h\"")
korvo_case(FileInNoLayer "src/Loose.cpp: in no layer (add its folder to the layer map in cmake/CheckLayers.cmake)"
  "src/Loose.cpp" "int x;")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the include check failed")
endif()
