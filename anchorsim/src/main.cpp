// anchorsim: simulated direction-finding anchors and a moving tag for running the server
// without anchor hardware. Usage: anchorsim serial | anchorsim UDP <port> [--host ADDRESS]
#include <anchorsim/simulator.hpp>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        return anchorsim::run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "anchorsim: " << failure.what() << std::endl;
        return 1;
    }
}
