# Installation: cmake --install build --prefix P [--strip]
#
#   P/bin                    the programs, and brisko.ini beside brisko, where
#                            it looks for it, with brisko.ini.default, the
#                            default that this installation put there
#   P/share/man/man1         their man pages
#   P/share/doc/brisko       the manual, brisko.txt as the build made it from
#                            doc/brisko.1 (brisko needs nothing there)
#   P/lib/systemd/system     the systemd units, naming P/bin
#
# brisko.ini is the one the build wrote, with the lines whose archiver this
# machine has. An installed brisko.ini that is the default of the previous
# installation is replaced; one that differs from it was edited by the
# administrator and stays, and the new default goes beside it as
# brisko.ini.new (install_ini.cmake).
#
# cmake --build build --target uninstall removes what the last installation
# wrote, as install_manifest.txt lists it, but an edited brisko.ini
# (uninstall.cmake).
include(GNUInstallDirs)

set(BRISKO_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units go: an absolute path as it is, a relative one below the installation prefix")

# The programs and their man pages; a new program adds itself to both lists.
set(brisko_installed_programs brisko)
set(brisko_installed_man_pages ${CMAKE_SOURCE_DIR}/doc/brisko.1)
if(TARGET brisko-tree)
  list(APPEND brisko_installed_programs brisko-tree)
  list(APPEND brisko_installed_man_pages ${CMAKE_SOURCE_DIR}/doc/brisko-tree.1)
endif()
# brisko-diz, the member reader that brisko.ini rows may name.
if(TARGET brisko-diz)
  list(APPEND brisko_installed_programs brisko-diz)
  list(APPEND brisko_installed_man_pages ${CMAKE_SOURCE_DIR}/doc/brisko-diz.1)
endif()

# Everything that the installation takes from the build tree, built by one
# target, so that a build of only some of it (scripts/demo builds this one)
# can still be installed whole.
add_custom_target(programs)
add_dependencies(programs ${brisko_installed_programs} brisko_txt)
if(TARGET brisko_ini)
  add_dependencies(programs brisko_ini)
endif()

# Before anything is copied: a build tree that lacks one of the files stops
# the installation at once, rather than leave half of it in the prefix.
set(brisko_built_files "${CMAKE_BINARY_DIR}/brisko.ini" "${CMAKE_BINARY_DIR}/brisko.txt")
foreach(program IN LISTS brisko_installed_programs)
  list(APPEND brisko_built_files "$<TARGET_FILE:${program}>")
endforeach()
install(CODE "
  set(brisko_built [[${brisko_built_files}]])
  set(brisko_missing \"\")
  foreach(built IN LISTS brisko_built)
    if(NOT EXISTS \"\${built}\")
      list(APPEND brisko_missing \"\${built}\")
    endif()
  endforeach()
  if(brisko_missing)
    string(REPLACE \";\" \", \" brisko_missing \"\${brisko_missing}\")
    message(NOTICE \"Not built: \${brisko_missing}; nothing was installed. \"
      \"Build them first: cmake --build ${CMAKE_BINARY_DIR} --target programs\")
    message(FATAL_ERROR \"The build tree lacks what the installation takes\")
  endif()
")

install(TARGETS ${brisko_installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${brisko_installed_man_pages}
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_BINARY_DIR}/brisko.txt
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# What the install-time scripts need to know of this build.
install(CODE "
  set(brisko_new_ini [[${CMAKE_BINARY_DIR}/brisko.ini]])
  set(brisko_systemd_sources [[${CMAKE_SOURCE_DIR}/config/systemd]])
  set(brisko_bindir [[${CMAKE_INSTALL_BINDIR}]])
  set(brisko_unit_dir [[${BRISKO_SYSTEMD_UNIT_DIR}]])
  set(brisko_units_made [[${CMAKE_BINARY_DIR}/systemd-units]])
")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_ini.cmake)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_units.cmake)

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  COMMENT "Removing what the last cmake --install from this build tree wrote"
  VERBATIM)
