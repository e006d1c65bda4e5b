# Puts the default archiver table beside the built program.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/brisko.ini
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/config/brisko.ini ${CMAKE_BINARY_DIR}/brisko.ini
  DEPENDS ${CMAKE_SOURCE_DIR}/config/brisko.ini
  COMMENT "Writing brisko.ini beside brisko")
add_custom_target(brisko_ini ALL DEPENDS ${CMAKE_BINARY_DIR}/brisko.ini)
