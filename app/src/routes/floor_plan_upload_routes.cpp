// PUT "/api/floorplan": a new floor-plan image from a multipart form. The first file of the form
// is saved in a temporary folder, verified by a complete decode, re-encoded in the format its
// content has and stored as "uploaded_floorplan.<FORMAT>" in the floor-plan folder (by a rename,
// so a failure never leaves half a file); then the record and "config.json" follow. A refused or
// failed upload changes neither. The temporary folder goes however the request ends.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <restinio/helpers/file_upload.hpp>

#include "app/configfile.hpp"
#include "app/floor_plan_check.hpp"
#include "app/floor_plan_image.hpp"
#include "app/logging.hpp"
#include "app/number_text.hpp"
#include "app/routes/routes.hpp"
#include "app/unsaved_change.hpp"
#include "routes/floor_plan_receive.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr const char* kUploadEndpoint = "/api/floorplan";

// A private folder under the system's temporary folder, removed with its content at destruction.
class temporary_folder {
  public:
    temporary_folder() {
        std::string pattern = (fs::temp_directory_path() / "aoa-floorplan-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~temporary_folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    const fs::path& path() const noexcept { return path_; }

  private:
    fs::path path_;
};

// An uploaded file of the form; `body` points into the request's body.
struct uploaded_file {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string_view body;
};

std::string_view enumeration_error_text(restinio::file_upload::enumeration_error_t error) {
    using restinio::file_upload::enumeration_error_t;
    switch (error) {
        case enumeration_error_t::content_type_field_not_found:
            return "the request has no Content-Type";
        case enumeration_error_t::content_type_field_parse_error:
        case enumeration_error_t::content_type_field_inappropriate_value:
        case enumeration_error_t::illegal_boundary_value:
            return "the request is not a multipart form";
        case enumeration_error_t::content_disposition_field_parse_error:
        case enumeration_error_t::content_disposition_field_inappropriate_value:
            return "a part of the form has an invalid Content-Disposition";
        case enumeration_error_t::no_parts_found:
        case enumeration_error_t::no_files_found:
            return "no file uploaded";
        default:
            return "the form cannot be read";
    }
}

// The files of the multipart form, in order. Throws when the body is no multipart form or holds no
// file.
std::vector<uploaded_file> uploaded_files(const request_handle& request) {
    std::vector<uploaded_file> files;
    const auto result = restinio::file_upload::enumerate_parts_with_files(
        *request, [&files](restinio::file_upload::part_description_t part) {
            uploaded_file file;
            file.field = part.name;
            file.filename = part.filename_star.value_or(part.filename.value_or(""));
            file.content_type = std::string(
                part.fields.opt_value_of(restinio::http_field::content_type).value_or(""));
            file.body = part.body;
            files.push_back(std::move(file));
            return restinio::file_upload::handling_result_t::continue_enumeration;
        });
    if (!result) throw std::runtime_error(std::string(enumeration_error_text(result.error())));
    if (files.empty()) throw std::runtime_error("no file uploaded");
    return files;
}

void print_uploaded_files(const std::vector<uploaded_file>& files) {
    std::string line = "[";
    for (std::size_t i = 0; i < files.size(); ++i) {
        line += (i == 0 ? "" : ", ") + std::string("('") + files[i].field + "', '" +
                files[i].filename + "', '" + files[i].content_type + "')";
    }
    std::cout << escape_control_characters(line + "]") << std::endl;
}

void save(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot save the upload as " + file.string());
}

}  // namespace

std::optional<received_plan> receive_plan_image(const request_handle& request,
                                                const std::string& folder_path,
                                                const std::string& stem,
                                                std::string_view endpoint) {
    const auto log = console_logger("routes");
    const temporary_folder folder;
    log->info("{} files:", endpoint);
    const auto files = uploaded_files(request);
    print_uploaded_files(files);

    const fs::path upload = folder.path() / "new_floor_plan.tbd";
    save(upload, files.front().body);
    log->debug("{} Saving as '{}', mimetype='{}'", endpoint, upload.string(),
               files.front().content_type);
    log->debug("{} Verifying", endpoint);

    const auto image = verify_image(upload.string());
    if (!image) {
        log->info("{} Verification of uploaded image failed: {}", endpoint, upload.string());
        return std::nullopt;
    }
    const std::string target = fs::absolute(fs::path(folder_path) / (stem + "." + image->format))
                                   .lexically_normal()
                                   .string();
    log->debug("{} Saving as '{}'", endpoint, target);
    convert_image(upload, target, image->format);
    return received_plan{target, static_cast<int>(image->width), static_cast<int>(image->height)};
}

namespace {

json_answer upload_floor_plan(const anchor_list& anchors, appconfig& record,
                              const request_handle& request) {
    const auto log = console_logger("routes");
    const double prev_x = record.floor_plan_size_x;
    const double prev_y = record.floor_plan_size_y;
    const double prev_aspect_ratio = round_to(prev_x / prev_y, 3);

    const auto received =
        receive_plan_image(request, record.floor_plans, "uploaded_floorplan", kUploadEndpoint);
    if (!received) {
        return {restinio::status_ok(), {{"success", false}, {"reason", "Not a valid image file"}}};
    }
    const int width = received->width;
    const int height = received->height;
    const double aspect_ratio = static_cast<double>(width) / height;
    const std::string& target = received->path;

    double new_x = prev_x;
    double new_y = prev_y;
    double new_aspect_ratio = prev_aspect_ratio;
    if (const auto replacement = check_image_size(width, height, prev_x, prev_y)) {
        new_x = replacement->floor_plan_size_x;
        new_y = replacement->floor_plan_size_y;
        new_aspect_ratio = replacement->floor_plan_aspect_ratio;
    }

    log->debug("/api/floorplan Updating configuration file");
    record.current_floor_plan = target;
    record.floorplan_image_size = {width, height};
    record.floorplan_image_aspect_ratio = aspect_ratio;
    record.floor_plan_size_x = new_x;
    record.floor_plan_size_y = new_y;
    bool saved = replace_configfile_element(record, "current_floor_plan", target);
    saved = replace_configfile_element(record, "floor_plan_size_x", new_x) && saved;
    saved = replace_configfile_element(record, "floor_plan_size_y", new_y) && saved;

    auto out_of_range = check_floor_plan(anchors, new_x, new_y);
    log->debug("/api/floorplan Done");

    json_answer answer{restinio::status_ok(),
                       {{"success", true},
                        {"image_size", {width, height}},
                        {"floor_plan_size_x", new_x},
                        {"floor_plan_size_y", new_y},
                        {"floor_plan_aspect_ratio", new_aspect_ratio},
                        {"floor_plan_prev_size_x ", prev_x},
                        {"floor_plan_prev_size_y ", prev_y},
                        {"floor_plan_prev_aspect_ratio", prev_aspect_ratio},
                        {"anchors_out_of_range", std::move(out_of_range)}}};
    if (!saved) return not_saved(std::move(answer), kConfigNotSaved);
    return answer;
}

}  // namespace

json_answer upload_ground_floor_plan(web_application& web, const request_handle& request) {
    try {
        return upload_floor_plan(web.pipeline().anchors, web.config(), request);
    } catch (...) {
        return floor_plan_failure(kUploadEndpoint, std::current_exception());
    }
}

void register_floor_plan_upload_routes(web_application& web) {
    web.router().http_put("/api/floorplan", [&web](request_handle request, route_params) {
        return post_to_link_worker(web.worker(), request, [&web, request] {
            try {
                return upload_floor_plan(web.pipeline().anchors, web.config(), request);
            } catch (...) {
                return floor_plan_failure(kUploadEndpoint, std::current_exception());
            }
        });
    });
}

}  // namespace app
