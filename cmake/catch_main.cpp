// The entry point of every test executable: Catch2 reads its options from the
// command line, runs the registered test cases and sets the exit status.
#define CATCH_CONFIG_MAIN
#include <catch2/catch.hpp>
