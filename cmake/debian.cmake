# The Debian package of both programs and their manuals: `cpack -G DEB`
# in the build folder.  Debian wants the manuals and the changelog
# compressed, a copyright file beside them, and binaries stripped; the
# binaries are static on purpose, which the lintian override says.

set(deb_doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(deb_sources ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)

# The changelog in Debian's form: one entry, this version's, its items
# taken from CHANGELOG.md, dated when the build was configured (or at
# SOURCE_DATE_EPOCH, which string(TIMESTAMP) honours).
# A ; of the text, which a CMake list would split at, and a bracket, within
# which it would not split, stand apart as placeholders until the entry is
# written.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG.md changelog_text)
string(REPLACE ";" "<semicolon>" changelog_text "${changelog_text}")
string(REPLACE "[" "<open>" changelog_text "${changelog_text}")
string(REPLACE "]" "<close>" changelog_text "${changelog_text}")
string(REPLACE "\n" ";" changelog_lines "${changelog_text}")
set(deb_items "")
set(in_version FALSE)
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^## ")
    if(line STREQUAL "## ${PROJECT_VERSION}")
      set(in_version TRUE)
    else()
      set(in_version FALSE)
    endif()
  elseif(in_version AND line MATCHES "^- (.*)$")
    string(APPEND deb_items "  * ${CMAKE_MATCH_1}\n")
  elseif(in_version AND line MATCHES "^  (.*)$")
    string(APPEND deb_items "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
string(REPLACE "<semicolon>" ";" deb_items "${deb_items}")
string(REPLACE "<open>" "[" deb_items "${deb_items}")
string(REPLACE "<close>" "]" deb_items "${deb_items}")
if(deb_items STREQUAL "")
  set(deb_items "  * Version ${PROJECT_VERSION}.\n")
endif()
set(deb_maintainer "The checker's authors <checker@example.org>")
string(TIMESTAMP deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${deb_dir}/changelog
  "${PROJECT_NAME} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "${deb_items}\n -- ${deb_maintainer}  ${deb_date}\n")

find_program(GZIP_PROGRAM gzip)
if(NOT GZIP_PROGRAM)
  message(STATUS "gzip not found: no Debian package")
  return()
endif()
# -n leaves out the name and time, so that the same sources give the same
# bytes.
set(deb_compressed "")
foreach(pair "man/checker.1;checker.1" "man/checker-judge.1;checker-judge.1"
    "${deb_dir}/changelog;changelog")
  list(GET pair 0 source)
  list(GET pair 1 name)
  if(NOT IS_ABSOLUTE ${source})
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endif()
  add_custom_command(OUTPUT ${deb_dir}/${name}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${deb_dir}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND deb_compressed ${deb_dir}/${name}.gz)
endforeach()
add_custom_target(debian_files ALL DEPENDS ${deb_compressed})

install(FILES ${deb_dir}/checker.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT debian EXCLUDE_FROM_ALL)
if(TARGET checker-judge)
  install(FILES ${deb_dir}/checker-judge.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT debian EXCLUDE_FROM_ALL)
endif()
install(FILES ${deb_sources}/copyright ${deb_dir}/changelog.gz
  DESTINATION ${deb_doc} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${deb_sources}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
  RENAME ${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${deb_maintainer})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Static binaries need no library of the host.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "answer checker for a task whose answer is a single integer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "checker reads the integer that begins a reference answer and the one
that begins a solution's output, and writes the full score or 0 into a
score file, as a grading system runs it for each test of each submission.
.
checker-judge does a grading host's part of a run on Linux: it judges a
solution's output with the checker under limits and a deadline, and
prints the points.")
# One package of the programs, their compressed manuals and Debian's
# files, which a plain install leaves out.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL programs debian)
include(CPack)
