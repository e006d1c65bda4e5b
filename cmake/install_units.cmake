# Run by cmake --install: writes the systemd units with the path of the
# installed programs (the prefix of this installation, without DESTDIR) and
# the sandbox of config/systemd/hardening.conf, into brisko_unit_dir: an
# absolute path as it is (/etc/systemd/system), a relative one below the
# prefix (lib/systemd/system).
set(BRISKO_BINDIR "${CMAKE_INSTALL_PREFIX}/${brisko_bindir}")
file(READ "${brisko_systemd_sources}/hardening.conf" BRISKO_HARDENING)
string(STRIP "${BRISKO_HARDENING}" BRISKO_HARDENING)

# One directory per destination, so that installations side by side (the
# tests make several at once) never write each other's units.
string(SHA1 brisko_destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
string(APPEND brisko_units_made "/${brisko_destination}")
file(MAKE_DIRECTORY "${brisko_units_made}")
foreach(unit brisko@.service brisko.service)
  configure_file("${brisko_systemd_sources}/${unit}.in" "${brisko_units_made}/${unit}" @ONLY)
endforeach()
configure_file("${brisko_systemd_sources}/brisko.timer" "${brisko_units_made}/brisko.timer" COPYONLY)

set(brisko_unit_destination "${brisko_unit_dir}")
if(NOT IS_ABSOLUTE "${brisko_unit_destination}")
  set(brisko_unit_destination "${CMAKE_INSTALL_PREFIX}/${brisko_unit_dir}")
endif()
file(INSTALL
  "${brisko_units_made}/brisko@.service"
  "${brisko_units_made}/brisko.service"
  "${brisko_units_made}/brisko.timer"
  DESTINATION "${brisko_unit_destination}"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
