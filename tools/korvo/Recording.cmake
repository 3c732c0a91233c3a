# Recordings of adc acquire: CSV and raw counts always; HDF5 (--out FILE.h5) and the recorded inputs
# of simulated boards where HDF5's C library is found (Debian: libhdf5-dev).
target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecordingStream.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingFiles.cpp)
# Debian has no HDF5 for mingw-w64: the Windows build writes CSV and raw counts.
if(NOT WIN32)
  find_package(HDF5 COMPONENTS C QUIET)
endif()
if(HDF5_FOUND)
  target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Hdf5Recording.cpp)
  target_include_directories(korvo_tool SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})
  target_compile_definitions(korvo_tool PRIVATE ${HDF5_DEFINITIONS})
  target_link_libraries(korvo_tool PRIVATE ${HDF5_LIBRARIES})
else()
  target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecordingNoHdf5.cpp)
  if(WIN32)
    set(korvo_no_hdf5 "this korvo was built for Windows without HDF5")
  else()
    message(STATUS "KORVO: HDF5 not found (Debian: libhdf5-dev); adc acquire writes CSV and raw counts only")
    set(korvo_no_hdf5 "this korvo was built without HDF5 (Debian: libhdf5-dev)")
  endif()
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/RecordingNoHdf5.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "KORVO_TOOL_NO_HDF5=\"${korvo_no_hdf5}\"")
endif()

# The recording tests run the tool as a user does, on simulated boards (the Windows build's tool
# under Wine: tests/windows/tool_test.sh).
if(KORVO_BUILD_TESTS AND NOT WIN32)
  add_test(NAME Cli.record COMMAND bash "${CMAKE_SOURCE_DIR}/tests/cli/record_test.sh" $<TARGET_FILE:korvo_tool>)
  set_tests_properties(Cli.record PROPERTIES TIMEOUT 300)
endif()
