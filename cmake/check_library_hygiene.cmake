# Fails when the engine library calls anything that prints, reads the
# environment or ends the process: output and exit statuses belong to the
# programs, and the engine has no error path. Run with
#   cmake -DNM=<nm> -DLIBRARY=<file> -P check_library_hygiene.cmake
execute_process(COMMAND ${NM} --undefined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(forbidden "printf|puts|putchar|fwrite|write\\(|std::cout|std::cerr|std::clog|basic_ostream|abort|exit\\(|_exit|getenv|fopen|pthread_create|std::thread")
# The sanitizers' own hooks (__asan_*, __ubsan_handle_*_abort) are not the engine's calls.
string(REGEX REPLACE "[^\n]*__(asan|ubsan|tsan|sanitizer)[^\n]*" "" symbols "${symbols}")
string(REGEX MATCHALL "[^\n]*(${forbidden})[^\n]*" found "${symbols}")
if(found)
  string(REPLACE ";" "\n" found "${found}")
  message(FATAL_ERROR "the engine library must not print, exit, read the environment or start threads; it uses:\n${found}")
endif()
message(STATUS "engine library hygiene: no printing, exiting, environment or threads")
