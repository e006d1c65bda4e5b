# The checks of brisko.exe under Wine that need this system's programs
# besides (wine_checks.sh says which): tests of the Windows build, run when
# it is tested under Wine on a Unix host.
if(NOT (CMAKE_HOST_UNIX AND BRISKO_WINE))
  return()
endif()

set(BRISKO_TEST_7ZZ "" CACHE FILEPATH "7zz.exe for the Windows runs over real archives")
set(BRISKO_TEST_LINUX_BRISKO "" CACHE FILEPATH
  "The Linux build's brisko, which the Windows runs over real archives are compared with")

set(brisko_wine_checks hang)
if(BRISKO_TEST_UNZIP AND BRISKO_TEST_7ZZ)
  list(APPEND brisko_wine_checks long-names non-ansi-names)
  if(BRISKO_TEST_LINUX_BRISKO)
    list(APPEND brisko_wine_checks real-archives)
  endif()
endif()

if(TARGET brisko-diz)
  list(APPEND brisko_wine_checks diz-rows)
  set(brisko_wine_diz "DIZ_EXE=$<TARGET_FILE:brisko-diz>")
else()
  set(brisko_wine_diz "DIZ_EXE=")
endif()

foreach(check IN LISTS brisko_wine_checks)
  add_test(NAME WineChecks.${check}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/wine_checks.sh ${check})
  set_tests_properties(WineChecks.${check} PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "WINE_CHECKS_DIR=${CMAKE_CURRENT_BINARY_DIR}/wine-checks/${check};BRISKO_EXE=$<TARGET_FILE:brisko>;ARGS_ECHO_EXE=$<TARGET_FILE:args_echo>;UNZIP_EXE=${BRISKO_TEST_UNZIP};SEVEN_ZIP_EXE=${BRISKO_TEST_7ZZ};LINUX_BRISKO=${BRISKO_TEST_LINUX_BRISKO};${brisko_wine_diz};MAKE_RAR_EXE=$<TARGET_FILE:make_rar>;MAKE_ZIP_EXE=$<TARGET_FILE:make_zip>")
endforeach()
