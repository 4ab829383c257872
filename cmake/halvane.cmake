# Helpers shared by every CMakeLists.txt of the project.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# Adds every direct subfolder of DIR that has a CMakeLists.txt, in name order, so that a new
# module or tool needs no edit outside its own folder.
function(halvane_add_subdirectories dir)
  file(GLOB children CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*/CMakeLists.txt")
  list(SORT children)
  foreach(child IN LISTS children)
    get_filename_component(child_dir "${child}" DIRECTORY)
    add_subdirectory("${child_dir}")
  endforeach()
endfunction()

# halvane_test(NAME <name> LABEL <unit|integration|e2e> SOURCES <files...> LIBS <targets...>
#              [TIMEOUT <seconds>] [RESOURCE_LOCK <name>])
# A GoogleTest executable whose cases CTest runs one by one under the given label. Cases that
# share a RESOURCE_LOCK (for example "display": a window and its web view) never run at once.
function(halvane_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(extra_properties)
  if(T_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ${extra_properties}
    DISCOVERY_TIMEOUT 60)
endfunction()

# Everything the benchmarks run: every halvane_benchmark program and the programs that the
# benchmark scripts start (added with halvane_benchmark_needs). scripts/test builds only this
# target of the release preset (the "benchmarks" build preset), not the tests a second time.
add_custom_target(halvane_benchmarks)

# halvane_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark executable, never run by CTest. Each is listed in <build>/benchmarks.txt
# (see halvane_write_benchmark_list), which scripts/bench-quick runs. Built with everything,
# except in a sanitizer build: benchmarks are timed and checked from the release build, so
# compiling them under the sanitizers too would be work for nothing (build the target
# halvane_benchmarks there to have them anyway).
function(halvane_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(HALVANE_SANITIZE)
    add_executable(${B_NAME} EXCLUDE_FROM_ALL ${B_SOURCES})
  else()
    add_executable(${B_NAME} ${B_SOURCES})
  endif()
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  add_dependencies(halvane_benchmarks ${B_NAME})
  set_property(GLOBAL APPEND PROPERTY HALVANE_BENCHMARKS "$<TARGET_FILE:${B_NAME}>")
endfunction()

# halvane_benchmark_needs(<targets...>): programs that a benchmark script starts (the program,
# the simulator, a soak driver), built with the halvane_benchmarks target.
function(halvane_benchmark_needs)
  add_dependencies(halvane_benchmarks ${ARGN})
endfunction()

# Writes the path of every halvane_benchmark program, one a line, to <build>/benchmarks.txt.
# Called once, after every folder has been added.
function(halvane_write_benchmark_list)
  get_property(benchmarks GLOBAL PROPERTY HALVANE_BENCHMARKS)
  list(JOIN benchmarks "\n" lines)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/benchmarks.txt" CONTENT "${lines}\n")
endfunction()

# halvane_library(NAME <target> SOURCES <files...> [LIBS <targets...>])
# A static library of the project. Headers are included by folder, as "json/reader.hpp" for
# desktop/lib or "box_status/box_status.hpp" for desktop/src.
function(halvane_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_include_directories(${L_NAME} PUBLIC
    "${PROJECT_SOURCE_DIR}/desktop/lib" "${PROJECT_SOURCE_DIR}/desktop/src")
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
endfunction()
