# Install-time step: the polkit action for the installed set-up program, naming its path as the
# installation placed it. KESTROVANE_SETUP_POLICY names the template.
set(KESTROVANE_SETUP_PATH "${CMAKE_INSTALL_PREFIX}/usr/bin/kestrovane-camera-setup")
# XML text: the few characters that would end the annotation early.
string(REPLACE "&" "&amp;" KESTROVANE_SETUP_PATH "${KESTROVANE_SETUP_PATH}")
string(REPLACE "<" "&lt;" KESTROVANE_SETUP_PATH "${KESTROVANE_SETUP_PATH}")
string(REPLACE ">" "&gt;" KESTROVANE_SETUP_PATH "${KESTROVANE_SETUP_PATH}")
set(target
    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/usr/share/polkit-1/actions/org.kestrovane.camera-setup.policy")
message(STATUS "Installing: ${target}")
configure_file("${KESTROVANE_SETUP_POLICY}" "${target}" @ONLY)
