# Run by the install step: puts in place the files that name the installation
# prefix (the man pages, the systemd units). For the Debian package it also
# does what the distribution asks of a package: man pages compressed, a
# changelog. The variables come from packaging/Install.cmake, VU_PACKAGING
# and VU_PACKAGING_PREFIX from CPack.

if(VU_PACKAGING)
  # CPack installs into a staging directory under the prefix the package
  # will have; the files must name that prefix, not the staging directory.
  set(prefix "${VU_PACKAGING_PREFIX}")
else()
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
endif()
set(destination "${CMAKE_INSTALL_PREFIX}")

# One staging directory per destination, so that installs into different
# prefixes at the same time do not overwrite each other's files; removed
# again once its files are in place.
string(MD5 key "$ENV{DESTDIR}${destination}")
set(staging "${VU_STAGING_DIR}/${key}")
file(REMOVE_RECURSE "${staging}")
file(MAKE_DIRECTORY "${staging}/man1" "${staging}/doc")

set(VU_PREFIX "${prefix}")

# The systemd user units, where the package manager owns them; for an
# installation into the user's own ~/.local (the parent of the XDG data home)
# where the user's service manager looks, share/systemd/user.
set(unit_dir "lib/systemd/user")
if(NOT VU_PACKAGING)
  if("$ENV{XDG_DATA_HOME}" MATCHES "^/")
    set(data_home "$ENV{XDG_DATA_HOME}")
  elseif(NOT "$ENV{HOME}" STREQUAL "")
    set(data_home "$ENV{HOME}/.local/share")
  endif()
  if(data_home AND "$ENV{DESTDIR}" STREQUAL "")
    get_filename_component(data_home "${data_home}" REALPATH)
    get_filename_component(prefix_share "${prefix}/share" REALPATH)
    if(prefix_share STREQUAL data_home)
      set(unit_dir "share/systemd/user")
    endif()
  endif()
endif()
set(VU_UNIT_DIR "${prefix}/${unit_dir}")

function(vu_configure template output)
  file(READ "${VU_TEMPLATE_DIR}/${template}" text)
  string(CONFIGURE "${text}" text @ONLY)
  file(WRITE "${output}" "${text}")
endfunction()

# Debian wants man pages and changelogs compressed, without a time stamp in
# the archive, so that the package is the same from build to build.
function(vu_gzip file)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endfunction()

set(pages vu-dadavizav-run.1)
if(VU_WITH_GUI)
  list(APPEND pages vu-dadavizav.1)
endif()
set(man_files)
foreach(page IN LISTS pages)
  vu_configure("${page}.in" "${staging}/man1/${page}")
  if(VU_PACKAGING)
    vu_gzip("${staging}/man1/${page}")
    list(APPEND man_files "${staging}/man1/${page}.gz")
  else()
    list(APPEND man_files "${staging}/man1/${page}")
  endif()
endforeach()
if(VU_WITH_GUI)
  # The program's own name leads to the page of its launcher.
  set(suffix "")
  if(VU_PACKAGING)
    set(suffix ".gz")
  endif()
  file(CREATE_LINK "vu-dadavizav.1${suffix}" "${staging}/man1/VU_Dadavizav.1${suffix}" SYMBOLIC)
  list(APPEND man_files "${staging}/man1/VU_Dadavizav.1${suffix}")
endif()
file(INSTALL DESTINATION "${destination}/${VU_MAN1_DIR}" TYPE FILE FILES ${man_files})

# The runner as one word of a unit's command line. systemd splits that line
# at blanks and reads "%", "$" and the backslash itself: a prefix with
# anything beyond the plain characters of a path is quoted, and those are
# escaped.
set(VU_UNIT_RUNNER "${prefix}/bin/vu-dadavizav-run")
if(VU_UNIT_RUNNER MATCHES "[^A-Za-z0-9/._+-]")
  string(REPLACE "\\" "\\\\" VU_UNIT_RUNNER "${VU_UNIT_RUNNER}")
  string(REPLACE "\"" "\\\"" VU_UNIT_RUNNER "${VU_UNIT_RUNNER}")
  string(REPLACE "%" "%%" VU_UNIT_RUNNER "${VU_UNIT_RUNNER}")
  string(REPLACE "$" "$$" VU_UNIT_RUNNER "${VU_UNIT_RUNNER}")
  set(VU_UNIT_RUNNER "\"${VU_UNIT_RUNNER}\"")
endif()

file(MAKE_DIRECTORY "${staging}/units")
vu_configure(vu-dadavizav-run.service.in "${staging}/units/vu-dadavizav-run.service")
file(INSTALL DESTINATION "${destination}/${unit_dir}" TYPE FILE
     FILES "${staging}/units/vu-dadavizav-run.service" "${VU_TEMPLATE_DIR}/vu-dadavizav-run.timer"
           "${VU_TEMPLATE_DIR}/vu-dadavizav-run-failed@.service")

set(doc_files)
if(VU_PACKAGING)
  vu_configure(changelog.in "${staging}/doc/changelog")
  vu_gzip("${staging}/doc/changelog")
  list(APPEND doc_files "${staging}/doc/changelog.gz")
endif()
if(doc_files)
  file(INSTALL DESTINATION "${destination}/${VU_DOC_DIR}" TYPE FILE FILES ${doc_files})
endif()
file(REMOVE_RECURSE "${staging}")
