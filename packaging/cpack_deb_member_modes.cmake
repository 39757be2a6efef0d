# Run by cpack after it has made the package (CPACK_POST_BUILD_SCRIPTS).
# A .deb is an ar archive of three members, and CPack writes each member's
# mode as the umask of whoever runs it made the file (rw------- under umask
# 077, rw-rw-r-- under 002); dpkg-deb always writes rw-r--r--. Here each
# member's mode becomes rw-r--r-- too, so the package is the same under any
# umask. An ar member's header is 60 bytes of text: name (16), date (12),
# owner (6), group (6), mode (8, in octal), size (10), "`\n"; its data follow,
# padded to an even length.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" size)
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package}: not an ar archive")
  endif()
  set(offset 8)
  while(offset LESS size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 40 8 mode)
    string(SUBSTRING "${header}" 48 10 member_size)
    string(SUBSTRING "${header}" 58 2 end)
    string(STRIP "${member_size}" member_size)
    if(NOT end STREQUAL "`\n" OR NOT member_size MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${package}: no ar member header at byte ${offset}")
    endif()
    if(NOT mode STREQUAL "100644  ")
      math(EXPR mode_at "${offset} + 40")
      execute_process(COMMAND printf "100644  "
        COMMAND dd "of=${package}" bs=1 seek=${mode_at} conv=notrunc
        ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    endif()
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
