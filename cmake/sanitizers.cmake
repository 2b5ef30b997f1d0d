# Applies AddressSanitizer and UndefinedBehaviorSanitizer to everything built
# after this point, so that every test runs under them.
if(QUARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()
