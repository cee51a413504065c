#pragma once
// The loop of the tag thread: every TAG_DELAY_PER_UPDATE, move the tag and log its row.

#include <anchorsim/fake_tag.hpp>
#include <anchorsim/stand_plan.hpp>

#include <functional>

#include <spdlog/logger.h>
#include <qelvar_serial/clock.hpp>

namespace anchorsim {

// Runs until should_stop (asked before each update) says so; none: for good. With `stands` the
// tag stands where the plan puts it, and walks on from there once the plan is over.
void run_tag_loop(FakeTag& tag, TagList& tags, spdlog::logger& taglog, qelvar_serial::Clock& clock,
                  const std::function<bool()>& should_stop = {}, StandPlan* stands = nullptr);

}  // namespace anchorsim
