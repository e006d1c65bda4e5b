# The floors of the program, one static library each, every one seeing only
# the floors below it:
#
#   platform   the operating system and nothing else
#   text       bytes as text: text streams, ASCII folding
#   state      RunState and its types, the console output every phase uses
#   catalogue, descriptions, series, extract
#              the phases, which meet only through the state
#   run        command line, run sequence, shutdown: the only floor that
#              includes the phases
#
# Sources include headers by floor ("state/run_state.h"). A floor's include
# path is a directory of the build tree that holds one link, named for the
# floor, to its source folder; a target sees the links of the floors it is
# linked to and no others, so an include that points up does not build.

set(brisko_floor_views ${CMAKE_BINARY_DIR}/floors)

# brisko_floor(NAME SOURCES... [BELOW floor...] [BELOW_PRIVATE floor...])
# BELOW lists the floors that this floor's own headers include; they are
# passed on to whoever links this floor. BELOW_PRIVATE are seen by its
# sources alone.
function(brisko_floor name)
  cmake_parse_arguments(FLOOR "" "" "SOURCES;BELOW;BELOW_PRIVATE" ${ARGN})
  set(view ${brisko_floor_views}/${name})
  file(MAKE_DIRECTORY ${view})
  if(NOT EXISTS ${view}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${view}/${name} SYMBOLIC)
  endif()
  add_library(brisko_${name} STATIC ${FLOOR_SOURCES})
  target_include_directories(brisko_${name} PUBLIC ${view})
  foreach(below IN LISTS FLOOR_BELOW)
    target_link_libraries(brisko_${name} PUBLIC brisko_${below})
  endforeach()
  foreach(below IN LISTS FLOOR_BELOW_PRIVATE)
    target_link_libraries(brisko_${name} PRIVATE brisko_${below})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY brisko_floor_targets brisko_${name})
endfunction()

# The platform floor by concern: each header of src/platform has a -posix.cpp
# and a -win32.cpp beside it, and platform.cpp holds what both share.
set(brisko_platform_concerns time files directories programs signals command_names)
if(WIN32)
  set(brisko_platform_side win32)
else()
  set(brisko_platform_side posix)
endif()
set(brisko_platform_source src/platform/platform.cpp)
foreach(concern IN LISTS brisko_platform_concerns)
  list(APPEND brisko_platform_source src/platform/${concern}-${brisko_platform_side}.cpp)
endforeach()
# The start of a program on Linux, the box the archivers run in, and the
# reader lanes, which other systems do not have.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND brisko_platform_source src/platform/box-linux.cpp src/platform/reader_lane-linux.cpp)
else()
  list(APPEND brisko_platform_source src/platform/reader_lane-none.cpp)
endif()
# What the member reader brisko-diz needs of the system beyond platform.h.
list(APPEND brisko_platform_source src/platform/member_file-${brisko_platform_side}.cpp)

file(GLOB brisko_text_sources CONFIGURE_DEPENDS src/text/*.cpp)
file(GLOB brisko_state_sources CONFIGURE_DEPENDS src/state/*.cpp)
file(GLOB brisko_run_sources CONFIGURE_DEPENDS src/run/*.cpp)

brisko_floor(platform SOURCES ${brisko_platform_source})
brisko_floor(text SOURCES ${brisko_text_sources} BELOW platform)
brisko_floor(state SOURCES ${brisko_state_sources} BELOW platform)
set(brisko_phases catalogue descriptions series extract)
foreach(phase IN LISTS brisko_phases)
  file(GLOB phase_sources CONFIGURE_DEPENDS src/${phase}/*.cpp)
  brisko_floor(${phase} SOURCES ${phase_sources} BELOW state text)
endforeach()
brisko_floor(run SOURCES ${brisko_run_sources} BELOW state BELOW_PRIVATE ${brisko_phases})

# brisko-tree, the companion that runs brisko over trees of directories,
# stands on the platform and on text (which shows names safely on a
# terminal); it is built beside brisko, which it runs.
file(GLOB brisko_tree_sources CONFIGURE_DEPENDS src/tree/*.cpp)
list(REMOVE_ITEM brisko_tree_sources ${CMAKE_SOURCE_DIR}/src/tree/tree_main.cpp)
brisko_floor(tree SOURCES ${brisko_tree_sources} BELOW platform text)
add_executable(brisko-tree src/tree/tree_main.cpp)
target_link_libraries(brisko-tree PRIVATE brisko_tree)
set_target_properties(brisko-tree PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Everything at once, for the tests and the fuzzers, which look at every floor.
add_library(brisko_core INTERFACE)
foreach(floor platform text state ${brisko_phases} run tree)
  if(TARGET brisko_${floor})
    target_link_libraries(brisko_core INTERFACE brisko_${floor})
  endif()
endforeach()
