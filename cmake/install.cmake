# Installation: cmake --install build --prefix P
#
# brisko looks for brisko.ini in the directory of its own executable, and its
# usage text sends the user to brisko.txt, so both go into P/bin beside the
# program. brisko.ini is the one the build wrote, with the lines whose
# archiver this machine has; the man page goes where man finds it.
include(GNUInstallDirs)

install(TARGETS brisko RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_BINARY_DIR}/brisko.ini
  ${CMAKE_SOURCE_DIR}/doc/brisko.txt
  DESTINATION ${CMAKE_INSTALL_BINDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${CMAKE_SOURCE_DIR}/doc/brisko.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# brisko-diz, the member reader that brisko.ini rows may name, beside brisko.
install(TARGETS brisko-diz RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/doc/brisko-diz.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
