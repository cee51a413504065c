#include <anchorsim/simulator.hpp>

#include <anchorsim/anchor_loop.hpp>
#include <anchorsim/anchor_sim.hpp>
#include <anchorsim/command_line.hpp>
#include <anchorsim/constants.hpp>
#include <anchorsim/failure_text.hpp>
#include <anchorsim/fake_tag.hpp>
#include <anchorsim/interrupts.hpp>
#include <anchorsim/logs.hpp>
#include <anchorsim/mqtt_report_sender.hpp>
#include <anchorsim/normalization.hpp>
#include <anchorsim/ports.hpp>
#include <anchorsim/pose_errors.hpp>
#include <anchorsim/self_check.hpp>
#include <anchorsim/site.hpp>
#include <anchorsim/site_simulation.hpp>
#include <anchorsim/tag_loop.hpp>
#include <anchorsim/tag_paths.hpp>
#include <anchorsim/udp_sender.hpp>

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qelvar_serial/clock.hpp>
#include <qelvar_serial/comport.hpp>
#include <qelvar_serial/serial_port.hpp>
#include <qelvar_udp/get_ip.hpp>
#include <thread_safety/mutex.hpp>

namespace anchorsim {
namespace {

// Process-wide state. It lives as long as the threads that use it, which are never joined.
struct Simulator {
    std::shared_ptr<Logs> logs;
    Settings settings;
    std::vector<std::unique_ptr<AnchorSim>> anchors;
    TagList tags;
    std::shared_ptr<ReportSink> udp;
    std::shared_ptr<qelvar_serial::Clock> clock = qelvar_serial::real_clock();
    // Of the angle errors.
    std::uint64_t seed = 0;

    spdlog::logger& log() const { return *logs->program; }
    std::vector<AnchorSim*> anchor_list() const {
        std::vector<AnchorSim*> list;
        for (const auto& anchor : anchors) list.push_back(anchor.get());
        return list;
    }
};

// Each anchor gets its own generator, seeded from the run's seed and its number, before its
// thread starts.
void attach_angle_errors(const Simulator& sim, AnchorSim& anchor) {
    if (!sim.settings.angle_errors.any()) return;
    std::seed_seq sequence{sim.seed, static_cast<std::uint64_t>(anchor.anchor_number)};
    std::array<std::uint32_t, 2> words{};
    sequence.generate(words.begin(), words.end());
    anchor.angle_errors.emplace(sim.settings.angle_errors,
                                (static_cast<std::uint64_t>(words[0]) << 32) | words[1]);
}

void thread_anchorsim(const std::shared_ptr<Simulator>& sim, AnchorSim& anchor) {
    attach_angle_errors(*sim, anchor);
    std::thread([sim, &anchor] {
        run_anchor_loop(anchor, AnchorLoopLinks{sim->tags,
                                                sim->log(),
                                                *sim->clock,
                                                sim->settings.report_pause,
                                                sim->udp.get(),
                                                {}});
    }).detach();
}

void thread_faketag(const std::shared_ptr<Simulator>& sim, FakeTag& tag) {
    // The first tag stands at the --stand points first.
    std::shared_ptr<StandPlan> stands;
    const StandSettings& stand = sim->settings.calibration.stand;
    if (tag.tag_number == 1 && !stand.points_m.empty()) {
        stands = std::make_shared<StandPlan>(stand, sim->log());
    }
    std::thread([sim, &tag, stands] {
        run_tag_loop(tag, sim->tags, *sim->logs->taglog, *sim->clock, {}, stands.get());
    }).detach();
}

void log_emulating(spdlog::logger& log, const std::string& name, const AnchorSim& anchor) {
    log.info("{}: Emulating anchor {} at ({},{},{}), normal ({},{}) degrees...", name,
             anchor.anchor_number, anchor.raw_x(), anchor.raw_y(), anchor.raw_z(),
             anchor.normal_az(), anchor.normal_alt());
}

void create_serial_anchors(const std::shared_ptr<Simulator>& sim, const std::string& pattern) {
    spdlog::logger& log = sim->log();
    const std::vector<std::string> ports = qelvar_serial::comport::serial_ports();
    for (const std::string& name : ports) {
        if (!port_matches(name, pattern)) continue;
        try {
            log.debug("Trying to open {}", name);
            qelvar_serial::SerialSettings settings;
            settings.baud_rate = ANCHOR_BAUDRATE;
            settings.rtscts = true;
            settings.read_timeout = DEFAULT_READ_TIMEOUT;
            settings.write_timeout = kSerialWriteTimeout;
            auto port = qelvar_serial::open_serial_port(name, settings);
            port->reset_input();
            port->reset_output();
            log.debug("Initial reading of {}", name);
            port->readline();

            const int anchor_number = static_cast<int>(sim->anchors.size()) + 1;
            auto anchor = std::make_unique<AnchorSim>(name, port_number(name), anchor_number, false,
                                                      sim->logs->anchorlog);
            anchor->ser = std::move(port);
            AnchorSim& added = *sim->anchors.emplace_back(std::move(anchor));
            log_emulating(log, name, added);
            thread_anchorsim(sim, added);
            log.debug("{}: Thread started", name);
        } catch (const std::exception& failure) {
            log.error(with_details(fmt::format("{}: Mainloop: {}", name, failure.what()), failure));
        }
    }
    if (sim->anchors.empty()) std::cout << no_ports_message(ports) << std::endl;
}

void open_report_sink(const std::shared_ptr<Simulator>& sim) {
    if (sim->settings.mqtt_url) {
        std::cerr << "publishing reports to " << *sim->settings.mqtt_url << " under aoa/"
                  << sim->settings.mqtt_site << "/reports/" << std::endl;
        sim->udp =
            std::make_unique<MqttReportSender>(*sim->settings.mqtt_url, sim->settings.mqtt_site);
    } else {
        const std::string host = sim->settings.host.value_or(qelvar_udp::get_ip());
        std::cerr << "connecting to " << host << " port " << sim->settings.udp_port << std::endl;
        sim->udp = std::make_unique<UdpSender>(host, sim->settings.udp_port);
    }
}

void create_udp_anchors(const std::shared_ptr<Simulator>& sim) {
    open_report_sink(sim);
    for (int n = 0; n < 4; ++n) {
        AnchorSim& added = *sim->anchors.emplace_back(
            std::make_unique<AnchorSim>("", 90 + n + 1, n + 1, true, sim->logs->anchorlog));
        log_emulating(sim->log(), added.mac(), added);
        thread_anchorsim(sim, added);
    }
}

void normalise_and_check(Simulator& sim) {
    spdlog::logger& log = sim.log();
    const std::vector<AnchorSim*> anchors = sim.anchor_list();
    const Ranges raw = raw_ranges(anchors);
    log.debug("x: {} .. {}", static_cast<int>(raw.x.min), static_cast<int>(raw.x.max));
    log.debug("y: {} .. {}", static_cast<int>(raw.y.min), static_cast<int>(raw.y.max));
    log.debug("z: {} .. {}", static_cast<int>(raw.z.min), static_cast<int>(raw.z.max));
    normalize_anchors(anchors);
    const Ranges scaled = normalized_ranges(anchors);
    log.debug("normalized x: {:.2f} .. {:.2f}", scaled.x.min, scaled.x.max);
    log.debug("normalized y: {:.2f} .. {:.2f}", scaled.y.min, scaled.y.max);
    log.debug("normalized z: {:.2f} .. {:.2f}", scaled.z.min, scaled.z.max);

    int i = 0;
    for (const AnchorSim* anchor : anchors) {
        const Position at = anchor->position();
        log.info("Anchor {} at normalized ({:.2f},{:.2f},{:.2f})", ++i, at.x, at.y, at.z);
        self_check(*anchor, log);
        sim.logs->flush_anchor_rows();
    }
}

void create_tags(const std::shared_ptr<Simulator>& sim) {
    thread_safety::mutex_lock lock(sim->tags.tags_mutex);
    int number = 0;
    for (const TagPath& p : tag_paths(sim->settings.tags, sim->settings.speed_m_per_s)) {
        auto tag =
            std::make_unique<FakeTag>(++number, p.x, p.y, p.z, p.speed_x, p.speed_y, p.speed_z);
        sim->log().info(tag->speed_text());
        FakeTag& added = *sim->tags.tags.emplace_back(std::move(tag));
        sim->log().info(
            "Emulating Tag {} at normalized ({:.2f},{:.2f},{:.2f}) with speed "
            "({:.2f},{:.2f},{:.2f})/s...",
            added.mac, p.x, p.y, p.z, p.speed_x, p.speed_y, p.speed_z);
        thread_faketag(sim, added);
    }
}

// A building instead of the unit square: its anchors, each hearing the tags in its range and
// field of view on its floor, and its tags, whose true places go to "sitelog.csv".
void run_site(const std::shared_ptr<Simulator>& sim, Site site) {
    spdlog::logger& log = sim->log();
    open_report_sink(sim);
    for (const SiteAnchor& a : site.anchors) {
        log.info(
            "{}: Emulating anchor on floor {} at ({},{},{}), azimuth {}, tilt {}, range {} m, "
            "field of view {} degrees",
            a.mac, a.floor, a.x, a.y, a.z, a.azimuth, a.tilt, a.range, a.field_of_view);
    }
    for (const SiteTag& t : site.tags) {
        log.info("Emulating Tag {} on a path of {} waypoints at {} m/s", t.mac, t.path.size(),
                 sim->settings.speed_m_per_s.value_or(t.speed));
    }
    SiteLinks links;
    links.sink = sim->udp;
    links.program = sim->logs->program;
    links.sitelog = sim->logs->open_site_log(std::filesystem::current_path());
    links.clock = sim->clock;
    links.report_pause = sim->settings.report_pause;
    links.errors = sim->settings.angle_errors;
    links.seed = sim->seed;
    links.speed = sim->settings.speed_m_per_s;
    start_site(std::move(site), std::move(links));
}

[[noreturn]] void idle(const Simulator& sim) {
    sim.log().info("Running all threads in background...");
    for (;;) {
        sim.log().debug("Mainloop: Running...");
        std::this_thread::sleep_for(kMainLoopPeriod);
    }
}

int start(const std::shared_ptr<Simulator>& sim, int argc, const char* const* argv) {
    spdlog::logger& log = sim->log();
    log.info("parse args");
    ParsedCommandLine parsed = parse_command_line(argc, argv, std::cout, std::cerr);
    if (!parsed.settings) return parsed.exit_status;
    sim->settings = std::move(*parsed.settings);
    const Settings& settings = sim->settings;
    log.info("values: [{}], udp_port: {}, host: {}", fmt::join(settings.values, ", "),
             settings.udp_port, settings.host.value_or("(own address)"));
    if (settings.use_udp) log.info("UDP");
    if (settings.angle_errors.any()) {
        sim->seed = settings.seed.value_or(std::random_device{}());
        log.info("Angle errors: noise {} degrees, outliers {}, dropouts {}, seed {}",
                 settings.angle_errors.noise_deg, settings.angle_errors.outlier_share,
                 settings.angle_errors.dropout_share, sim->seed);
    }
    const PoseErrorSettings& pose_errors = settings.calibration.pose_errors;
    if (pose_errors.any()) {
        if (!settings.angle_errors.any())
            sim->seed = settings.seed.value_or(std::random_device{}());
        log.info("Pose errors: heading {} degrees, tilt {} degrees, position {} m, seed {}",
                 pose_errors.heading_deg.value_or(0), pose_errors.tilt_deg.value_or(0),
                 pose_errors.position_m.value_or(0), sim->seed);
    }

    if (settings.site_file) {
        Site site;
        try {
            site = load_site(*settings.site_file);
        } catch (const SiteError& failure) {
            std::cerr << "anchorsim: " << failure.what() << std::endl;
            log.error(failure.what());
            return 2;
        }
        log.info("Site {}: {} floors, {} anchors, {} tags", *settings.site_file, site.floors.size(),
                 site.anchors.size(), site.tags.size());
        run_site(sim, std::move(site));
        idle(*sim);
    }

    const std::string pattern = serial_port_pattern();
    if (settings.use_serial) {
        create_serial_anchors(sim, pattern);
    } else {
        create_udp_anchors(sim);
    }
    if (sim->anchors.empty()) return 0;

    normalise_and_check(*sim);
    if (pose_errors.any()) attach_pose_errors(sim->anchor_list(), pose_errors, sim->seed, log);
    create_tags(sim);
    idle(*sim);
}

}  // namespace

int run(int argc, const char* const* argv) {
    // Asked for its usage, the program writes nothing into the folder it was started in.
    if (asks_for_help(argc, argv)) {
        std::ostringstream out;
        std::ostringstream err;
        const ParsedCommandLine parsed = parse_command_line(argc, argv, out, err);
        if (!parsed.settings) {
            std::cout << out.str() << std::flush;
            std::cerr << err.str() << std::flush;
            return parsed.exit_status;
        }
    }
    auto sim = std::make_shared<Simulator>();
    sim->logs = setup_logs(std::filesystem::current_path());
    watch_interrupts(sim->logs);
    int status = 1;
    try {
        status = start(sim, argc, argv);
    } catch (const std::exception& failure) {
        sim->log().critical(with_details(failure.what(), failure));
    }
    // An orderly end writes what the CSV buffers still hold.
    sim->logs->flush_tag_rows();
    sim->logs->flush_anchor_rows();
    sim->logs->flush_site_rows();
    sim->logs->flush_program();
    return status;
}

}  // namespace anchorsim
