# Run at install time, after the variables BULTEX_SOURCE_DIR, BULTEX_STAGE_DIR, BULTEX_BINDIR,
# BULTEX_DOCDIR and BULTEX_SYSTEM_UNIT_DIR are set: makes the copies of the templates that name
# installed paths, with the prefix of this install, and installs them (DESTDIR and the install
# manifest included).
foreach(dir IN ITEMS BINDIR DOCDIR)
  if(IS_ABSOLUTE "${BULTEX_${dir}}")
    set(BULTEX_FULL_${dir} "${BULTEX_${dir}}")
  else()
    set(BULTEX_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${BULTEX_${dir}}")
  endif()
endforeach()
# The units go to the system's unit directory from an install under /usr (the package's), and to
# the prefix's own lib/systemd/system from any other.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "${BULTEX_SYSTEM_UNIT_DIR}")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

# The check's service is the night's, but for its ExecStart= line: its [Service] section is the
# night's, filled in, with --check added.
file(READ "${BULTEX_SOURCE_DIR}/contrib/bultex.service.in" night)
string(FIND "${night}" "\n[Service]\n" at)
if(at LESS 0)
  message(FATAL_ERROR "contrib/bultex.service.in has no [Service] section")
endif()
math(EXPR at "${at} + 1")
string(SUBSTRING "${night}" ${at} -1 section)
string(CONFIGURE "${section}" section @ONLY)
set(exec "ExecStart=${BULTEX_FULL_BINDIR}/bultex-nightly\n")
string(FIND "${section}" "${exec}" exec_at)
if(exec_at LESS 0)
  message(FATAL_ERROR "contrib/bultex.service.in: no line ${exec}")
endif()
string(REPLACE "${exec}" "ExecStart=${BULTEX_FULL_BINDIR}/bultex-nightly --check\n" section
       "${section}")
string(STRIP "${section}" BULTEX_NIGHT_SERVICE)

# template (relative to the source tree)  =>  installed as (relative to the documentation
# directory, or to the unit directory)
set(templates
  "contrib/bultex.service.in" "UNITS/bultex.service"
  "contrib/bultex-check.service.in" "UNITS/bultex-check.service"
  "contrib/bultex.timer" "UNITS/bultex.timer"
  "contrib/crontab.in" "contrib/crontab"
  "demo/installed-README.in" "examples/README")
while(templates)
  list(POP_FRONT templates template target)
  get_filename_component(name "${target}" NAME)
  get_filename_component(subdir "${target}" DIRECTORY)
  if(subdir STREQUAL "UNITS")
    set(destination "${unit_dir}")
  else()
    set(destination "${BULTEX_FULL_DOCDIR}/${subdir}")
  endif()
  configure_file("${BULTEX_SOURCE_DIR}/${template}" "${BULTEX_STAGE_DIR}/${subdir}/${name}" @ONLY)
  file(INSTALL "${BULTEX_STAGE_DIR}/${subdir}/${name}" DESTINATION "${destination}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endwhile()
