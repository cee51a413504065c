#include "anchor_ring.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>
#include <stdexcept>

#include <df_report/report_writer.hpp>

namespace load {
namespace {

constexpr double kCentre = 3;
constexpr double kRadius = 3;

double degrees(double radians) {
    return radians * 180 / std::numbers::pi;
}

}  // namespace

std::vector<anchor_pose> anchor_ring(int count, int floors) {
    if (count < 1 || count > 100) throw std::invalid_argument("anchors must be 1..100");
    if (floors < 1 || count % floors != 0) {
        throw std::invalid_argument("the anchors must divide evenly over the floors");
    }
    const int per_floor = count / floors;
    std::vector<anchor_pose> anchors;
    for (int k = 0; k < count; ++k) {
        // Start in the corner direction so four anchors sit where the demo square's corners face.
        const double angle = std::numbers::pi * (1.25 + 2.0 * (k % per_floor) / per_floor);
        anchor_pose pose;
        char mac[24];
        std::snprintf(mac, sizeof mac, "02:F1:A7:%02X:%02X:02", 0x91 + k, k + 1);
        pose.mac = mac;
        for (char c : pose.mac) {
            if (c != ':') pose.id += c;
        }
        pose.x = kCentre + kRadius * std::cos(angle);
        pose.y = kCentre + kRadius * std::sin(angle);
        // Facing the centre: the bearing from the anchor to the centre, in 0..360.
        pose.azimuth = std::fmod(degrees(angle) + 180, 360);
        pose.floor = k / per_floor;
        anchors.push_back(pose);
    }
    return anchors;
}

datagram_source::datagram_source(std::vector<anchor_pose> anchors, int tags, bool moving,
                                 int heard_by, int sway_rounds)
    : anchors_(std::move(anchors)),
      tags_(tags),
      moving_(moving),
      heard_by_(heard_by == 0 ? static_cast<int>(anchors_.size()) : heard_by),
      per_tag_(heard_by_),
      sway_rounds_(sway_rounds) {
    if (tags < 1) throw std::invalid_argument("tags must be at least 1");
    if (heard_by_ < 1 || heard_by_ > static_cast<int>(anchors_.size())) {
        throw std::invalid_argument("a tag must be heard by 1..anchors anchors");
    }
    if (sway_rounds_ < 1) throw std::invalid_argument("sway_rounds must be at least 1");
    const int side = static_cast<int>(std::ceil(std::sqrt(tags)));
    for (int t = 0; t < tags; ++t) {
        char id[16];
        std::snprintf(id, sizeof id, "CAFE%08X", t + 1);
        ids_.emplace_back(id);
        // A grid inside 1..5 m lies within the anchors' circle, so in front of each of them.
        const double x = 1 + 4.0 * (t % side + 0.5) / side;
        const double y = 1 + 4.0 * (t / side + 0.5) / side;
        for (const auto& a : anchors_) {
            const double bearing = degrees(std::atan2(y - a.y, x - a.x));
            azimuths_.push_back(std::fmod(a.azimuth - bearing + 540, 360) - 180);
        }
    }
    const int floors = anchors_.back().floor + 1;
    if (heard_by_ == static_cast<int>(anchors_.size()) && floors == 1) return;
    // The anchors of a floor nearest to a tag, nearest first (ties by their order).
    const auto nearest = [this, side](int t, int floor, int count) {
        const double x = 1 + 4.0 * (t % side + 0.5) / side;
        const double y = 1 + 4.0 * (t / side + 0.5) / side;
        std::vector<std::size_t> on_floor;
        for (std::size_t a = 0; a < anchors_.size(); ++a) {
            if (anchors_[a].floor == floor) on_floor.push_back(a);
        }
        const auto distance = [&](std::size_t a) {
            return std::hypot(anchors_[a].x - x, anchors_[a].y - y);
        };
        std::stable_sort(on_floor.begin(), on_floor.end(),
                         [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
        if (count > static_cast<int>(on_floor.size())) {
            throw std::invalid_argument("a tag must be heard by at most the anchors of a floor");
        }
        on_floor.resize(static_cast<std::size_t>(count));
        return on_floor;
    };
    const int other_floor_anchors = floors > 1 ? 2 : 0;
    per_tag_ = heard_by_ + other_floor_anchors;
    for (int t = 0; t < tags; ++t) {
        const int floor = t % floors;
        auto hearing = nearest(t, floor, heard_by_);
        if (floors > 1) {
            const auto other = nearest(t, (floor + 1) % floors, other_floor_anchors);
            hearing.insert(hearing.end(), other.begin(), other.end());
        }
        hearing_.push_back(std::move(hearing));
    }
}

std::string datagram_source::make(std::uint64_t index, std::int64_t marker) const {
    const auto per_tag = static_cast<std::uint64_t>(per_tag_);
    const auto tag = static_cast<std::size_t>((index / per_tag) % tags_);
    if (!hearing_.empty()) return datagram(tag, hearing_[tag][index % per_tag], index, marker);
    const auto anchor = static_cast<std::size_t>((tag + index % per_tag) % anchors_.size());
    return datagram(tag, anchor, index, marker);
}

std::string datagram_source::make_from(std::size_t anchor, std::int64_t marker) const {
    return datagram(0, anchor % anchors_.size(), 0, marker);
}

std::string datagram_source::datagram(std::size_t tag, std::size_t anchor, std::uint64_t index,
                                      std::int64_t marker) const {
    const auto sway_every = round() * static_cast<std::uint64_t>(sway_rounds_);
    const double sway =
        moving_ ? static_cast<double>((index / sway_every) % 6) : 0.0;  // whole degrees
    return df_report::create_uudf(ids_[tag], azimuths_[tag * anchors_.size() + anchor] + sway, 0,
                                  anchors_[anchor].id, "load", std::nullopt, std::nullopt, marker);
}

}  // namespace load
