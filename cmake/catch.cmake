# Catch2 (v2, Debian's catch2 package) and a helper that builds one test
# executable per file and registers it with CTest.
find_package(Catch2 REQUIRED)

if(NOT TARGET quarn_catch_main)
  add_library(quarn_catch_main STATIC ${PROJECT_SOURCE_DIR}/cmake/catch_main.cpp)
  target_link_libraries(quarn_catch_main PUBLIC Catch2::Catch2)
endif()

# quarn_add_test(NAME SOURCES... [LIBRARIES libs...] [ARGUMENTS args...])
# ARGUMENTS are given to the test executable when CTest runs it (a filter of test cases by name or tag, say).
# Catch's header is most of what compiling a test costs, so the tests share one precompiled
# copy of it: the first test made precompiles it and the others reuse that copy, which they
# may since every test is an executable compiled with the same flags (the compiler refuses a
# copy made with other flags, and the warnings make that an error).
function(quarn_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES;ARGUMENTS")
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quarn_catch_main ${ARG_LIBRARIES} $<BUILD_INTERFACE:quarn_warnings>)
  get_property(owner GLOBAL PROPERTY QUARN_CATCH_HEADER_OWNER)
  if(owner)
    target_precompile_headers(${name} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${name} PRIVATE <catch2/catch.hpp>)
    set_property(GLOBAL PROPERTY QUARN_CATCH_HEADER_OWNER ${name})
  endif()
  add_test(NAME ${name} COMMAND ${name} ${ARG_ARGUMENTS})
endfunction()
