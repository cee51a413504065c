#include <anchorsim/anchor_loop.hpp>

#include <anchorsim/at_responder.hpp>
#include <anchorsim/constants.hpp>
#include <anchorsim/failure_text.hpp>

#include <exception>
#include <string>

#include <thread_safety/mutex.hpp>

namespace anchorsim {
namespace {

constexpr int kFailuresToStop = 2;

std::string without_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void announce_startup(AnchorSim& anchor, spdlog::logger& log) {
    log.info("{}: Sending +STARTUP", anchor.mac());
    try {
        anchor.ser->write("\r\n+STARTUP\r\n");
        anchor.ser->flush();
        log.info("{}: +STARTUP sent ok", anchor.com);
    } catch (const std::exception& failure) {
        log.error(with_details(
            fmt::format("{}: Exception during sending of +STARTUP: {}", anchor.com, failure.what()),
            failure));
    }
}

// One report per tag. A failed send is that tag's failure only: logged, and the next tag follows.
void send_reports(AnchorSim& anchor, const AnchorLoopLinks& links) {
    thread_safety::mutex_lock lock(links.tags.tags_mutex);
    for (const auto& tag : links.tags.tags) {
        try {
            const AngleDraw errors =
                anchor.angle_errors ? anchor.angle_errors->draw() : AngleDraw{};
            if (errors.dropped) continue;
            const std::string line =
                anchor.calculateUUDF(tag->mac, tag->x, tag->y, tag->z, true, errors);
            if (anchor.ser) {
                anchor.ser->write(line);
                anchor.ser->flush();
            } else if (links.udp != nullptr) {
                links.udp->send(line);
            }
        } catch (const std::exception& failure) {
            links.program.error(with_details(
                fmt::format("{}: {}: {}", anchor.com, tag->mac, failure.what()), failure));
        }
    }
}

// Reads one command line and answers it; false when nothing arrived. `command` receives what
// was read, for the failure record.
bool answer_command(AnchorSim& anchor, spdlog::logger& log, std::string& command) {
    const std::string received = anchor.ser->readline();
    command = without_line_end(received);
    const AnchorState state{anchor.df_running.load(), anchor.echo.load()};
    const auto exchange = respond(received, state, facts_of(anchor));
    if (!exchange) return false;
    command = exchange->text;
    log.info("{}: Got '{}'", anchor.com, exchange->text);
    anchor.ser->write(exchange->reply);
    anchor.ser->flush();
    anchor.df_running = exchange->state.df_running;
    anchor.echo = exchange->state.echo;
    return true;
}

}  // namespace

bool run_anchor_loop(AnchorSim& anchor, const AnchorLoopLinks& links) {
    spdlog::logger& log = links.program;
    if (anchor.ser) announce_startup(anchor, log);

    int failures = 0;
    while (failures < kFailuresToStop) {
        if (links.should_stop && links.should_stop()) return false;
        std::string command;
        try {
            if (anchor.df_running) {
                send_reports(anchor, links);
                links.clock.sleep_for(links.report_pause);
            }
            if (anchor.ser && answer_command(anchor, log, command)) failures = 0;
        } catch (const std::exception& failure) {
            log.error(with_details(fmt::format("{}: Exception parsing '{}': {}", anchor.mac(),
                                               command, failure.what()),
                                   failure));
            ++failures;
        }
    }
    log.critical("{}: Too many consecutive exeptions!", anchor.mac());
    log.info("{}: Shutting down", anchor.mac());
    return true;
}

}  // namespace anchorsim
