# Removes what an installation wrote, as its manifest lists it:
#   cmake -DMANIFEST=build/install_manifest.txt -P uninstall.cmake
# (cmake --build build --target uninstall runs it for the last installation
# from that build tree, into whatever prefix and DESTDIR it had).
#
# Nothing else goes: a file the manifest does not name stays, and so does
# brisko.ini where it is no longer the default that brisko.ini.default says
# was installed, which is the administrator's table now; the installation's
# own directories (those named for brisko) go when they are left empty.
cmake_minimum_required(VERSION 3.20)

if(NOT MANIFEST)
  message(FATAL_ERROR "uninstall.cmake needs -DMANIFEST=<install_manifest.txt>")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "No ${MANIFEST}: nothing was installed from this build tree")
endif()

file(STRINGS "${MANIFEST}" brisko_installed)

# brisko.ini is held against its record before anything goes, whatever the
# order of the manifest.
set(brisko_kept "")
foreach(file IN LISTS brisko_installed)
  get_filename_component(name "${file}" NAME)
  if(NOT name STREQUAL "brisko.ini" OR NOT EXISTS "${file}")
    continue()
  endif()
  get_filename_component(directory "${file}" DIRECTORY)
  set(record "${directory}/brisko.ini.default")
  set(unedited FALSE)
  if(EXISTS "${record}")
    file(SHA256 "${file}" installed_hash)
    file(SHA256 "${record}" record_hash)
    if(installed_hash STREQUAL record_hash)
      set(unedited TRUE)
    endif()
  endif()
  if(NOT unedited)
    list(APPEND brisko_kept "${file}")
    message(STATUS "Kept: ${file}, edited since it was installed")
  endif()
endforeach()

set(brisko_directories "")
foreach(file IN LISTS brisko_installed)
  if(file IN_LIST brisko_kept OR (NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}"))
    continue()
  endif()
  message(STATUS "Removing: ${file}")
  file(REMOVE "${file}")
  get_filename_component(directory "${file}" DIRECTORY)
  if(directory MATCHES "/brisko[^/]*$")
    list(APPEND brisko_directories "${directory}")
  endif()
endforeach()

list(REMOVE_DUPLICATES brisko_directories)
foreach(directory IN LISTS brisko_directories)
  file(GLOB left LIST_DIRECTORIES true "${directory}/*")
  if(NOT left)
    message(STATUS "Removing: ${directory}")
    file(REMOVE_RECURSE "${directory}")
  endif()
endforeach()
