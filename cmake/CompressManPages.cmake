# Run by CPack on the package's staging folder before packing: Debian wants manual pages
# compressed, and whichever install rule put a page there, it is compressed here. gzip -n
# leaves the file's name and time out, so a rebuild gives the same bytes.
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/share/man/man[1-9]/*")
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9 -n -f "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
