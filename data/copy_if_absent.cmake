# Copies SRC to DST only when DST does not exist: the installed dictionary holds the user's own
# pairs and is never overwritten.
if(NOT EXISTS ${DST})
  file(COPY_FILE ${SRC} ${DST})
endif()
