#include <anchorsim/tag_loop.hpp>

#include <anchorsim/constants.hpp>

#include <mutex>

namespace anchorsim {

void run_tag_loop(FakeTag& tag, TagList& tags, spdlog::logger& taglog, qelvar_serial::Clock& clock,
                  const std::function<bool()>& should_stop) {
    while (!(should_stop && should_stop())) {
        clock.sleep_for(TAG_DELAY_PER_UPDATE);
        std::lock_guard lock(tags.tags_mutex);
        tag.update();
        taglog.info(tag.csv_row());
    }
}

}  // namespace anchorsim
