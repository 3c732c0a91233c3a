# The korvo tool's manual pages and its bash completion.
#
# The pages are made at build time from the built tool's --help by help2man (Debian: help2man),
# one for korvo and one for each subcommand; without help2man the tool is built and installed
# without them. The completion script (cmake/korvo.bash-completion) asks the installed tool for
# its subcommands and options, so it never lags behind the tool.
include(GNUInstallDirs)
if(NOT TARGET korvo_tool)
  return()
endif()

find_program(KORVO_HELP2MAN help2man)
if(KORVO_HELP2MAN)
  set(korvo_man_dir "${CMAKE_BINARY_DIR}/man")
  add_custom_command(
    OUTPUT "${korvo_man_dir}/man1/korvo.1"
    COMMAND "${CMAKE_COMMAND}" "-DTOOL=$<TARGET_FILE:korvo_tool>" "-DHELP2MAN=${KORVO_HELP2MAN}"
            "-DVERSION=${PROJECT_VERSION}" "-DOUT=${korvo_man_dir}"
            -P "${CMAKE_SOURCE_DIR}/cmake/GenerateManPages.cmake"
    DEPENDS korvo_tool "${CMAKE_SOURCE_DIR}/cmake/GenerateManPages.cmake"
    COMMENT "Writing the korvo manual pages from the tool's help"
    VERBATIM)
  add_custom_target(korvo_man_pages ALL DEPENDS "${korvo_man_dir}/man1/korvo.1")
  install(DIRECTORY "${korvo_man_dir}/man1" DESTINATION "${CMAKE_INSTALL_MANDIR}")
else()
  message(STATUS "KORVO: help2man not found (Debian: help2man); the korvo manual pages are not made")
endif()

install(FILES "${CMAKE_SOURCE_DIR}/cmake/korvo.bash-completion"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME korvo)
