#pragma once
// A site running: one thread walks every tag along its path and writes its true place to the
// site log every 0.1 s; one thread per anchor sends, every report pause, one report of each tag
// it hears.

#include <anchorsim/angle_errors.hpp>
#include <anchorsim/constants.hpp>
#include <anchorsim/report_sink.hpp>
#include <anchorsim/site.hpp>
#include <anchorsim/site_geometry.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <qelvar_serial/clock.hpp>

namespace anchorsim {

// The report lines of one pass of `anchor` over the tags at `places` (the site's tags, in
// order): one per tag it hears, unless `errors` drops it. `errors` may be null (exact angles).
std::vector<std::string> site_reports(const Site& site, const SiteAnchor& anchor,
                                      const std::vector<TagPlace>& places, AngleErrors* errors,
                                      std::int64_t now_ms);

// The site log row of one tag: mac, time in ms since the epoch, floor, x, y, z (metres, z above
// the floor), 1 on stairs else 0.
std::string site_row(const SiteTag& tag, const TagPlace& place, std::int64_t now_ms);

struct SiteLinks {
    std::shared_ptr<ReportSink> sink;
    std::shared_ptr<spdlog::logger> program;
    std::shared_ptr<spdlog::logger> sitelog;
    std::shared_ptr<qelvar_serial::Clock> clock;
    // The pause after each pass of an anchor's reports.
    std::chrono::milliseconds report_pause = kReportPause;
    AngleErrorSettings errors;
    std::uint64_t seed = 0;
    // Replaces every tag's speed (metres per second).
    std::optional<double> speed;
};

// Starts the threads, which run until the process ends.
void start_site(Site site, SiteLinks links);

}  // namespace anchorsim
