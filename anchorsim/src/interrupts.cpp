#include <anchorsim/interrupts.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pthread.h>

namespace anchorsim {

void watch_interrupts(std::shared_ptr<Logs> logs) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);

    std::thread([logs = std::move(logs), interrupt] {
        int signal = 0;
        while (sigwait(&interrupt, &signal) != 0) {
        }
        std::cout << kInterruptNotice << std::endl;
        logs->flush_tag_rows();
        logs->flush_anchor_rows();
        logs->flush_site_rows();
        logs->flush_program();
        std::fflush(nullptr);
        // Other threads may hold locks or be half-way through a write: end without running
        // destructors under them.
        std::_Exit(0);
    }).detach();
}

}  // namespace anchorsim
