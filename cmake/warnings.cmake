# Warning flags for the project's own targets. Linked PRIVATE, never exported,
# so that a consumer's build keeps its own flags.
add_library(quarn_warnings INTERFACE)
target_compile_options(quarn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
  # The records are aggregates meant for designated initialisers that name
  # only the fields they set; g++ 12 would warn about every omitted field.
  -Wno-missing-field-initializers)
if(QUARN_WARNINGS_AS_ERRORS)
  target_compile_options(quarn_warnings INTERFACE -Werror)
endif()
