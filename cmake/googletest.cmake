# GoogleTest for the tests. A native build takes the system's (libgtest-dev);
# a cross-build for Windows builds it from Debian's source package
# (googletest, in /usr/src/googletest) with the build's own compiler, once,
# in the build tree. Either way the tests link GTest::gtest and
# GTest::gtest_main.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(BRISKO_GOOGLETEST_SOURCE /usr/src/googletest/googletest CACHE PATH
  "GoogleTest's source tree, built for a cross-build's tests")
if(NOT EXISTS ${BRISKO_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source in ${BRISKO_GOOGLETEST_SOURCE}: install googletest")
endif()
# A part of the build, not of what it installs; the MinGW runtime linked in
# statically, as brisko.exe has it.
set(INSTALL_GTEST OFF)
set(gtest_force_shared_crt OFF)
add_subdirectory(${BRISKO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
# GoogleTest is built with its own warning flags, not with brisko's -Werror.
set_target_properties(gtest gtest_main PROPERTIES COMPILE_OPTIONS "")
# GoogleTest's own CMake names them GTest::gtest and GTest::gtest_main too.
if(NOT TARGET GTest::gtest)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()
