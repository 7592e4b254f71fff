# vistelo_module(NAME [DIR dir] [DEPS targets...] [PKG pkg-config-targets...])
# A static library from the .cpp files of the module folder (recursive, gtk/ and
# headless/ sub-folders excluded unless the module asks for them).
function(vistelo_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(M_SOURCES)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
    foreach(pattern IN LISTS M_EXCLUDE)
      list(FILTER srcs EXCLUDE REGEX "${pattern}")
    endforeach()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# vistelo_test(NAME SOURCES files... DEPS targets...)
# One GoogleTest program; every case runs with a temporary HOME, XDG folders and cache root.
function(vistelo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} vistelo_test_support GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VISTELO_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Libraries that make up the desktop program; src/CMakeLists.txt links them all into `vistelo`.
function(vistelo_core_module name)
  vistelo_module(${name} ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VISTELO_CORE_MODULES ${name})
endfunction()

# vistelo_embed_text(TARGET FILE NAMESPACE SYMBOL HEADER)
# Compiles a data file the page reads too (a table under ui/src/) into TARGET as
# `const std::string_view NAMESPACE::SYMBOL`, declared in HEADER; editing the file re-runs CMake.
function(vistelo_embed_text target file ns symbol header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} VISTELO_EMBED_TEXT)
  get_filename_component(base ${file} NAME_WE)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${base}_data.cpp)
  file(CONFIGURE OUTPUT ${generated} CONTENT [=[
#include "${header}"
namespace ${ns} {
const std::string_view ${symbol} = R"embedded(${VISTELO_EMBED_TEXT})embedded";
}
]=])
  target_sources(${target} PRIVATE ${generated})
endfunction()
