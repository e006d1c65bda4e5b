# What lies beside the built program: brisko.ini.
#
# brisko stops every run when a program named in brisko.ini cannot be found,
# so the build does not copy config/brisko.ini as it is: it writes
# build/brisko.ini from the lines whose archiver is on PATH (or beside brisko,
# as brisko-diz is) and says which
# lines it left out. config/brisko.ini keeps them all.
#
# The table is read by brisko-ini-check (tools/), which reads it with brisko's
# own reader and line parser, holds it to brisko's limits and names the
# program of every row; a table that breaks a limit fails the build.
#
# This file has two sides. Included from CMakeLists.txt it sets up the build
# steps; run as a script (cmake -DSOURCE=... -DOUTPUT=... -DCHECKER=... -P
# brisko_ini.cmake) it does the filtering, every build, so an archiver
# installed since the last build is taken in by the next.

if(NOT CMAKE_SCRIPT_MODE_FILE AND WIN32)
  # A Windows build cannot look at the PATH it will run under: its own
  # brisko.ini, with the archivers as Windows users install them, goes as is.
  # Nor can it run brisko-ini-check, a Windows program, while it builds: the
  # Linux build holds config/brisko-windows.ini to the limits as well.
  configure_file(${CMAKE_SOURCE_DIR}/config/brisko-windows.ini ${CMAKE_BINARY_DIR}/brisko.ini COPYONLY)
  return()
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_custom_target(brisko_ini ALL
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${CMAKE_SOURCE_DIR}/config/brisko.ini
      -DOUTPUT=${CMAKE_BINARY_DIR}/brisko.ini
      -DBESIDE=${CMAKE_BINARY_DIR}
      -DCHECKER=$<TARGET_FILE:brisko-ini-check>
      "-DCHECKER_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}"
      -DWINDOWS_SOURCE=${CMAKE_SOURCE_DIR}/config/brisko-windows.ini
      -P ${CMAKE_CURRENT_LIST_FILE}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/brisko.ini
    COMMENT "Writing brisko.ini beside brisko, with the archivers found on PATH or beside it"
    VERBATIM)
  add_dependencies(brisko_ini brisko-ini-check)
  # The archivers of brisko's own lie beside it once built.
  if(TARGET brisko-diz)
    add_dependencies(brisko_ini brisko-diz)
  endif()
  return()
endif()

# ---------------------------------------------------------------------------
# Script side: filter SOURCE into OUTPUT.

# The checker names no program for a comment or a blank line: an empty
# element of the list, which must count.
cmake_policy(SET CMP0007 NEW)

if(NOT SOURCE OR NOT OUTPUT OR NOT CHECKER)
  message(FATAL_ERROR "brisko_ini.cmake needs -DSOURCE=<config/brisko.ini> -DOUTPUT=<build/brisko.ini> "
    "-DCHECKER=<brisko-ini-check>")
endif()

# brisko-ini-check names the program of every row of each table, the Windows
# one first; a table that breaks a limit stops the build with its message.
foreach(table IN ITEMS "${WINDOWS_SOURCE}" "${SOURCE}")
  if(NOT table)
    continue()
  endif()
  execute_process(COMMAND ${CHECKER_EMULATOR} ${CHECKER} ${table}
    RESULT_VARIABLE status OUTPUT_VARIABLE programs ERROR_VARIABLE fault)
  if(NOT status EQUAL 0)
    string(STRIP "${fault}" fault)
    message(FATAL_ERROR "${fault}")
  endif()
endforeach()
# SOURCE's, one a line, as a list.
string(REPLACE ";" "\\;" programs "${programs}")
string(REGEX REPLACE "\n$" "" programs "${programs}")
string(REPLACE "\n" ";" programs "${programs}")
list(LENGTH programs rows)

file(READ "${SOURCE}" content)
# brisko reads a row up to each line feed, as the lines are split below, but
# cuts a line of over 1023 characters in two and ends the file at a Ctrl-Z.
string(REGEX MATCHALL "\n" line_feeds "${content}")
list(LENGTH line_feeds lines)
if(NOT content MATCHES "(^|\n)$")
  math(EXPR lines "${lines} + 1")
endif()
if(NOT lines EQUAL rows)
  message(FATAL_ERROR "${SOURCE}: brisko reads ${rows} rows from its ${lines} lines: "
    "a line of over 1023 characters, or a Ctrl-Z.")
endif()
# The lines are split by hand, so that each keeps its number beside the
# checker's: file(STRINGS) would drop the empty ones.
set(kept "")
set(left_out "")
set(number 0)
string(LENGTH "${content}" remaining)
while(remaining GREATER 0)
  string(FIND "${content}" "\n" newline)
  if(newline EQUAL -1)
    set(line "${content}")
    set(content "")
    set(ending "")
  else()
    string(SUBSTRING "${content}" 0 ${newline} line)
    math(EXPR rest_start "${newline} + 1")
    string(SUBSTRING "${content}" ${rest_start} -1 content)
    set(ending "\n")
  endif()
  string(LENGTH "${content}" remaining)
  math(EXPR number "${number} + 1")

  # brisko reads the file as text, so a carriage return never reaches a field.
  string(REPLACE "\r" "" text "${line}")
  math(EXPR row "${number} - 1")
  list(GET programs ${row} program)

  # brisko looks a bare name up on PATH and then beside itself; a name with a
  # slash it takes as written, relative to the archive directory, which the
  # build cannot judge.
  # A comment or a blank line (no program) is kept as it is.
  string(FIND "${program}" "/" slash)
  set(found TRUE)
  if(program STREQUAL "")
  elseif(slash EQUAL -1)
    find_program(brisko_ini_program_${number} NAMES "${program}" PATHS ENV PATH ${BESIDE}
      NO_DEFAULT_PATH NO_CACHE)
    if(NOT brisko_ini_program_${number})
      set(found FALSE)
    endif()
  elseif(IS_ABSOLUTE "${program}" AND NOT EXISTS "${program}")
    set(found FALSE)
  endif()

  if(found)
    string(APPEND kept "${line}${ending}")
  else()
    message(STATUS "brisko.ini: left out line ${number} \"${text}\": ${program} is not installed")
    list(APPEND left_out "${program}")
  endif()
endwhile()

if(left_out)
  list(REMOVE_DUPLICATES left_out)
  string(REPLACE ";" ", " left_out "${left_out}")
  message(STATUS "brisko.ini: install ${left_out} (scripts/install-deps has the Debian packages) and build again to take those lines in")
endif()

# Rewritten only when it changes, so its time stamp tells when it last did.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL kept)
  file(WRITE "${OUTPUT}" "${kept}")
endif()
