# Checks the installed word-frequency list against the SHA-256 in lexicon.lock and copies it and
# its copyright beside the build.
#   cmake -DLOCK=lexicon.lock -DOUT=<dict.txt> -DLICENSE_OUT=<file> -P check_lexicon_source.cmake
file(STRINGS ${LOCK} lock_lines REGEX "^[a-z0-9]+ ")
foreach(line IN LISTS lock_lines)
  string(REGEX MATCH "^([a-z0-9]+) (.*)$" _ "${line}")
  set(LOCK_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()
if(NOT EXISTS ${LOCK_file})
  message(FATAL_ERROR "${LOCK_file} is missing: install the Debian package ${LOCK_package}")
endif()
file(SHA256 ${LOCK_file} have)
if(NOT have STREQUAL LOCK_sha256)
  message(FATAL_ERROR "${LOCK_file} does not match the SHA-256 recorded in lexicon.lock "
                      "(${LOCK_package} ${LOCK_version} is pinned)")
endif()
file(COPY_FILE ${LOCK_file} ${OUT})
file(COPY_FILE ${LOCK_copyright} ${LICENSE_OUT})
