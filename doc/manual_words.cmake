# Checks that each system's manual holds none of the other system's words:
#   cmake -DGROFF=groff -DSOURCE=brisko.1 -DOUTPUT_DIR=dir [-DBUILT=brisko.txt]
#         [-DBUILT_SYSTEM=windows] -P manual_words.cmake
#
# Both manuals are made from the page into OUTPUT_DIR by manual_text.cmake.
# The Windows one must not send its reader to cron, systemd, /proc or a POSIX
# path, and the Linux one must not speak of Task Scheduler. BUILT, when
# given, is the manual that the build made beside the program, for
# BUILT_SYSTEM: it must be that system's manual.
cmake_minimum_required(VERSION 3.20)

if(NOT GROFF OR NOT SOURCE OR NOT OUTPUT_DIR)
  message(FATAL_ERROR "manual_words.cmake needs -DGROFF=<groff> -DSOURCE=<page.1> -DOUTPUT_DIR=<dir>")
endif()

set(linux_words cron systemd /proc/self/exe Landlock seccomp /usr/ /etc/ /dev/null xargs iconv
  SIGHUP \"../\" \"../NAME)
set(windows_words schtasks "Task Scheduler" findstr PowerShell GetModuleFileName
  brisko-tree.exe)

set(faults "")
foreach(system linux windows)
  set(manual "${OUTPUT_DIR}/brisko-${system}.txt")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DGROFF=${GROFF} -DSOURCE=${SOURCE}
      -DOUTPUT=${manual} -DSYSTEM=${system} -P ${CMAKE_CURRENT_LIST_DIR}/manual_text.cmake
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make the ${system} manual from ${SOURCE}")
  endif()
  file(READ "${manual}" text)
  if(system STREQUAL "linux")
    set(foreign ${windows_words})
  else()
    set(foreign ${linux_words})
  endif()
  foreach(word IN LISTS foreign)
    string(FIND "${text}" "${word}" at)
    if(NOT at EQUAL -1)
      list(APPEND faults "the ${system} manual holds \"${word}\"")
    endif()
  endforeach()
endforeach()

if(BUILT)
  set(system linux)
  if(BUILT_SYSTEM STREQUAL "windows")
    set(system windows)
  endif()
  file(READ "${BUILT}" built_text)
  file(READ "${OUTPUT_DIR}/brisko-${system}.txt" expected_text)
  if(NOT built_text STREQUAL expected_text)
    list(APPEND faults "${BUILT} is not the ${system} manual")
  endif()
endif()

if(faults)
  string(REPLACE ";" "\n  " faults "${faults}")
  message(FATAL_ERROR "Manuals:\n  ${faults}")
endif()
message(STATUS "Both manuals hold only their own system's words")
