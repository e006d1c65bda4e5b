# Run by cmake --install: puts brisko.ini beside the installed brisko unless
# one is there already that differs from the new default, in which case it
# stays and the new default goes beside it as brisko.ini.new.
# file(INSTALL) puts DESTDIR in front of its destination itself.
set(brisko_ini_dir "${CMAKE_INSTALL_PREFIX}/${brisko_bindir}")
set(brisko_ini_found "$ENV{DESTDIR}${brisko_ini_dir}/brisko.ini")
set(brisko_ini_permissions PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(EXISTS "${brisko_ini_found}")
  file(SHA256 "${brisko_ini_found}" brisko_installed_hash)
  file(SHA256 "${brisko_new_ini}" brisko_new_hash)
  if(NOT brisko_installed_hash STREQUAL brisko_new_hash)
    file(INSTALL "${brisko_new_ini}" DESTINATION "${brisko_ini_dir}" RENAME brisko.ini.new
      ${brisko_ini_permissions})
    message(STATUS "Kept: ${brisko_ini_found}, which differs from the new default; "
      "the new default is beside it as brisko.ini.new")
    return()
  endif()
endif()
file(INSTALL "${brisko_new_ini}" DESTINATION "${brisko_ini_dir}" ${brisko_ini_permissions})
