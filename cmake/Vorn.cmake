# Build helpers shared by every module of the tree.

# Importable package tree: build/python/<package>/<module>.so
set(VORN_PYTHON_DIR ${CMAKE_BINARY_DIR}/python)
set(VORN_HOST_PYTHON_DIR ${CMAKE_SOURCE_DIR}/host/python)
file(MAKE_DIRECTORY ${VORN_PYTHON_DIR})

set(VORN_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Wno-cast-function-type)

function(vorn_apply_common target)
  target_compile_options(${target} PRIVATE ${VORN_WARNINGS})
  if(VORN_ASAN)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# Adds every immediate subdirectory of DIR (default: the current one) that
# has a CMakeLists.txt, in name order. A module folder is picked up by being
# there: nobody edits a central list.
function(vorn_add_subdirectories)
  if(ARGC GREATER 0)
    set(base ${CMAKE_CURRENT_SOURCE_DIR}/${ARGV0})
  else()
    set(base ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT IS_DIRECTORY ${base})
    return()
  endif()
  if(EXISTS ${base}/CMakeLists.txt AND NOT base STREQUAL CMAKE_CURRENT_SOURCE_DIR)
    add_subdirectory(${base})
    return()
  endif()
  file(GLOB children CONFIGURE_DEPENDS LIST_DIRECTORIES true ${base}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vorn_add_python_module(NAME zorezive.textkit SOURCES a.cpp b.cpp [LIBS ...])
# Builds an extension module importable under its dotted name from
# ${VORN_PYTHON_DIR}. The CMake target is the dotted name with '.' -> '_'.
function(vorn_add_python_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "." "_" target ${M_NAME})
  string(REPLACE "." ";" parts ${M_NAME})
  list(POP_BACK parts leaf)
  list(JOIN parts "/" package_dir)
  Python3_add_library(${target} MODULE WITH_SOABI ${M_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${leaf}
    LIBRARY_OUTPUT_DIRECTORY ${VORN_PYTHON_DIR}/${package_dir})
  target_link_libraries(${target} PRIVATE vorn_common ${M_LIBS})
  vorn_apply_common(${target})
  set(VORN_LAST_TARGET ${target} PARENT_SCOPE)
endfunction()

# vorn_add_pytest(NAME name DIR tests-dir [PROCESSORS n] [ARGS pytest-arg...])
# Runs pytest on DIR with the built tree and the stand-ins importable.
# PROCESSORS is how many of ctest's slots the suite takes (its workers, -n,
# when not given).
# Another interpreter than Debian's borrows Debian's pytest.
set(VORN_TEST_PATH ${VORN_PYTHON_DIR}:${VORN_HOST_PYTHON_DIR})
if(NOT Python3_EXECUTABLE STREQUAL "/usr/bin/python3")
  string(APPEND VORN_TEST_PATH ":/usr/lib/python3/dist-packages")
endif()

function(vorn_add_pytest)
  cmake_parse_arguments(T "" "NAME;DIR;PROCESSORS" "ARGS" ${ARGN})
  add_test(NAME ${T_NAME}
    COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider ${T_ARGS} ${T_DIR}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT
    "PYTHONPATH=${VORN_TEST_PATH};VORN_BUILD_DIR=${CMAKE_BINARY_DIR};VORN_SOURCE_DIR=${CMAKE_SOURCE_DIR};PYTHONDONTWRITEBYTECODE=1")
  # A suite that keeps N processors busy (N workers, -n N) takes N of ctest's
  # slots, so that the suites run beside it do not crowd it out of them.
  list(FIND T_ARGS "-n" workers_at)
  if(NOT T_PROCESSORS AND NOT workers_at EQUAL -1)
    math(EXPR workers_at "${workers_at} + 1")
    list(GET T_ARGS ${workers_at} T_PROCESSORS)
  endif()
  if(T_PROCESSORS)
    set_tests_properties(${T_NAME} PROPERTIES PROCESSORS ${T_PROCESSORS})
  endif()
endfunction()

# vorn_add_gtest(NAME name SOURCES ... [LIBS ...])
function(vorn_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest not found: ${T_NAME} is not built")
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main ${T_LIBS})
  vorn_apply_common(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
endfunction()
