# Install-time step: the shipped user unit with ExecStart set to the installed camera program.
# KESTROVANE_CAMERA_UNIT names the unit's source file.
file(READ "${KESTROVANE_CAMERA_UNIT}" unit)
set(program "${CMAKE_INSTALL_PREFIX}/usr/bin/kestrovane-camera")
# Quoted for systemd: backslash and quote escaped, % and $ doubled so they stay literal.
string(REPLACE "\\" "\\\\" program "${program}")
string(REPLACE "\"" "\\\"" program "${program}")
string(REPLACE "%" "%%" program "${program}")
string(REPLACE "$" "$$" program "${program}")
string(REGEX REPLACE "\nExecStart=[^\n]*" "\nExecStart=\"${program}\"" unit "${unit}")
set(target "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/usr/lib/systemd/user/kestrovane-camera.service")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${unit}")
