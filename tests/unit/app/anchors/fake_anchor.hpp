#pragma once
// A fake anchor on the far end of a socat pty pair: a thread that reads CR-terminated AT commands
// and answers them the way a device would, or in one of the ways a faulty one does. Its behaviour
// and MAC can be changed while it runs (to move an anchor to another port, for instance).

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace anchor_test {

enum class answer {
    ok,            // "OK" to every command
    error,         // "ERROR" to the direction-finding switches
    silent,        // no reply at all
    echo,          // the command echoed, then "OK"
    late_ok,       // "OK" only after 1.5 s
    garbage,       // bytes that are no reply, without a line end
    half_line,     // "+UMLA:02F1" and nothing more, to every command
    reports_first  // +UUDF report lines before every reply
};

class fake_anchor {
  public:
    // `port`: the far end of the pair; `mac`: 12 hexadecimal digits.
    fake_anchor(std::string port, std::string mac, answer behaviour = answer::ok);
    ~fake_anchor();
    fake_anchor(const fake_anchor&) = delete;
    fake_anchor& operator=(const fake_anchor&) = delete;

    void set_mac(std::string mac);
    void set_behaviour(answer behaviour);
    // Commands received so far, in order, without their CR.
    std::vector<std::string> commands() const;
    int count(const std::string& command) const;

  private:
    void run();
    std::string reply_to(const std::string& command);

    std::string port_;
    mutable std::mutex mutex_;
    std::string mac_;
    answer behaviour_;
    std::vector<std::string> commands_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A +UUDF report line of `anchor_id` (as reports carry it, without ":") for the tag `tag`.
std::string report_line(const std::string& anchor_id, const std::string& tag = "6C1DEBA41680");

}  // namespace anchor_test
