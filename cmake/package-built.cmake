# Run by CPack once it has made the package (CPACK_POST_BUILD_SCRIPTS): the package is made again
# from the same staged files and control data by dpkg-deb, whose archive members have fixed modes
# and owners and whose time stamps are SOURCE_DATE_EPOCH (cmake/package-time.cmake), so that two
# packages of one commit are the same bytes whatever the build's umask. CPack writes its archive
# members with the modes the umask gives them.
find_program(DPKG_DEB dpkg-deb REQUIRED)
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(root "${CPACK_TOPLEVEL_DIRECTORY}/dpkg-deb-root")
file(REMOVE_RECURSE "${root}")
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(GLOB tops LIST_DIRECTORIES true "${staged}/*")
foreach(top IN LISTS tops)
  if(IS_DIRECTORY "${top}")
    file(COPY "${top}" DESTINATION "${root}")
  endif()
endforeach()
file(COPY "${staged}/control" "${staged}/md5sums" DESTINATION "${root}/DEBIAN")
# The files have the modes the install gave them; the directories the umask's: 755 for all.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
list(APPEND entries "${root}")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
file(CHMOD "${root}/DEBIAN/control" "${root}/DEBIAN/md5sums"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zxz --build "${root}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not make ${package}")
  endif()
endforeach()
file(REMOVE_RECURSE "${root}")
