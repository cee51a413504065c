// The cloud reporter's share of the calculation pass: each position solved in the building
// model's frame is averaged with the tag's positions in the coordinate buffer, handed to the cloud
// report (throttled per tag), and the record takes the tag's last reported latitude and longitude.
#include "app/orvane/model_positions.hpp"

#include <mutex>
#include <stdexcept>
#include <vector>

#include <df_report/millis.hpp>

#include "app/anchors/anchor.hpp"
#include "app/pipeline/pipeline.hpp"

namespace app::orvane {

void report_model_position(cloud_client& module, const coordinate_buffer& coordinates,
                           position_result& record, const Anchor& last_anchor) {
    const auto* placed = dynamic_cast<const OrvaneAnchor*>(&last_anchor);
    if (placed == nullptr) {
        throw std::runtime_error("anchor " + last_anchor.mac +
                                 " is not placed by a cloud building model");
    }
    double sum_x = record.orvanex;
    double sum_y = record.orvaney;
    double sum_z = record.orvanez;
    double count = 1;
    const std::deque<result_list_ptr> buffered = coordinates.copy();
    for (const auto& list : buffered) {
        for (const auto& earlier : *list) {
            if (earlier.beaconId != record.beaconId) continue;
            sum_x += earlier.orvanex;
            sum_y += earlier.orvaney;
            sum_z += earlier.orvanez;
            count += 1;
        }
    }
    module.report_position(record.beaconId, sum_x / count, sum_y / count, sum_z / count,
                           placed->floorNumber, df_report::now_ms());
    const geo_position last = module.last_sent_position(record.beaconId);
    record.lat = last.latitude;
    record.lon = last.longitude;
}

void install_model_position_reporting(pipeline& state, std::shared_ptr<cloud_client> module) {
    const coordinate_buffer& coordinates = state.coordinates;
    state.set_model_record_step([module = std::move(module), &coordinates](
                                    position_result& record, const Anchor& last_anchor) {
        report_model_position(*module, coordinates, record, last_anchor);
    });
}

}  // namespace app::orvane
