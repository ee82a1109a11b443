# The packages a player gets.
#
# Windows (cross-build): the target package_zip packs
# quillmarch-win64.zip in the build folder (tools/windows/pack.sh);
# tools/build-windows.sh copies it to dist/.
#
# Linux: `cmake --install` puts the game into the usual layout, and CPack
# makes a Debian package of it (tools/build-deb.sh, which builds with
# QMCH_TCC_SHARED):
#   games/qmch                                 the game (Debian's place for games)
#   lib/<multiarch>/quillmarch/libtcc.so.0     libtcc (LGPL 2.1), replaceable
#                                              (with QMCH_TCC_SHARED); private
#                                              to the game, found through the
#                                              game's RUNPATH, so no ldconfig
#   share/quillmarch/demo/qmch.zip             the demo ROM set
#   share/applications/quillmarch.desktop      the desktop entry (opens a
#                                              zip: "qmch %f" imports it)
#   share/icons/hicolor/<N>x<N>/apps/quillmarch.png
#   share/man/man6/qmch.6.gz                   the manual page
#   share/doc/quillmarch/                      README, copyright, changelog,
#                                              libtcc's licence, source and
#                                              build notes
# The installed game keeps the player's files in the per-user folder
# (shell/data_folder.h) and finds the demo set through ../share/quillmarch.
if(WIN32)
  set(QMCH_WIN_PACKAGE ${CMAKE_BINARY_DIR}/quillmarch-win64.zip)
  add_custom_command(
    OUTPUT ${QMCH_WIN_PACKAGE}
    COMMAND ${QMCH_ROOT}/tools/windows/pack.sh ${QMCH_WIN_PACKAGE} $<TARGET_FILE:qmch> ${QMCH_WIN_DEPS}
            ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT}
    DEPENDS qmch demo_set ${CMAKE_BINARY_DIR}/demo/qmch.zip ${QMCH_ROOT}/tools/windows/pack.sh
            ${QMCH_ROOT}/tools/windows/README.txt
    COMMENT "Packing quillmarch-win64.zip"
    VERBATIM)
  add_custom_target(package_zip ALL DEPENDS ${QMCH_WIN_PACKAGE})
  return()
endif()

include(GNUInstallDirs)
# Private to the game: a folder of its own below the library folder, which
# the dynamic linker does not search (and CPack then adds no ldconfig call
# to the package's scripts, which only folders it searches would need).
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(QMCH_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/quillmarch)
else()
  set(QMCH_INSTALL_LIBDIR lib/quillmarch)
endif()
set(QMCH_INSTALL_GAMESDIR games)
set(QMCH_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/quillmarch)
set(QMCH_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/quillmarch)

set_target_properties(qmch PROPERTIES INSTALL_RPATH "$ORIGIN/../${QMCH_INSTALL_LIBDIR}")
install(TARGETS qmch RUNTIME DESTINATION ${QMCH_INSTALL_GAMESDIR})
if(QMCH_TCC_SHARED)
  install(FILES ${QMCH_TCC_SHARED} DESTINATION ${QMCH_INSTALL_LIBDIR})
endif()
install(FILES ${CMAKE_BINARY_DIR}/demo/qmch.zip DESTINATION ${QMCH_INSTALL_DATADIR}/demo)
install(FILES ${QMCH_ROOT}/tools/linux/quillmarch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${QMCH_ICON_DIR}/quillmarch-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME quillmarch.png)
endforeach()
install(FILES ${QMCH_ROOT}/tools/linux/README.txt ${QMCH_ROOT}/tools/linux/copyright
        DESTINATION ${QMCH_INSTALL_DOCDIR})
# The manual page and the changelog, compressed without a time stamp (-n)
# so that the package stays the same byte for byte.
set(qmch_gz)
foreach(pair "qmch.6;qmch.6.gz" "changelog;changelog.gz")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/${to}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
                     COMMAND sh -c "gzip -9nc '${QMCH_ROOT}/tools/linux/${from}' >'${CMAKE_BINARY_DIR}/package/${to}'"
                     DEPENDS ${QMCH_ROOT}/tools/linux/${from} VERBATIM)
  list(APPEND qmch_gz ${CMAKE_BINARY_DIR}/package/${to})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${qmch_gz})
install(FILES ${CMAKE_BINARY_DIR}/package/qmch.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_BINARY_DIR}/package/changelog.gz DESTINATION ${QMCH_INSTALL_DOCDIR})
install(FILES /usr/share/common-licenses/LGPL-2.1 DESTINATION ${QMCH_INSTALL_DOCDIR} RENAME COPYING.libtcc.txt)
# libtcc's exact source and how libtcc.so.0 was built from it
# (tools/linux/libtcc.sh puts them beside the library).
if(QMCH_TCC_SHARED)
  get_filename_component(tcc_dir ${QMCH_TCC_SHARED} DIRECTORY)
  file(GLOB tcc_source ${tcc_dir}/tcc-*-source.tar.gz)
  install(FILES ${tcc_source} ${tcc_dir}/BUILDING.libtcc.txt DESTINATION ${QMCH_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmarch)
set(CPACK_PACKAGE_VENDOR "The Quillmarch developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop port of the arcade game Quillmarch")
set(CPACK_PACKAGE_DESCRIPTION "Quillmarch runs the arcade game from the player's own ROM set (qmch.zip),
which it checks and imports once. A static recompiler turns the game's
V30 program into C at every start, libtcc compiles it in memory, and an
emulation of the whole board runs it. A demo ROM set built from source
for the same board comes with the package.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quillmarch developers <quillmarch@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Run-time libraries from the binaries (dpkg-shlibdeps), the private libtcc
# found in its own folder; the file dialog of the first start.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(QMCH_TCC_SHARED)
  get_filename_component(tcc_dir ${QMCH_TCC_SHARED} DIRECTORY)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${tcc_dir})
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
