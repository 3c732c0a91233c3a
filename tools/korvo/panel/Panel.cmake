# korvo panel: a web server (cpp-httplib, nlohmann-json) and the page built into the binary, with
# its chart library from npm (tools/korvo/panel/package.json, installed by `npm ci` there). When
# one of them is missing the tool is built without the panel and says how to get it.
# The Windows build has its own copies of the two libraries (../WindowsHeaders.cmake).
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KORVO_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
  endif()
  find_package(nlohmann_json CONFIG QUIET)
endif()
set(panel_dir "${CMAKE_CURRENT_SOURCE_DIR}/panel")
set(panel_chart "${panel_dir}/node_modules/uplot/dist")
# The chart library comes from npm, pinned by package-lock.json: a configure that finds npm and no
# installed copy (or one older than the lock file) runs `npm ci` itself. Package builds, which
# fetch nothing, turn it off and bring the copy with them.
option(KORVO_PANEL_NPM "Let configure run npm ci for the panel's chart library when it is missing" ON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${panel_dir}/package-lock.json")
if(KORVO_PANEL_NPM)
  find_program(KORVO_NPM npm)
endif()
if(KORVO_PANEL_NPM AND KORVO_NPM AND (NOT EXISTS "${panel_dir}/node_modules/.package-lock.json" OR
                  "${panel_dir}/package-lock.json" IS_NEWER_THAN "${panel_dir}/node_modules/.package-lock.json"))
  message(STATUS "KORVO: installing the panel's chart library (npm ci in tools/korvo/panel)")
  execute_process(COMMAND "${KORVO_NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${panel_dir}"
                  RESULT_VARIABLE npm_result OUTPUT_QUIET)
  if(NOT npm_result EQUAL 0)
    message(WARNING "KORVO: npm ci in tools/korvo/panel failed (${npm_result}); the panel is left out")
  endif()
endif()
if(NOT KORVO_HTTPLIB_FOUND OR NOT nlohmann_json_FOUND)
  message(STATUS "KORVO: korvo panel left out: it needs cpp-httplib and nlohmann-json "
                 "(Debian: libcpp-httplib-dev nlohmann-json3-dev)")
elseif(NOT EXISTS "${panel_chart}/uPlot.iife.min.js")
  message(STATUS "KORVO: korvo panel left out: its chart library is not installed "
                 "(install npm, or run `npm ci` in tools/korvo/panel, then configure again)")
else()
  set(panel_assets
      "/|text/html|${panel_dir}/web/index.html"
      "/panel.css|text/css|${panel_dir}/web/panel.css"
      "/panel.js|text/javascript|${panel_dir}/web/panel.js"
      # The page links the SVG; /favicon.ico is what a browser asks for without a link.
      "/favicon.svg|image/svg+xml|${panel_dir}/web/favicon.svg"
      "/favicon.ico|image/svg+xml|${panel_dir}/web/favicon.svg"
      "/uplot.js|text/javascript|${panel_chart}/uPlot.iife.min.js"
      "/uplot.css|text/css|${panel_chart}/uPlot.min.css"
      # The chart library's MIT licence goes with the copy built in.
      "/licenses/uplot.txt|text/plain|${panel_chart}/../LICENSE")
  set(panel_files "")
  foreach(asset IN LISTS panel_assets)
    string(REPLACE "|" ";" parts "${asset}")
    list(GET parts 2 file)
    list(APPEND panel_files "${file}")
  endforeach()
  set(panel_generated "${CMAKE_CURRENT_BINARY_DIR}/PanelAssets.cpp")
  # The list goes to the generator in a file, one entry a line (the text files are UTF-8).
  string(REPLACE ";" "\n" panel_list "${panel_assets}")
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/PanelAssets.list" "${panel_list}\n")
  add_custom_command(
    OUTPUT "${panel_generated}"
    COMMAND "${CMAKE_COMMAND}" "-DOUT=${panel_generated}" "-DLIST=${CMAKE_CURRENT_BINARY_DIR}/PanelAssets.list"
            -P "${panel_dir}/EmbedAssets.cmake"
    DEPENDS ${panel_files} "${panel_dir}/EmbedAssets.cmake"
    COMMENT "Building the panel's page into the korvo tool"
    VERBATIM)
  target_sources(korvo_tool PRIVATE panel/PanelCommand.cpp panel/PanelAccess.cpp panel/PanelApi.cpp
                                    panel/PanelBoards.cpp panel/PanelSim.cpp panel/PanelStream.cpp "${panel_generated}")
  target_include_directories(korvo_tool PRIVATE "${panel_dir}")
  target_link_libraries(korvo_tool PRIVATE PkgConfig::KORVO_HTTPLIB nlohmann_json::nlohmann_json)
  target_compile_definitions(korvo_tool PRIVATE KORVO_TOOL_PANEL=1)
  # The port is the panel's alone (the browser test, tests/panel/run.sh, runs from scripts/test.sh).
  if(KORVO_BUILD_TESTS AND NOT WIN32)
    add_test(NAME Panel.port COMMAND bash "${CMAKE_SOURCE_DIR}/tests/panel/port_test.sh" $<TARGET_FILE:korvo_tool>)
    set_tests_properties(Panel.port PROPERTIES TIMEOUT 120)
  endif()
endif()

