# A Debian package of velk-pack and its manual page (`make package`), from
# the install rules in tools/CMakeLists.txt.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velk-pack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "velk maintainers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "builds self-extracting velk installers and looks inside them")
set(CPACK_PACKAGE_DESCRIPTION
    "velk-pack packs a script's records or a directory tree behind the velk-install stub, and lists, verifies and extracts such installers.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The C and C++ runtime it links, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
