# Helpers shared by every folder's CMakeLists.txt.

# orvanta_library(<name> [DEPS targets...]): a static library orvanta_<name> from every .cpp of the
# calling folder (and its subfolders), with src/ on the include path.
function(orvanta_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(NOT sources)
    # A folder whose sources have not landed yet still gives a linkable library.
    set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/orvanta_${name}_empty.cpp)
    file(WRITE ${placeholder} "// no sources yet\n")
    set(sources ${placeholder})
  endif()
  add_library(orvanta_${name} STATIC ${sources})
  target_include_directories(orvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orvanta_${name} PUBLIC ${ARG_DEPS})
endfunction()

# orvanta_test(<name> LABEL unit|gui|audio|e2e SOURCES ... [LIBS ...] [TIMEOUT s] [ENV k=v...]):
# one GoogleTest executable registered as one CTest test with its label.
function(orvanta_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:orvanta_crash_trace>)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} orvanta_test_support GTest::gmock GTest::gtest_main)
  # Exported symbols give the crash trace function names.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
  add_test(NAME ${name} COMMAND ${name})
  # tests_<label> builds the programs of one label (tests/CMakeLists.txt).
  set_property(GLOBAL APPEND PROPERTY ORVANTA_TEST_TARGETS_${ARG_LABEL} ${name})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
                       WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} ENVIRONMENT "${ARG_ENV}")
  if(ARG_LABEL STREQUAL "gui")
    # GUI tests share one display, its focus, pointer and stacking order: run them one at a time.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x11_input)
  endif()
endfunction()

# orvanta_bench(<name> SOURCES ... [LIBS ...]): a benchmark program under bench/ (built, not run by tests).
function(orvanta_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  # A benchmark of a library that has not landed is skipped.
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^orvanta_" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
