# --plot: where the tool finds the Python package's plotter, in the build tree and installed.
# --plot finds the source tree's Python package without an installation.
target_compile_definitions(korvo_tool PRIVATE KORVO_TOOL_PYTHON_DIR="${CMAKE_SOURCE_DIR}/python")
