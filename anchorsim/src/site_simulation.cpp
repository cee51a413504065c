#include <anchorsim/site_simulation.hpp>

#include <anchorsim/constants.hpp>
#include <anchorsim/failure_text.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include <fmt/format.h>
#include <df_report/millis.hpp>
#include <df_report/report_writer.hpp>
#include <thread_safety/mutex.hpp>

namespace anchorsim {
namespace {

struct RunningSite {
    Site site;
    SiteLinks links;
    thread_safety::mutex places_mutex;
    std::vector<TagPlace> places GUARDED_BY(places_mutex);
};

// Per anchor, as the unit-square anchors seed theirs: from the run's seed and the anchor's number.
std::uint64_t anchor_seed(std::uint64_t seed, std::size_t number) {
    std::seed_seq sequence{seed, static_cast<std::uint64_t>(number)};
    std::array<std::uint32_t, 2> words{};
    sequence.generate(words.begin(), words.end());
    return (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
}

// The truth is written every fourth update (0.1 s), which keeps the log of 20 tags near 50 MB an
// hour while a walking tag moves less than 0.1 m between rows.
constexpr int kUpdatesPerSiteRow = 4;

void walk_tags(const std::shared_ptr<RunningSite>& running) {
    qelvar_serial::Clock& clock = *running->links.clock;
    const auto start = clock.now();
    for (std::uint64_t update = 0;; ++update) {
        clock.sleep_for(TAG_DELAY_PER_UPDATE);
        const double seconds = std::chrono::duration<double>(clock.now() - start).count();
        const std::int64_t now = df_report::now_ms();
        const bool logged = update % kUpdatesPerSiteRow == 0;
        std::vector<TagPlace> places;
        for (const SiteTag& tag : running->site.tags) {
            places.push_back(place_at(running->site, tag, seconds));
            if (logged) running->links.sitelog->info(site_row(tag, places.back(), now));
        }
        thread_safety::mutex_lock lock(running->places_mutex);
        running->places = std::move(places);
    }
}

void send_reports(const std::shared_ptr<RunningSite>& running, std::size_t number) {
    const SiteAnchor& anchor = running->site.anchors[number];
    std::optional<AngleErrors> errors;
    if (running->links.errors.any()) {
        errors.emplace(running->links.errors, anchor_seed(running->links.seed, number + 1));
    }
    for (;;) {
        std::vector<TagPlace> places;
        {
            thread_safety::mutex_lock lock(running->places_mutex);
            places = running->places;
        }
        for (const std::string& line : site_reports(
                 running->site, anchor, places, errors ? &*errors : nullptr, df_report::now_ms())) {
            try {
                running->links.sink->send(line);
            } catch (const std::exception& failure) {
                running->links.program->error(
                    with_details(fmt::format("{}: {}", anchor.mac, failure.what()), failure));
            }
        }
        running->links.clock->sleep_for(running->links.report_pause);
    }
}

}  // namespace

std::vector<std::string> site_reports(const Site& site, const SiteAnchor& anchor,
                                      const std::vector<TagPlace>& places, AngleErrors* errors,
                                      std::int64_t now_ms) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < places.size() && i < site.tags.size(); ++i) {
        if (!hears(site, anchor, places[i])) continue;
        const AngleDraw draw = errors != nullptr ? errors->draw() : AngleDraw{};
        if (draw.dropped) continue;
        const SiteAngles angles = site_angles(site, anchor, places[i]);
        // Rounded here, so the line's truncation to whole degrees does not bias every angle
        // towards zero.
        const double azimuth =
            draw.outlier_deg ? *draw.outlier_deg : angles.azimuth + draw.azimuth_noise_deg;
        const double elevation = angles.elevation + draw.elevation_noise_deg;
        lines.push_back(df_report::create_uudf(site.tags[i].mac, std::round(azimuth),
                                               std::round(elevation), anchor.id, "", places[i].x,
                                               places[i].y, now_ms));
    }
    return lines;
}

std::string site_row(const SiteTag& tag, const TagPlace& place, std::int64_t now_ms) {
    return fmt::format("{},{},{},{:.3f},{:.3f},{:.3f},{}", tag.mac, now_ms, place.floor, place.x,
                       place.y, place.z, place.on_stairs ? 1 : 0);
}

void start_site(Site site, SiteLinks links) {
    if (links.speed) {
        for (SiteTag& tag : site.tags) tag.speed = *links.speed;
    }
    auto running = std::make_shared<RunningSite>();
    running->site = std::move(site);
    running->links = std::move(links);
    {
        thread_safety::mutex_lock lock(running->places_mutex);
        for (const SiteTag& tag : running->site.tags) {
            running->places.push_back(place_at(running->site, tag, 0));
        }
    }
    std::thread([running] { walk_tags(running); }).detach();
    for (std::size_t n = 0; n < running->site.anchors.size(); ++n) {
        std::thread([running, n] { send_reports(running, n); }).detach();
    }
}

}  // namespace anchorsim
