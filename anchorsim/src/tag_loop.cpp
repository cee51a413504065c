#include <anchorsim/tag_loop.hpp>

#include <anchorsim/constants.hpp>

#include <thread_safety/mutex.hpp>

namespace anchorsim {

void run_tag_loop(FakeTag& tag, TagList& tags, spdlog::logger& taglog, qelvar_serial::Clock& clock,
                  const std::function<bool()>& should_stop, StandPlan* stands) {
    while (!(should_stop && should_stop())) {
        clock.sleep_for(TAG_DELAY_PER_UPDATE);
        thread_safety::mutex_lock lock(tags.tags_mutex);
        if (stands == nullptr || !stands->place(tag)) tag.update();
        taglog.info(tag.csv_row());
    }
}

}  // namespace anchorsim
