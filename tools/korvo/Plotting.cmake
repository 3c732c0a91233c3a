# --plot: where the tool finds the Python package's plotter, in the build tree and installed.
#
# The package is installed with the tool under share/korvo/python; the tool finds it from its own
# place (<prefix>/bin/korvo -> <prefix>/share/korvo/python), so the installation can be moved. A
# tool run from the build tree reads the source tree's python/ directory from a file beside it,
# which is not installed: no path of the build or the source tree is compiled into the tool.
include(GNUInstallDirs)
set(korvo_plot_package_dir "${CMAKE_INSTALL_DATADIR}/korvo/python")
file(RELATIVE_PATH korvo_plot_from_bindir "${CMAKE_INSTALL_FULL_BINDIR}"
     "${CMAKE_INSTALL_FULL_DATADIR}/korvo/python")
set(korvo_plot_build_file "korvo-python-dir")
target_compile_definitions(korvo_tool PRIVATE KORVO_TOOL_PYTHON_FROM_BINDIR="${korvo_plot_from_bindir}"
                                              KORVO_TOOL_PYTHON_BUILD_FILE="${korvo_plot_build_file}")
file(GENERATE OUTPUT "$<TARGET_FILE_DIR:korvo_tool>/${korvo_plot_build_file}"
     CONTENT "${CMAKE_SOURCE_DIR}/python\n")

# The source and build directories also reach the tool's debug information and __FILE__; mapped
# to relative names there, the installed tool names no directory of this machine.
target_compile_options(korvo_tool PRIVATE "-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")

# The whole package: the plotter imports nothing else of it, but python3 -m korvo.plot loads the
# package's __init__ first, and a complete package also serves scripts that import korvo.
install(DIRECTORY "${CMAKE_SOURCE_DIR}/python/korvo" DESTINATION "${korvo_plot_package_dir}"
        FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)

# The installed tool draws a capture on its own: installed into a fresh prefix, moved, run with
# nothing of the source or build tree on its paths.
if(KORVO_BUILD_TESTS AND KORVO_SANITIZE STREQUAL "" AND NOT WIN32)
  add_test(NAME Install.PlotWithoutSourceTree
           COMMAND bash "${CMAKE_SOURCE_DIR}/tests/install/PlotInstalled.sh" "${CMAKE_BINARY_DIR}"
                   "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/plot-install-test" "${CMAKE_INSTALL_BINDIR}"
                   "${CMAKE_INSTALL_LIBDIR}" "${korvo_plot_package_dir}")
  set_tests_properties(Install.PlotWithoutSourceTree PROPERTIES TIMEOUT 300 RESOURCE_LOCK korvo_install)
endif()
