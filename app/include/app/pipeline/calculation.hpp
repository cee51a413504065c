#pragma once
// The calculation pass: for every tag that enough anchors hear (see coverage.hpp), average each
// of those anchors' buffered medians, make one position-engine input per configured anchor and
// solve for the tag's position. Runs on the reading-loop thread (it reads the tag buffers without a
// lock).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <lsq_locator/lsq_locator.hpp>
#include <nlohmann/json.hpp>

#include "app/anchors/anchor_health.hpp"
#include "app/anchors/anchor_list.hpp"
#include "app/pipeline/report_debug.hpp"
#include "app/pipeline/tag_buffers.hpp"
#include "app/site/coverage.hpp"

namespace app {

// One anchor's share of a position: its MAC text, the mean of its buffered medians and its
// configured "azimuthAngle" (in anglesH) or "tiltAngle" (in anglesV) as stored.
struct anchor_angle {
    std::shared_ptr<const std::string> mac;
    double mean = 0;
    nlohmann::ordered_json configured;
};

// The position result record of one complete tag. Kept as plain values (the pass's debug record
// shared, not copied) because most records are never written: to_json builds the record's JSON
// where it is written (dump log, websocket message), keys in this order:
//   beaconId, x, y, z, orvanex, orvaney, orvanez, anglesH [[mac, meanH, azimuthAngle], ...],
//   anglesV [[mac, meanV, tiltAngle], ...], button, lat, long,
//   debug_calculate_coordinates {timestamp_cc_utc_ms, timestamp_cc_utc_str, param_debug}
// where param_debug is the pass's debug record (null when none was given).
struct position_result {
    std::string beaconId;
    double x = 0;
    double y = 0;
    double z = 0;
    double orvanex = 0;
    double orvaney = 0;
    double orvanez = 0;
    std::vector<anchor_angle> anglesH;
    std::vector<anchor_angle> anglesV;
    std::int64_t button = 0;
    double lat = 0;
    double lon = 0;
    std::int64_t timestamp_cc_utc_ms = 0;
    std::shared_ptr<const report_debug> param_debug;
    // Millisecond time of the newest median (report) of the anchors used; not part of the JSON.
    std::int64_t newest_report_ms = 0;
    // The level of the floor the position is on (its z is above that floor); not part of the JSON.
    int floor = 0;

    nlohmann::ordered_json to_json() const;
};

// A pass's result list: one record per complete tag, in the order the tags first appear (anchors
// in list order, each anchor's tags in order of first report). The records are immutable and
// shared, and so are the fixed-size chunks that hold their pointers: a pass reuses the records of
// the tags it did not solve again and the chunks in which no record changed, so the list of a
// pass that solved one tag costs one new chunk and a table of chunk pointers, not a pointer per
// tag (and dropping an old list releases as little).
class position_list {
  public:
    using value_type = position_result;
    using record_ptr = std::shared_ptr<const position_result>;
    // Every chunk but the last holds kChunkSize records.
    static constexpr std::size_t kChunkSize = 64;
    using chunk = std::vector<record_ptr>;
    using chunk_ptr = std::shared_ptr<const chunk>;

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = position_result;
        using difference_type = std::ptrdiff_t;
        using pointer = const position_result*;
        using reference = const position_result&;

        const_iterator() = default;
        const_iterator(const position_list* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(list_, at_++); }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

      private:
        const position_list* list_ = nullptr;
        std::size_t at_ = 0;
    };

    position_list() = default;
    // A list of whole chunks (every one but the last full); throws std::invalid_argument
    // otherwise.
    explicit position_list(std::vector<chunk_ptr> chunks);

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void reserve(std::size_t count) { chunks_.reserve((count + kChunkSize - 1) / kChunkSize); }
    const position_result& operator[](std::size_t i) const { return *shared(i); }
    const position_result& front() const { return (*this)[0]; }
    const position_result& back() const { return (*this)[size_ - 1]; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size_); }

    void push_back(position_result record) {
        push_back(std::make_shared<const position_result>(std::move(record)));
    }
    void push_back(record_ptr record);
    // The shared record at `i`, for a list that reuses it.
    const record_ptr& shared(std::size_t i) const {
        return (*chunks_[i / kChunkSize])[i % kChunkSize];
    }
    const std::vector<chunk_ptr>& chunks() const noexcept { return chunks_; }

  private:
    std::vector<chunk_ptr> chunks_;
    std::size_t size_ = 0;
};

// In cloud mode, completes each record solved in the building model's frame (its "orvanex",
// "orvaney", "orvanez" set) before the pass shares it, given the last anchor that went into it.
// The cloud reporter installs it at start-up (pipeline::set_model_record_step): it smooths and
// reports the position and fills in the record's latitude and longitude. A cloud pass without one
// fails.
using model_record_step = std::function<void(position_result& record, const Anchor& last_anchor)>;

// What a pass takes from the server's mode: in cloud mode ("use_orvane") it solves in the building
// model's frame and completes each record with `model_step`. Each position it solves is counted in
// `solves` when given (the reading loop's passes count into the health figures).
// `coverage` says which anchors a tag is solved from; a pass made without it keeps the rule of
// every anchor. The age of the angles is measured against `now_ms` (0: the clock).
struct pass_mode {
    bool cloud = false;
    std::shared_ptr<const model_record_step> model_step;
    health::counter* solves = nullptr;
    coverage_rule coverage;
    std::int64_t now_ms = 0;
};

nlohmann::ordered_json to_json(const position_list& list);

// The text of to_json(list) in compact form (no indent), non-ASCII text as escapes when
// `ensure_ascii`, invalid UTF-8 replaced. A debug record shared by several records is written
// once and its text repeated, which spares a copy and a dump of it per record.
std::string to_json_text(const position_list& list, bool ensure_ascii);
// The same, at most `max_bytes` long: a record whose text would pass the bound is left out (and
// counted in `left_out`), later ones that fit are kept. With nothing left out the text is
// to_json_text's.
std::string to_json_text(const position_list& list, bool ensure_ascii, std::size_t max_bytes,
                         std::size_t& left_out);

// What the reading loop's passes keep from one pass to the next, so that a pass solves again only
// the tags whose buffers changed (see calculation_cache.hpp).
class calculation_cache;

// The pass over `anchors` (the pass's snapshot of the anchor list) and their tag `buffers`; every
// record solved in it
// shares `debug`. Empty when no anchor is configured. Throws when a configuration lacks a numeric
// pose key ("x", "y", "z", "azimuthAngle", "tiltAngle") and when the engine cannot solve
// (lsq_locator::SingularMatrix). Solves every complete tag.
position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                    const tag_buffers& buffers,
                                    std::shared_ptr<const report_debug> debug,
                                    const pass_mode& mode = {});

// The records a pass solved (rather than reused), in the order solved.
using solved_records = std::vector<std::shared_ptr<const position_result>>;

// The same pass, solving again only the tags that `cache` was told changed and those it has no
// record of (each record it solves is appended to `solved` when given); the others keep the records
// of the pass that solved them, which give the same positions, angles and button state, while their
// calculation time and param_debug stay those of that pass. In cloud mode every complete tag is
// solved (each solve also feeds the cloud report). Throws like the full pass, as long as any
// complete tag cannot be solved.
position_list calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                    const tag_buffers& buffers,
                                    std::shared_ptr<const report_debug> debug,
                                    calculation_cache& cache, solved_records* solved = nullptr,
                                    const pass_mode& mode = {});

// The same pass with its result list as JSON, each record's param_debug a copy of `debug`.
nlohmann::ordered_json calculate_coordinates(const std::vector<anchor_ptr>& anchors,
                                             const tag_buffers& buffers,
                                             const nlohmann::ordered_json* debug = nullptr);

// The engine input of one anchor in the floor-plan frame: its configured position, weight 1,
// rotations [azimuthAngle, -tiltAngle] about ["z", "y"], phi = -H and theta = 90 - V (the
// engine's phi turns the other way than the anchor's azimuth, and its theta counts from the
// anchor's own z axis, not from the horizon). Throws like calculate_coordinates.
lsq_locator::PosAnchor make_pos_anchor(const nlohmann::ordered_json& config, double mean_h,
                                       double mean_v);

// The engine's line of sight for an anchor's azimuth H and elevation V (degrees): phi = -H and
// theta = 90 - V, in radians, as every engine input of the pass has it (and the tracker's
// bearings).
lsq_locator::PosAnchor::InputLm line_of_sight(double h, double v);

}  // namespace app
