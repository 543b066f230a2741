// kestrovane-camera-setup: the step the desktop program runs as root through pkexec. It takes no
// arguments and reads nothing from its caller, so the password prompt approves exactly one thing.
#include <kestrovane/camera_service/camera_setup.hpp>

#include <sys/stat.h>

#include <cstdio>

int main(int argc, char**) {
    // pkexec hands on the caller's umask; the files this writes under /etc are the system's and
    // must come out readable by all and writable by root alone, whatever the caller's mask was.
    ::umask(022);
    namespace cs = kestrovane::camera_service;
    if (argc != 1) {
        std::fprintf(stderr, "%s nimmt keine Argumente\n", cs::kSetupProgramName);
        return cs::kSetupUsage;
    }
    return cs::run_camera_setup(cs::system_setup_paths());
}
