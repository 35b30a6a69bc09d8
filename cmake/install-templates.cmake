# Run at install time, after the variables BULTEX_SOURCE_DIR, BULTEX_STAGE_DIR, BULTEX_BINDIR and
# BULTEX_DOCDIR are set: makes the copies of the templates that name installed paths, with the
# prefix of this install, and installs them (DESTDIR and the install manifest included).
foreach(dir IN ITEMS BINDIR DOCDIR)
  if(IS_ABSOLUTE "${BULTEX_${dir}}")
    set(BULTEX_FULL_${dir} "${BULTEX_${dir}}")
  else()
    set(BULTEX_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${BULTEX_${dir}}")
  endif()
endforeach()

# template (relative to the source tree)  =>  installed as (relative to the documentation directory)
set(templates
  "contrib/bultex@.service.in" "contrib/bultex@.service"
  "contrib/crontab.in" "contrib/crontab"
  "demo/installed-README.in" "examples/README")
while(templates)
  list(POP_FRONT templates template target)
  get_filename_component(name "${target}" NAME)
  get_filename_component(subdir "${target}" DIRECTORY)
  configure_file("${BULTEX_SOURCE_DIR}/${template}" "${BULTEX_STAGE_DIR}/${subdir}/${name}" @ONLY)
  file(INSTALL "${BULTEX_STAGE_DIR}/${subdir}/${name}"
       DESTINATION "${BULTEX_FULL_DOCDIR}/${subdir}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE
       GROUP_READ WORLD_READ)
endwhile()
