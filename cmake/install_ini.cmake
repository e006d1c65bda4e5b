# Run by cmake --install: puts brisko.ini beside the installed brisko, and
# beside it brisko.ini.default, the default that this installation put
# there: the record by which the next one tells an edited table from an
# unedited one. The default depends on the archivers the build found, so it
# changes from one build to the next.
#
#   no brisko.ini installed           the new default goes in
#   the new default already           it stays
#   the previous installation's       replaced by the new default: nobody
#     default (brisko.ini.default)      edited it
#   anything else                     the administrator's: it stays, and the
#                                       new default goes beside it as
#                                       brisko.ini.new
#
# An installation from before the record (no brisko.ini.default) counts as
# edited where its brisko.ini differs from the new default.
# file(INSTALL) puts DESTDIR in front of its destination itself.
set(brisko_ini_dir "${CMAKE_INSTALL_PREFIX}/${brisko_bindir}")
set(brisko_ini_found "$ENV{DESTDIR}${brisko_ini_dir}/brisko.ini")
set(brisko_ini_record "$ENV{DESTDIR}${brisko_ini_dir}/brisko.ini.default")
set(brisko_ini_beside "$ENV{DESTDIR}${brisko_ini_dir}/brisko.ini.new")
set(brisko_ini_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

function(brisko_same_file first second result)
  set(same FALSE)
  if(EXISTS "${first}" AND EXISTS "${second}")
    file(SHA256 "${first}" first_hash)
    file(SHA256 "${second}" second_hash)
    if(first_hash STREQUAL second_hash)
      set(same TRUE)
    endif()
  endif()
  set(${result} ${same} PARENT_SCOPE)
endfunction()

set(brisko_ini_kept FALSE)
if(EXISTS "${brisko_ini_found}")
  brisko_same_file("${brisko_ini_found}" "${brisko_new_ini}" brisko_ini_is_new)
  brisko_same_file("${brisko_ini_found}" "${brisko_ini_record}" brisko_ini_is_previous)
  if(brisko_ini_is_previous AND NOT brisko_ini_is_new)
    message(STATUS "Replacing: ${brisko_ini_found}, the previous default, unedited, by the new one")
  elseif(NOT brisko_ini_is_new)
    set(brisko_ini_kept TRUE)
  endif()
endif()

file(INSTALL "${brisko_new_ini}" DESTINATION "${brisko_ini_dir}" RENAME brisko.ini.default
  ${brisko_ini_permissions})
if(brisko_ini_kept)
  file(INSTALL "${brisko_new_ini}" DESTINATION "${brisko_ini_dir}" RENAME brisko.ini.new
    ${brisko_ini_permissions})
  message(STATUS "Kept: ${brisko_ini_found}, which differs from the new default; "
    "the new default is beside it as brisko.ini.new")
  return()
endif()
file(INSTALL "${brisko_new_ini}" DESTINATION "${brisko_ini_dir}" ${brisko_ini_permissions})
# A brisko.ini.new of an earlier installation is the default of its day,
# which nothing needs now that brisko.ini is the default.
if(EXISTS "${brisko_ini_beside}")
  file(REMOVE "${brisko_ini_beside}")
  message(STATUS "Removed: ${brisko_ini_beside}, an earlier default")
endif()
