# The Windows build's copies of the tool's header-only libraries: CLI11 and nlohmann-json as
# Debian packages them for the build machine (libcli11-dev, nlohmann-json3-dev), and cpp-httplib
# whole from Debian's source package (Debian's libcpp-httplib-dev keeps its implementation in a
# Linux library). scripts/windows-deps.sh puts them, and nothing else, in one directory, so that
# no other header of the build machine reaches the Windows compiler:
#   -DKORVO_TOOL_HEADERS=DIR     (DIR/CLI/CLI.hpp, DIR/nlohmann/json.hpp, DIR/httplib.h)
# Without CLI11 there the tool is left out; without the other two, its panel (panel/Panel.cmake).
set(KORVO_TOOL_HEADERS "" CACHE PATH "Directory of CLI11, nlohmann-json and cpp-httplib for the Windows build of the tool")
set(KORVO_TOOL_HEADERS_FOUND FALSE)
if(NOT KORVO_TOOL_HEADERS OR NOT EXISTS "${KORVO_TOOL_HEADERS}/CLI/CLI.hpp")
  message(STATUS "KORVO: korvo.exe is not built: it needs -DKORVO_TOOL_HEADERS=DIR with CLI11 in it "
                 "(scripts/windows.sh makes one)")
  return()
endif()
set(KORVO_TOOL_HEADERS_FOUND TRUE)
add_library(korvo_tool_headers INTERFACE)
target_include_directories(korvo_tool_headers SYSTEM INTERFACE "${KORVO_TOOL_HEADERS}")

# What panel/Panel.cmake looks for with pkg-config and find_package on Linux. The server's header
# is checked to be the whole library (the declarations alone would fail at the link).
if(EXISTS "${KORVO_TOOL_HEADERS}/nlohmann/json.hpp" AND EXISTS "${KORVO_TOOL_HEADERS}/httplib.h")
  file(STRINGS "${KORVO_TOOL_HEADERS}/httplib.h" korvo_httplib_body REGEX "^inline Server::Server\\(\\)" LIMIT_COUNT 1)
  if(korvo_httplib_body)
    add_library(PkgConfig::KORVO_HTTPLIB INTERFACE IMPORTED)
    target_link_libraries(PkgConfig::KORVO_HTTPLIB INTERFACE korvo_tool_headers ws2_32)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_link_libraries(nlohmann_json::nlohmann_json INTERFACE korvo_tool_headers)
    set(KORVO_HTTPLIB_FOUND TRUE)
    set(nlohmann_json_FOUND TRUE)
  else()
    message(STATUS "KORVO: ${KORVO_TOOL_HEADERS}/httplib.h holds declarations only; the panel is left out")
  endif()
endif()
