# The Debian packages, made by CPack from the install rules, two from one source:
#   cpack --config <build>/CPackConfig.cmake   ->   fontvane-batch_<version>_<arch>.deb  (component batch)
#                                                   fontvane_<version>_<arch>.deb        (component window)
# Their files go under /usr whatever CMAKE_INSTALL_PREFIX is.
set(FONTVANE_MAINTAINER "Fontvane maintainers <maintainers@fontvane.invalid>"
    CACHE STRING "Name and address for the package's Maintainer field and changelog")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME fontvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL batch window)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FONTVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE fontvane)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
# Debian's modes, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Each description's first line is its synopsis (FontvanePackageDepends.cmake
# keeps CPack from putting the project's before it).
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME fontvane)
set(CPACK_DEBIAN_WINDOW_DESCRIPTION "${PROJECT_DESCRIPTION}
Fontvane lists spreadsheet workbooks (xlsx, xlsm, xls, ods and the like),
added with a file dialog, from a whole folder tree, by drag and drop or from
its samples, and gives every cell whose displayed text is not empty the chosen
font name, size and colour: in every worksheet, the active sheet or a block of
cells marked with the mouse. Each workbook is left open, changed and unsaved,
in a LibreOffice Calc window of its own for review.")
# Libraries from dpkg-shlibdeps; then what no library names: the office the
# window drives (Calc, and its UNO run time that the program's own process
# loads), the fonts of the samples and defaults, and xdg-open for links.
set(CPACK_DEBIAN_WINDOW_PACKAGE_SHLIBDEPS ON)
# fontconfig is loaded with dlopen when the font families are listed, so no
# library names it either; 2.12.6 is the oldest with every function it calls
# (its symbols file).
set(FONTVANE_FONTCONFIG_DEPENDS "libfontconfig1 (>= 2.12.6)")
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
    "libreoffice-calc, ure, fonts-liberation2, xdg-utils, fontvane-batch (= ${PROJECT_VERSION}), ${FONTVANE_FONTCONFIG_DEPENDS}")

set(CPACK_DEBIAN_BATCH_PACKAGE_NAME fontvane-batch)
set(CPACK_DEBIAN_BATCH_DESCRIPTION "Change and store the fonts of many spreadsheet workbooks
fontvane-batch gives every cell whose displayed text is not empty the chosen
font name, size and colour, in every worksheet or the active sheet of
thousands of workbooks, without a window, and stores them to an output folder
or in place. Office Open XML workbooks (xlsx, xlsm, xltx, xltm) are edited
directly, without an office; other formats (xls, ods and the like) go
through headless LibreOffice Calc instances when it is installed.")
# The office is what the office module links: recommended, never depended on,
# so that a server without an office can install the command. dpkg-shlibdeps
# would take the module's libraries into Depends: the package's Depends are
# those of the program alone, found when the package is made.
set(CPACK_DEBIAN_BATCH_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_BATCH_PACKAGE_RECOMMENDS "libreoffice-calc")
set(FONTVANE_BATCH_PROGRAM ${CMAKE_BINARY_DIR}/program/fontvane-batch)
configure_file(${CMAKE_CURRENT_LIST_DIR}/FontvanePackageDepends.cmake.in
               ${CMAKE_BINARY_DIR}/FontvanePackageDepends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/FontvanePackageDepends.cmake)
include(CPack)
