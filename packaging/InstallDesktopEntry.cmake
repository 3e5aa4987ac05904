# Run by cmake --install: writes the desktop entry for the executable installed under the prefix.
# Expects VELMORA_VERSION and VELMORA_DESKTOP_TEMPLATE.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(program "${prefix}/velmora")

# Exec takes a quoted argument, in which " ` $ and \ are escaped, and % is doubled; the whole value
# is then a string, in which \ is escaped once more.
string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" quoted "${program}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" VELMORA_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" VELMORA_TRYEXEC "${program}")
string(REPLACE "\\" "\\\\" VELMORA_PATH "${prefix}")
string(REPLACE "\\" "\\\\" VELMORA_ICON "${prefix}/share/icons/hicolor/32x32/apps/velmora.png")

set(entry "$ENV{DESTDIR}${prefix}/share/applications/velmora.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
