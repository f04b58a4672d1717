# Install step: writes the desktop entry with the executable's path under the prefix that is being
# installed to (which `cmake --install --prefix` may change after the build), then installs it.
# Set by packaging/CMakeLists.txt before this runs: velto_desktop_in, velto_desktop_out,
# velto_bindir, velto_datadir, VELTO_ICON_NAME.
set(exec "${velto_bindir}")
cmake_path(ABSOLUTE_PATH exec BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
string(APPEND exec "/velto-desktop")
# A path with a blank or another character that the Exec key reserves is one quoted argument, in
# which ", `, $ and \ are escaped.
if(exec MATCHES "[^-A-Za-z0-9_./+,:@%=]")
  string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
set(VELTO_DESKTOP_EXEC "${exec}")
configure_file("${velto_desktop_in}" "${velto_desktop_out}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${velto_datadir}/applications" TYPE FILE
  FILES "${velto_desktop_out}")
