# Makes the plain-text manual from a man page:
#   cmake -DGROFF=groff -DSOURCE=brisko.1 -DOUTPUT=brisko.txt [-DSYSTEM=windows]
#         -P manual_text.cmake
#
# The page is the manual of both systems; SYSTEM=windows sets the register
# windows to 1, which keeps its Windows parts and leaves out those of Linux
# (any other system: 0, the Linux parts).
#
# groff lays the page out as man does for a terminal 78 columns wide, with
# these differences for a file that is read in any editor: the text 4
# columns in and the subsection headings 2; UTF-8 whatever the locale; no
# escape sequences and no overstriking for bold and italics; no words broken
# at the line's end, lines filled but not stretched to the margin, and one
# blank after a full stop. Any warning of groff's (a character it cannot
# show, a macro it does not know) fails the build, so that nothing of the
# page is lost on the way.
cmake_minimum_required(VERSION 3.20)

if(NOT GROFF OR NOT SOURCE OR NOT OUTPUT)
  message(FATAL_ERROR "manual_text.cmake needs -DGROFF=<groff> -DSOURCE=<page.1> -DOUTPUT=<page.txt>")
endif()

# Read before the page: left-adjusted lines, and no extra space after a
# sentence.
set(preamble "${OUTPUT}.preamble")
file(WRITE "${preamble}" ".ad l\n.ss 12 0\n")

set(windows_parts 0)
if(SYSTEM STREQUAL "windows")
  set(windows_parts 1)
endif()

execute_process(
  COMMAND "${GROFF}" -t -man -K utf-8 -T utf8 -P -cbu -r IN=4n -r SN=2n -r HY=0
    -r windows=${windows_parts} -ww "${preamble}" "${SOURCE}"
  OUTPUT_FILE "${OUTPUT}.new"
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
file(REMOVE "${preamble}")
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  file(REMOVE "${OUTPUT}.new")
  message(FATAL_ERROR "groff could not make ${OUTPUT} from ${SOURCE} cleanly:\n${warnings}")
endif()
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
