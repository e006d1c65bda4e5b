# What lies beside the built program: brisko.ini and the manual brisko.txt.
#
# brisko stops every run when a program named in brisko.ini cannot be found,
# so the build does not copy config/brisko.ini as it is: it writes
# build/brisko.ini from the lines whose archiver is on PATH (or beside brisko,
# as brisko-diz is) and says which
# lines it left out. config/brisko.ini keeps them all.
#
# This file has two sides. Included from CMakeLists.txt it sets up the build
# steps; run as a script (cmake -DSOURCE=... -DOUTPUT=... -P brisko_ini.cmake)
# it does the filtering, every build, so an archiver installed since the last
# build is taken in by the next.

# The limits brisko itself holds a line of brisko.ini to.
set(BRISKO_INI_ROWS 16)
set(BRISKO_INI_PROGRAM_MAX 79)
set(BRISKO_INI_EXTENSION_MAX 4)
set(BRISKO_INI_SWITCH_MAX 9)
set(BRISKO_INI_SWITCHES 3)

if(NOT CMAKE_SCRIPT_MODE_FILE AND WIN32)
  # A Windows build cannot look at the PATH it will run under: its own
  # brisko.ini, with the archivers as Windows users install them, goes as is.
  configure_file(${CMAKE_SOURCE_DIR}/config/brisko-windows.ini ${CMAKE_BINARY_DIR}/brisko.ini COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/doc/brisko.txt ${CMAKE_BINARY_DIR}/brisko.txt COPYONLY)
  return()
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_custom_target(brisko_ini ALL
    COMMAND ${CMAKE_COMMAND}
      -DSOURCE=${CMAKE_SOURCE_DIR}/config/brisko.ini
      -DOUTPUT=${CMAKE_BINARY_DIR}/brisko.ini
      -DBESIDE=${CMAKE_BINARY_DIR}
      -P ${CMAKE_CURRENT_LIST_FILE}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/brisko.ini
    COMMENT "Writing brisko.ini beside brisko, with the archivers found on PATH or beside it"
    VERBATIM)
  # The archivers of brisko's own lie beside it once built.
  if(TARGET brisko-diz)
    add_dependencies(brisko_ini brisko-diz)
  endif()

  # The usage text sends the user to brisko.txt, which must lie beside brisko.
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/brisko.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/brisko.txt ${CMAKE_BINARY_DIR}/brisko.txt
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/brisko.txt
    COMMENT "Copying brisko.txt beside brisko")
  add_custom_target(brisko_txt ALL DEPENDS ${CMAKE_BINARY_DIR}/brisko.txt)
  return()
endif()

# ---------------------------------------------------------------------------
# Script side: filter SOURCE into OUTPUT.

if(NOT SOURCE OR NOT OUTPUT)
  message(FATAL_ERROR "brisko_ini.cmake needs -DSOURCE=<config/brisko.ini> -DOUTPUT=<build/brisko.ini>")
endif()

file(READ "${SOURCE}" content)
# Every line of brisko.ini is a row, so the lines are split by hand: file(STRINGS)
# would drop the empty ones, which brisko does not.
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
  if(text STREQUAL "")
    message(FATAL_ERROR "${SOURCE}: line ${number} is empty; brisko would stop every run with \"Cannot find\".")
  endif()
  if(number GREATER BRISKO_INI_ROWS)
    message(FATAL_ERROR "${SOURCE}: line ${number} is over brisko's limit of ${BRISKO_INI_ROWS} lines.")
  endif()

  # program extension [switch1 [switch2 [switch3]]], single blanks between.
  string(REPLACE ";" "\\;" escaped "${text}")
  string(REPLACE " " ";" fields "${escaped}")
  list(LENGTH fields field_count)
  list(GET fields 0 program)
  string(LENGTH "${program}" length)
  if(length GREATER BRISKO_INI_PROGRAM_MAX OR length EQUAL 0)
    message(FATAL_ERROR "${SOURCE}: line ${number}: the program name must have 1 to ${BRISKO_INI_PROGRAM_MAX} characters.")
  endif()
  if(field_count GREATER 1)
    list(GET fields 1 extension)
    string(LENGTH "${extension}" length)
    if(length GREATER BRISKO_INI_EXTENSION_MAX)
      message(FATAL_ERROR "${SOURCE}: line ${number}: the extension \"${extension}\" has more than ${BRISKO_INI_EXTENSION_MAX} characters.")
    endif()
  endif()
  math(EXPR switch_count "${field_count} - 2")
  if(switch_count GREATER BRISKO_INI_SWITCHES)
    message(FATAL_ERROR "${SOURCE}: line ${number}: more than ${BRISKO_INI_SWITCHES} switches; brisko would ignore the rest.")
  endif()
  if(switch_count GREATER 0)
    foreach(index RANGE 2 ${field_count})
      if(index LESS field_count)
        list(GET fields ${index} switch)
        string(LENGTH "${switch}" length)
        if(length GREATER BRISKO_INI_SWITCH_MAX)
          message(FATAL_ERROR "${SOURCE}: line ${number}: the switch \"${switch}\" has more than ${BRISKO_INI_SWITCH_MAX} characters.")
        endif()
      endif()
    endforeach()
  endif()

  # brisko looks a bare name up on PATH and then beside itself; a name with a
  # slash it takes as written, relative to the archive directory, which the
  # build cannot judge.
  string(FIND "${program}" "/" slash)
  set(found TRUE)
  if(slash EQUAL -1)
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
