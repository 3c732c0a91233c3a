# Recordings of adc acquire: CSV and raw counts always; HDF5 (--out FILE.h5) and the recorded inputs
# of simulated boards where HDF5's C library is found (Debian: libhdf5-dev).
target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecordingStream.cpp ${CMAKE_CURRENT_LIST_DIR}/RecordingFiles.cpp)
find_package(HDF5 COMPONENTS C QUIET)
if(HDF5_FOUND)
  target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/Hdf5Recording.cpp)
  target_include_directories(korvo_tool SYSTEM PRIVATE ${HDF5_INCLUDE_DIRS})
  target_compile_definitions(korvo_tool PRIVATE ${HDF5_DEFINITIONS})
  target_link_libraries(korvo_tool PRIVATE ${HDF5_LIBRARIES})
else()
  message(STATUS "KORVO: HDF5 not found (Debian: libhdf5-dev); adc acquire writes CSV and raw counts only")
  target_sources(korvo_tool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RecordingNoHdf5.cpp)
endif()

# The recording tests run the tool as a user does, on simulated boards.
if(KORVO_BUILD_TESTS)
  add_test(NAME Cli.record COMMAND bash "${CMAKE_SOURCE_DIR}/tests/cli/record_test.sh" $<TARGET_FILE:korvo_tool>)
  set_tests_properties(Cli.record PROPERTIES TIMEOUT 300)
endif()
