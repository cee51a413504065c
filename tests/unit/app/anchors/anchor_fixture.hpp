#pragma once
// A clean anchor link per test: a pipeline of its own (empty anchor list, no UDP receiver), the
// serial link with the local command mode, and socat pairs with fake anchors on their far ends in
// the test's own folder.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <test_support/socat_pair.hpp>

#include "app/mode_flags.hpp"
#include "app/pipeline/pipeline.hpp"
#include "app/pipeline/reading_loop.hpp"
#include "fake_anchor.hpp"

namespace anchor_test {

class AnchorLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        state.flags.use_serial = true;
        state.flags.use_udp = false;
        state.flags.use_pelcor = true;
        state.flags.use_orvane = false;
    }
    void TearDown() override {
        app::stop_reading_loop(state);
        state.anchors.clear();
        state.set_udp_receiver(nullptr);
        devices.clear();
        pairs.clear();
    }

    // A pair "<folder>/ttyAnchor<n>a" (the host's end) with a fake anchor on its "b" end.
    fake_anchor& add_device(const std::string& mac, answer behaviour = answer::ok) {
        const std::string name = "ttyAnchor" + std::to_string(pairs.size());
        pairs.push_back(std::make_unique<test_support::SocatPair>(folder.path(), name));
        devices.push_back(std::make_unique<fake_anchor>(pairs.back()->b(), mac, behaviour));
        return *devices.back();
    }
    std::string host_end(std::size_t index) const { return pairs.at(index)->a(); }
    // The glob that lists the host ends (for AOA_SERIAL_PORTS).
    std::string host_glob() const { return (folder.path() / "ttyAnchor*a").string(); }

    app::pipeline state;
    test_support::TempDir folder;
    std::vector<std::unique_ptr<test_support::SocatPair>> pairs;
    std::vector<std::unique_ptr<fake_anchor>> devices;
};

// Sets an environment variable for the lifetime of the object.
class scoped_environment {
  public:
    scoped_environment(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~scoped_environment() { ::unsetenv(name_); }

  private:
    const char* name_;
};

}  // namespace anchor_test
