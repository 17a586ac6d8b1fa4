# The Debian package of both programs and their desktop files: `cpack -G DEB` in a configured
# and built folder, or scripts/package for a release build. The package lands in package/ of
# the build folder. dpkg-shlibdeps (dpkg-dev) works out Depends from the libraries the programs
# link, so they name the Qt 6 and QCustomPlot runtime packages of the system that built it.
set(SAVREL3_PACKAGE_MAINTAINER "Savrel-3 ground station team <maintainers@savrel3.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME savrel3-decoder)
set(CPACK_PACKAGE_VENDOR "Savrel-3 ground station team")
set(CPACK_PACKAGE_CONTACT "${SAVREL3_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Savrel-3 satellite telemetry beacon decoder")
# Kept in lines short enough for a package's extended description.
set(CPACK_PACKAGE_DESCRIPTION [[
A desktop program for ground-station operators of the small satellite
Savrel-3. It opens the KISS log files a packet-radio modem records, decodes
every housekeeping beacon into its 28 telemetry values, steps through them,
charts one parameter over all beacons and exports a CSV table and a text
report. savrel3-decode does the same without a window, for scripts and cron
jobs.]])
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://savrel3.example.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The beacon archive's database drivers are Qt plugins, which no program links: SQLite is the
# archive of every installation, PostgreSQL that of stations sharing one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
