// Loads the scene model through the normal path (KESTROVANE_MODELS names its folder) and runs it
// once, then ends: a program of its own, because the runtime's telemetry switch is settled as a
// program starts. Exit status 0 when the model ran, 2 when it did not load or run.

#include <iostream>
#include <vector>

#include "kestrovane/detect/classifier.hpp"

int main() {
    using namespace kestrovane::detect;
    auto classifier = Classifier::load(1);
    if (!classifier) {
        std::cerr << "load: " << classifier.error().full_text() << "\n";
        return 2;
    }
    const std::vector<float> crop(kCropValues, 0.5f);
    if (auto run = classifier->run(crop); !run) {
        std::cerr << "run: " << run.error().full_text() << "\n";
        return 2;
    }
    return 0;
}
