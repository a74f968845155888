if(SOLVANE_SANITIZE)
  add_compile_options(-fsanitize=${SOLVANE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SOLVANE_SANITIZE})
endif()
