#include "app/unsaved_change.hpp"

#include <string>

namespace app {

json_answer not_saved(json_answer answer, std::string_view message) {
    answer.body["success"] = false;
    answer.body["message"] = std::string(message);
    return answer;
}

}  // namespace app
