# Warnings as errors for our own targets only; third-party headers come in as system includes.
# -Wno-psabi: the render path's vector helpers are always inlined, so the note that passing
# 32-byte vectors changed ABI long ago never applies.
function(solvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
                                           -Wno-psabi -Werror)
endfunction()
