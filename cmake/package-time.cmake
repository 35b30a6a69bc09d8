# Run by CPack before it makes the package (CPACK_PROJECT_CONFIG_FILE). Two packages of one
# commit are the same bytes: every time stamp in them (the archive members, the files) is
# SOURCE_DATE_EPOCH, taken from the environment when it is set there, else the commit's time.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_BULTEX_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "Not a git checkout and no SOURCE_DATE_EPOCH: the package's time stamps are "
                    "the build's, and two builds differ")
  endif()
endif()
