# cmake -DSRC=<file> -DDST=<file> -P copy_if_absent.cmake
# Copies SRC to DST only when DST does not exist yet, so a file the program has changed since
# (app.ini records the installed version) is kept across rebuilds.
if(NOT EXISTS "${DST}")
  file(COPY_FILE "${SRC}" "${DST}")
endif()
