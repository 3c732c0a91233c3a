# Writes a manual page for the korvo tool and one for each of its subcommands, at any depth, from
# the tool's own --help (help2man), so the pages say what the built tool says:
#   korvo.1, korvo-adc.1, korvo-adc-acquire.1, ...
# The page is dated from SOURCE_DATE_EPOCH when it is set (as package builds do), so it builds
# reproducibly. Each page's SEE ALSO names its parent and its subcommands. The tree of subcommands is read from
# the "Subcommands:" section of each help text.
#
#   cmake -DTOOL=<korvo> -DHELP2MAN=<help2man> -DVERSION=<x.y.z> -DOUT=<dir> -P GenerateManPages.cmake
# A script has no project to take its policies from: the same as the build's, so that lists keep
# their empty elements as the build's own lists do.
cmake_minimum_required(VERSION 3.25)
foreach(var TOOL HELP2MAN VERSION OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "GenerateManPages.cmake needs -D${var}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}/wrappers" "${OUT}/man1")

# The names of the subcommands in a help text: the lines of two-space indent and a lowercase
# word under "Subcommands:", up to the next blank line.
function(subcommands_of help result)
  set(names "")
  string(FIND "${help}" "\nSubcommands:\n" at)
  if(at GREATER -1)
    math(EXPR at "${at} + 14")
    string(SUBSTRING "${help}" ${at} -1 rest)
    string(FIND "${rest}" "\n\n" end)
    if(end GREATER -1)
      string(SUBSTRING "${rest}" 0 ${end} rest)
    endif()
    # Only names and summaries are needed: the list separator and brackets (which would hold a
    # CMake list together) become commas and parentheses.
    string(REPLACE ";" "," rest "${rest}")
    string(REPLACE "[" "(" rest "${rest}")
    string(REPLACE "]" ")" rest "${rest}")
    string(REGEX MATCHALL "(^|\n)  [a-z][a-z0-9-]*  [^\n]*" lines "${rest}")
    foreach(line IN LISTS lines)
      string(REGEX MATCH "^\n?  ([a-z][a-z0-9-]*)  +([^\n]*)" _ "${line}")
      set(name "${CMAKE_MATCH_1}")
      list(APPEND names "${name}")
      # The first sentence of the description names the page (help2man --name).
      string(REGEX REPLACE "[.:;] .*$" "" summary "${CMAKE_MATCH_2}")
      set(summary_${name} "${summary}" PARENT_SCOPE)
    endforeach()
  endif()
  set(${result} "${names}" PARENT_SCOPE)
endfunction()

# Breadth-first over the command tree. An entry is the command's words after "korvo", joined by
# "/" (subcommand names have dashes of their own); its page is named with dashes instead.
set(queue "/")
set(summary_korvo "drive KORVO data-acquisition boards from a shell")
while(queue)
  list(POP_FRONT queue entry)
  string(REPLACE "/" ";" words "${entry}")
  list(FILTER words EXCLUDE REGEX "^$")
  list(LENGTH words depth)
  if(depth GREATER 4)
    message(FATAL_ERROR "korvo ${words}: subcommands deeper than four levels; is the help text's layout changed?")
  endif()
  string(REPLACE ";" "-" page "korvo-${words}")
  string(REGEX REPLACE "-$" "" page "${page}")
  execute_process(COMMAND "${TOOL}" ${words} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} ${words} --help failed (${rc}): ${err}")
  endif()
  # The help must be the command's own (a word the tool does not know gives its parent's help).
  string(REPLACE ";" " " command "korvo ${words}")
  string(STRIP "${command}" command)
  if(NOT help MATCHES "Usage: ${command} ")
    message(FATAL_ERROR "${TOOL} ${words} --help did not describe '${command}':\n${help}")
  endif()
  subcommands_of("${help}" children)

  # SEE ALSO: the parent and the children, as an include file of help2man.
  set(see_also "")
  if(parent_${page})
    list(APPEND see_also ".BR ${parent_${page}} (1)")
  endif()
  foreach(child IN LISTS children)
    list(APPEND see_also ".BR ${page}-${child} (1)")
    set(parent_${page}-${child} "${page}")
    set(summary_${page}-${child} "${summary_${child}}")
    list(APPEND queue "${entry}/${child}")
  endforeach()
  list(JOIN see_also ",\n" see_also)
  file(WRITE "${OUT}/wrappers/${page}.h2m" "[SEE ALSO]\n${see_also}\n")

  # help2man names the page after the program: a wrapper of the page's name runs the command.
  set(wrapper "${OUT}/wrappers/${page}")
  string(REPLACE ";" " " word_text "${words}")
  file(WRITE "${wrapper}" "#!/bin/sh\nexec \"${TOOL}\" ${word_text} \"$@\"\n")
  file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                      WORLD_READ WORLD_EXECUTE)
  execute_process(COMMAND "${HELP2MAN}" --no-info --no-discard-stderr "--version-string=${VERSION}"
                          "--name=${summary_${page}}" "--include=${OUT}/wrappers/${page}.h2m"
                          "--output=${OUT}/man1/${page}.1" "${wrapper}"
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "help2man for ${page} failed (${rc}): ${err}")
  endif()
endwhile()
file(REMOVE_RECURSE "${OUT}/wrappers")
