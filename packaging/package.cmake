# The Debian package: install rules for the program and for what a desktop
# needs to know it (menu entry, icons, AppStream metadata, Debian's doc files),
# and CPack's DEB generator over them. scripts/package.sh makes the package of
# a release tree; the plain tree's tests package that tree and check the result.
include(GNUInstallDirs)

set(PKG_SRC ${CMAKE_CURRENT_LIST_DIR})
set(PKG_GEN ${CMAKE_BINARY_DIR}/packaging)
set(PKG_ID nl.morquel.client)  # the desktop entry's name; the window class and icon name follow it

# The changelog's first entry names this version and gives its release date.
file(STRINGS ${PKG_SRC}/changelog changelog_lines)
list(GET changelog_lines 0 changelog_head)
if(NOT changelog_head MATCHES "^morquel-client \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/changelog: de eerste regel noemt geen versie: ${changelog_head}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog begint bij versie ${CMAKE_MATCH_1}, het project is ${PROJECT_VERSION}: "
                      "schrijf eerst een changelog-regel voor ${PROJECT_VERSION}")
endif()
set(release_date "")
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(day ${CMAKE_MATCH_1})
    set(year ${CMAKE_MATCH_3})
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${CMAKE_MATCH_2} month)
    math(EXPR month "${month} + 1")
    if(month LESS 10)
      set(month 0${month})
    endif()
    if(day LESS 10)
      set(day 0${day})
    endif()
    set(release_date ${year}-${month}-${day})
    break()
  endif()
endforeach()
if(NOT release_date)
  message(FATAL_ERROR "packaging/changelog: de eerste regel met ' -- ' heeft geen datum")
endif()
set(MORQUEL_RELEASE_DATE ${release_date})

configure_file(${PKG_SRC}/${PKG_ID}.metainfo.xml.in ${PKG_GEN}/${PKG_ID}.metainfo.xml @ONLY)
configure_file(${PKG_SRC}/morquel-client.1 ${PKG_GEN}/morquel-client.1 @ONLY)

# Icons: the logo drawn at each size the hicolor theme lists, plus the SVG.
set(ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(LOGO ${CMAKE_SOURCE_DIR}/ui/logo.svg)
find_program(RSVG_CONVERT rsvg-convert)
find_program(GZIP_PROGRAM gzip)
if(NOT RSVG_CONVERT OR NOT GZIP_PROGRAM)
  message(WARNING "rsvg-convert (librsvg2-bin) of gzip ontbreekt: geen Debian-pakket in deze boom "
                  "(scripts/install-deps.sh installeert ze)")
  return()
endif()
set(pkg_outputs)
foreach(size IN LISTS ICON_SIZES)
  set(png ${PKG_GEN}/icons/${size}x${size}/${PKG_ID}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PKG_GEN}/icons/${size}x${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio --output ${png} ${LOGO}
    DEPENDS ${LOGO} COMMENT "Drawing the ${size}x${size} icon" VERBATIM)
  list(APPEND pkg_outputs ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# Debian keeps changelogs and manual pages compressed, without a time stamp (-n).
foreach(doc changelog morquel-client.1)
  if(doc STREQUAL "changelog")
    set(in ${PKG_SRC}/changelog)
  else()
    set(in ${PKG_GEN}/${doc})
  endif()
  add_custom_command(OUTPUT ${PKG_GEN}/${doc}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${in} > ${PKG_GEN}/${doc}.gz
    DEPENDS ${in} COMMENT "Compressing ${doc}")
  list(APPEND pkg_outputs ${PKG_GEN}/${doc}.gz)
endforeach()
add_custom_target(package-files ALL DEPENDS ${pkg_outputs})

# What gets installed: the program and the desktop's files, with the modes
# Debian expects whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS morquel-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PKG_SRC}/${PKG_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${LOGO} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${PKG_ID}.svg)
install(FILES ${PKG_GEN}/${PKG_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PKG_SRC}/copyright ${PKG_GEN}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/morquel-client)
install(FILES ${PKG_GEN}/morquel-client.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# lintian finds nothing to override; a warning that is wrong for this package
# would go, each with a comment saying why, into a file installed as
# share/lintian/overrides/morquel-client.
# cpack installs what is built and builds nothing more (the tests' programs).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME morquel-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Morquel)
set(CPACK_PACKAGE_CONTACT "Morquel <support@morquel.nl>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "werkgesprekken opnemen en verslagen nakijken met de eigen Dorv")
set(CPACK_PACKAGE_DESCRIPTION
  "Morquel neemt werkgesprekken op met toestemming van de deelnemers, bewaart elke\n"
  "opname versleuteld op dit apparaat en verstuurt haar in delen naar de eigen\n"
  "Dorv-server van de organisatie, die het gesprek uitschrijft en een\n"
  "conceptverslag maakt. In de app wordt het verslag nagekeken, goedgekeurd en\n"
  "naar het dossier gekopieerd.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://morquel.nl)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program opens libcurl and libarchive itself on first use, so
# dpkg-shlibdeps, which reads what it links, cannot see them: depend on their
# packages as their shlibs files ask.
set(on_demand_deps)
foreach(soname libcurl.so.4 libarchive.so.13)
  execute_process(COMMAND dpkg-query -S "*/${soname}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)")
    message(FATAL_ERROR "geen Debian-pakket levert ${soname}")
  endif()
  set(owner ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query --control-show ${owner} shlibs OUTPUT_VARIABLE shlibs ERROR_QUIET)
  string(REGEX MATCH "^lib[^.]+" libname ${soname})
  string(REGEX MATCH "\\.so\\.([0-9]+)$" _ ${soname})
  if(shlibs MATCHES "(^|\n)${libname} ${CMAKE_MATCH_1} ([^\n]+)")
    list(APPEND on_demand_deps "${CMAKE_MATCH_2}")
  else()
    list(APPEND on_demand_deps ${owner})
  endif()
endforeach()
list(JOIN on_demand_deps ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Used at run time, never linked: the keyring that keeps the device token and
# the audio server the recorder captures from.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(MORQUEL_TESTS AND NOT MORQUEL_SANITIZE AND NOT MORQUEL_FUZZ)
  add_subdirectory(${PKG_SRC}/tests ${PKG_GEN}/tests)
endif()
