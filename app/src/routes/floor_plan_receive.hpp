#pragma once
// The floor-plan image of an upload: the first file of a multipart form, saved in a temporary
// folder, verified by a complete decode and re-encoded in the format its content has into the
// floor-plan folder (by a rename, so a failure never leaves half a file).

#include <optional>
#include <string>
#include <string_view>

#include "app/http/http_response.hpp"
#include "app/web_application.hpp"

namespace app {

struct received_plan {
    std::string path;  // absolute
    int width = 0;     // pixels
    int height = 0;
};

// Stores the image as "<stem>.<FORMAT>" in `folder`. Nothing when it is no valid image; throws
// when the body is no multipart form with a file or the image cannot be stored. `endpoint` names
// the upload in the console lines.
std::optional<received_plan> receive_plan_image(const request_handle& request,
                                                const std::string& folder, const std::string& stem,
                                                std::string_view endpoint);

// PUT "/api/floorplan" (the ground floor's plan): its answer.
json_answer upload_ground_floor_plan(web_application& web, const request_handle& request);

}  // namespace app
