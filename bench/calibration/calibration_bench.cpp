// Calibration accuracy and solve time, in process. Each seed sets the four anchors' true poses off
// their nominal ones (headings by up to --heading-error degrees either way, tilts likewise,
// positions horizontally by up to --position-error metres), makes the bearings a tag standing on
// six points for 5 s each would bring (20 reports a second per anchor), and fits heading, tilt and
// position from the nominal poses. Printed: per seed the worst anchor's errors, then their medians;
// and the median time of the solve for 4 anchors x 6,000 bearings.
//
//   build/bench/calibration/calibration_bench [--heading-error 10] [--tilt-error 0]
//       [--position-error 0.3] [--noise 1] [--geometry demo|wall] [--fit heading,tilt,position]
//       [--feasible]
//
// --feasible (for --noise 0): the poses that give exactly the same whole-degree reports at the six
// points as the true one, found by sampling heading, x and y about the true pose (z and tilt held
// at the true ones: the elevations pin them). No fit can tell these poses apart, so half the
// widest extent of their positions is the error that some true pose among them forces on any fit;
// printed with the fit's own error and that of their centroid (the best guess when each report's
// angle is taken as uniform over its whole degree).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/calibration/pose_fit.hpp"
#include "synthetic_bearings.hpp"

namespace {

using app::calibration::anchor_pose;
using calibration_synthetic::heading_difference;
using calibration_synthetic::observations_at;

struct options {
    double heading_error = 10;
    double tilt_error = 0;
    double position_error = 0.3;
    double noise = 1;
    std::string geometry = "demo";
    app::calibration::fit_choice fit;
    bool feasible = false;
};

struct worst {
    double heading = 0, tilt = 0, position = 0, rms_after = 0;
    // The reference: the nominal poses' own errors, before the fit.
    double heading_before = 0, position_before = 0, rms_before = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The demo: the simulator's square scaled to 6 m, anchors and tag at height 0. The wall: anchors
// 2.5 m up looking 15 degrees down, the tag held at 1 m.
std::vector<anchor_pose> nominal_anchors(const std::string& geometry) {
    const double z = geometry == "wall" ? 2.5 : 0;
    const double tilt = geometry == "wall" ? -15 : 0;
    return {{0, 0, z, 45, tilt}, {6, 0, z, 135, tilt}, {0, 6, z, 315, tilt}, {6, 6, z, 225, tilt}};
}

std::vector<Eigen::Vector3d> standing_points(const std::string& geometry) {
    const double z = geometry == "wall" ? 1 : 0;
    return {{1.5, 1.5, z}, {4.5, 1.5, z}, {3, 3, z}, {1.5, 4.5, z}, {4.5, 4.5, z}, {3, 5, z}};
}

anchor_pose true_pose(const anchor_pose& nominal, const options& o, std::mt19937_64& random) {
    std::uniform_real_distribution<double> unit(-1, 1);
    anchor_pose truth = nominal;
    truth.heading += o.heading_error * unit(random);
    truth.tilt += o.tilt_error * unit(random);
    const double direction = 3.141592653589793 * unit(random);
    const double distance = o.position_error * (0.5 + 0.5 * unit(random));
    truth.x += distance * std::cos(direction);
    truth.y += distance * std::sin(direction);
    return truth;
}

worst run_seed(const options& o, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    worst w;
    const auto points = standing_points(o.geometry);
    int a = 0;
    for (const auto& nominal : nominal_anchors(o.geometry)) {
        const anchor_pose truth = true_pose(nominal, o, random);
        const auto observations = observations_at(truth, points, 100, o.noise, seed * 100 + a++);
        const auto result = app::calibration::fit_pose(nominal, observations, o.fit);
        if (!result.after) {
            std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                        result.failure.c_str());
            return {999, 999, 999, 999, 0, 0, 0};
        }
        const anchor_pose& after = *result.after;
        w.heading = std::max(w.heading, heading_difference(after.heading, truth.heading));
        w.tilt = std::max(w.tilt, std::fabs(after.tilt - truth.tilt));
        w.position = std::max(w.position,
                              std::hypot(after.x - truth.x, after.y - truth.y, after.z - truth.z));
        w.rms_after = std::max(w.rms_after, result.rms_deg_after);
        w.heading_before =
            std::max(w.heading_before, heading_difference(nominal.heading, truth.heading));
        w.position_before =
            std::max(w.position_before,
                     std::hypot(nominal.x - truth.x, nominal.y - truth.y, nominal.z - truth.z));
        w.rms_before = std::max(w.rms_before, result.rms_deg_before);
    }
    return w;
}

struct feasible_set {
    std::size_t count = 0;
    double half_extent = 0;  // metres: half the widest extent of the positions, over directions
    double radius = 0;       // metres: the farthest position from the true one
    double centroid_error = 0;
    double heading_half_extent = 0;
};

// Poses of the same reports as `truth` at `points`, sampled in two rounds: a box of 2 degrees and
// 0.3 m about the truth, then the first round's bounding box widened by a fifth.
feasible_set feasible_about(const anchor_pose& truth, const std::vector<Eigen::Vector3d>& points,
                            std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::mt19937_64 no_noise(0);
    std::vector<std::pair<double, double>> reports;
    for (const auto& p : points)
        reports.push_back(calibration_synthetic::reported_angles(truth, p, 0, no_noise));
    const auto same = [&](const anchor_pose& pose) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (calibration_synthetic::reported_angles(pose, points[i], 0, no_noise) != reports[i])
                return false;
        }
        return true;
    };
    std::array<double, 3> lo = {-1, -0.15, -0.15}, hi = {1, 0.15, 0.15};
    std::vector<std::array<double, 3>> found;
    for (const int samples : {100000, 200000}) {
        found.clear();
        for (int i = 0; i < samples; ++i) {
            std::array<double, 3> d;
            for (int k = 0; k < 3; ++k)
                d[k] = std::uniform_real_distribution<double>(lo[k], hi[k])(random);
            anchor_pose pose = truth;
            pose.heading += d[0];
            pose.x += d[1];
            pose.y += d[2];
            if (same(pose)) found.push_back(d);
        }
        if (found.empty()) return {};
        std::array<double, 3> flo = found[0], fhi = found[0];
        for (const auto& d : found) {
            for (int k = 0; k < 3; ++k) {
                flo[k] = std::min(flo[k], d[k]);
                fhi[k] = std::max(fhi[k], d[k]);
            }
        }
        for (int k = 0; k < 3; ++k) {
            const double margin = 0.2 * (fhi[k] - flo[k]) + 1e-6;
            lo[k] = flo[k] - margin;
            hi[k] = fhi[k] + margin;
        }
    }
    feasible_set f;
    f.count = found.size();
    double cx = 0, cy = 0, hmin = 1e9, hmax = -1e9;
    for (const auto& d : found) {
        cx += d[1];
        cy += d[2];
        f.radius = std::max(f.radius, std::hypot(d[1], d[2]));
        hmin = std::min(hmin, d[0]);
        hmax = std::max(hmax, d[0]);
    }
    f.centroid_error = std::hypot(cx / found.size(), cy / found.size());
    f.heading_half_extent = (hmax - hmin) / 2;
    for (int a = 0; a < 180; ++a) {
        const double c = std::cos(a * 3.141592653589793 / 180),
                     s = std::sin(a * 3.141592653589793 / 180);
        double mn = 1e9, mx = -1e9;
        for (const auto& d : found) {
            mn = std::min(mn, c * d[1] + s * d[2]);
            mx = std::max(mx, c * d[1] + s * d[2]);
        }
        f.half_extent = std::max(f.half_extent, (mx - mn) / 2);
    }
    return f;
}

// Per seed, the worst anchor's: fit error, the feasible poses' half extent and the centroid's
// error (all positions, metres).
void print_feasible(const options& o) {
    std::vector<double> fits, halves, centroids;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        std::mt19937_64 random(seed);
        const auto points = standing_points(o.geometry);
        double fit_worst = 0, half_worst = 0, centroid_worst = 0, radius_worst = 0,
               heading_half = 0;
        int a = 0;
        for (const auto& nominal : nominal_anchors(o.geometry)) {
            const anchor_pose truth = true_pose(nominal, o, random);
            const auto observations = observations_at(truth, points, 100, 0, seed * 100 + a);
            const auto result = app::calibration::fit_pose(nominal, observations, o.fit);
            const feasible_set f = feasible_about(truth, points, seed * 1000 + a++);
            if (result.after) {
                fit_worst = std::max(
                    fit_worst, std::hypot(result.after->x - truth.x, result.after->y - truth.y,
                                          result.after->z - truth.z));
            }
            half_worst = std::max(half_worst, f.half_extent);
            radius_worst = std::max(radius_worst, f.radius);
            centroid_worst = std::max(centroid_worst, f.centroid_error);
            heading_half = std::max(heading_half, f.heading_half_extent);
            std::printf(
                "seed %llu anchor %d: %zu poses of the same reports found; positions: half extent "
                "%.4f m, farthest from the truth %.4f m, centroid %.4f m off; heading half extent "
                "%.3f deg\n",
                static_cast<unsigned long long>(seed), a, f.count, f.half_extent, f.radius,
                f.centroid_error, f.heading_half_extent);
        }
        std::printf(
            "seed %llu: worst anchor: fit %.4f m, same-report poses' half extent %.4f m (farthest "
            "%.4f m), their centroid %.4f m off, heading half extent %.3f deg\n",
            static_cast<unsigned long long>(seed), fit_worst, half_worst, radius_worst,
            centroid_worst, heading_half);
        fits.push_back(fit_worst);
        halves.push_back(half_worst);
        centroids.push_back(centroid_worst);
    }
    std::printf(
        "median of 3 seeds, worst anchor: fit %.4f m; half extent of the same-report poses %.4f m; "
        "their centroid %.4f m\n",
        median(fits), median(halves), median(centroids));
}

// The solve as the endpoint runs it for one tag: 4 anchors, 6,000 bearings each (six points).
double solve_seconds(const options& o, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const auto points = standing_points(o.geometry);
    std::vector<std::pair<anchor_pose, std::vector<app::calibration::observation>>> inputs;
    int a = 0;
    for (const auto& nominal : nominal_anchors(o.geometry)) {
        inputs.emplace_back(nominal, observations_at(true_pose(nominal, o, random), points, 1000,
                                                     o.noise, seed * 100 + a++));
    }
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [nominal, observations] : inputs) {
        const auto result = app::calibration::fit_pose(nominal, observations, o.fit);
        if (!result.after) std::printf("solve: %s\n", result.failure.c_str());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (key == "--heading-error")
            o.heading_error = std::atof(value);
        else if (key == "--tilt-error")
            o.tilt_error = std::atof(value);
        else if (key == "--position-error")
            o.position_error = std::atof(value);
        else if (key == "--noise")
            o.noise = std::atof(value);
        else if (key == "--feasible") {
            o.feasible = true;
            --i;
        } else if (key == "--geometry")
            o.geometry = value;
        else if (key == "--fit")
            o.fit = {std::strstr(value, "heading") != nullptr,
                     std::strstr(value, "tilt") != nullptr,
                     std::strstr(value, "position") != nullptr};
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    std::printf(
        "geometry %s, heading error %.1f deg, tilt error %.1f deg, position error %.2f m, "
        "noise %.1f deg, 6 points x 5 s, fit%s%s%s\n",
        o.geometry.c_str(), o.heading_error, o.tilt_error, o.position_error, o.noise,
        o.fit.heading ? " heading" : "", o.fit.tilt ? " tilt" : "",
        o.fit.position ? " position" : "");
    if (o.feasible) {
        print_feasible(o);
        return 0;
    }
    std::vector<double> heading, tilt, position, seconds;
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const worst w = run_seed(o, seed);
        std::printf(
            "seed %llu: worst anchor: heading %.3f deg, tilt %.3f deg, position %.4f m, "
            "rms after %.2f deg (before the fit: heading %.2f deg, position %.3f m, rms %.2f "
            "deg)\n",
            static_cast<unsigned long long>(seed), w.heading, w.tilt, w.position, w.rms_after,
            w.heading_before, w.position_before, w.rms_before);
        heading.push_back(w.heading);
        tilt.push_back(w.tilt);
        position.push_back(w.position);
        seconds.push_back(solve_seconds(o, seed));
    }
    std::printf(
        "median of 3 seeds: heading %.3f deg (goal 0.5), tilt %.3f deg (goal 1), "
        "position %.4f m (goal 0.05)\n",
        median(heading), median(tilt), median(position));
    std::printf("solve, 4 anchors x 6000 bearings: median %.3f s of 3 (goal < 1 s)\n",
                median(seconds));
    return 0;
}
