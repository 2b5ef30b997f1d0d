# Catch2 (v2, Debian's catch2 package) and a helper that builds one test
# executable per file and registers it with CTest.
find_package(Catch2 REQUIRED)

if(NOT TARGET quarn_catch_main)
  add_library(quarn_catch_main STATIC ${PROJECT_SOURCE_DIR}/cmake/catch_main.cpp)
  target_link_libraries(quarn_catch_main PUBLIC Catch2::Catch2)
endif()

# quarn_add_test(NAME SOURCES... [LIBRARIES libs...])
function(quarn_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quarn_catch_main ${ARG_LIBRARIES} $<BUILD_INTERFACE:quarn_warnings>)
  add_test(NAME ${name} COMMAND ${name})
endfunction()
