# Installation: cmake --install build --prefix P [--strip]
#
#   P/bin                    the programs, and brisko.ini beside brisko, where
#                            it looks for it
#   P/share/man/man1         their man pages
#   P/share/doc/brisko       the manual, brisko.txt as the build made it from
#                            doc/brisko.1 (brisko needs nothing there)
#   P/lib/systemd/system     the systemd units, naming P/bin
#
# brisko.ini is the one the build wrote, with the lines whose archiver this
# machine has. An installed brisko.ini that differs from it is the
# administrator's and stays; the new default goes beside it as brisko.ini.new.
include(GNUInstallDirs)

set(BRISKO_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd units go, below the installation prefix")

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
