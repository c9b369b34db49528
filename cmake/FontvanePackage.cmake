# The Debian package, made by CPack from the install rules:
#   cpack --config <build>/CPackConfig.cmake   ->   fontvane_<version>_<arch>.deb
# Its files go under /usr whatever CMAKE_INSTALL_PREFIX is.
set(FONTVANE_MAINTAINER "Fontvane maintainers <maintainers@fontvane.invalid>"
    CACHE STRING "Name and address for the package's Maintainer field and changelog")

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_NAME fontvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "Fontvane lists spreadsheet workbooks (xlsx, xlsm, xls, ods and the like),
added with a file dialog, from a whole folder tree, by drag and drop or from
its samples, and gives every cell whose displayed text is not empty the chosen
font name, size and colour: in every worksheet, the active sheet or a block of
cells marked with the mouse. Each workbook is left open, changed and unsaved,
in a LibreOffice Calc window of its own for review.

fontvane-batch makes the same change over thousands of workbooks without a
window, with several headless office instances at once, and stores them to an
output folder or in place.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${FONTVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Libraries from dpkg-shlibdeps; then what no library names: the office the
# program drives (Calc, and its UNO run time that the program's own process
# loads), the fonts of the samples and defaults, and xdg-open for links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libreoffice-calc, ure, fonts-liberation2, xdg-utils")
set(CPACK_STRIP_FILES ON)
# Debian's modes, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
