#include "camera_program.hpp"

#include <csignal>

int main() {
    // A client that vanishes mid-send must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    kestrovane::camera::extension_main();
}
