#include <anchorsim/at_responder.hpp>
#include <anchorsim/escapes.hpp>

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using anchorsim::AnchorState;

constexpr AnchorState kEchoOn{false, true};
constexpr AnchorState kEchoOff{false, false};
constexpr AnchorState kRunning{true, true};

struct ResponderCase {
    const char* received;
    AnchorState before;
    const char* reply;
    AnchorState after;
};

class AtResponder : public ::testing::Test {
  protected:
    AtResponder() : anchor_("COM91", 91, 1, false), corner_("COM94", 94, 4, false) {}
    // Anchor 1 of four sits at (0, 0) facing 45; anchor 4 at (1, 1) facing 225.
    anchorsim::AnchorSim anchor_;
    anchorsim::AnchorSim corner_;
};

TEST_F(AtResponder, AnswersEveryCommandOfTheTable) {
    const ResponderCase cases[] = {
        {"AT\r", kEchoOn, "AT\r\r\nOK\r\n", kEchoOn},
        {"+++\r", kEchoOn, "+++\r\r\nOK\r\n", kEchoOn},
        {"AT&W\r", kEchoOn, "AT&W\r\r\nOK\r\n", kEchoOn},
        {"AT+UFACTORY\r", kEchoOn, "AT+UFACTORY\r\r\nOK\r\n", kEchoOn},
        {"ATO1\r", kEchoOn, "ATO1\r\r\nOK\r\n", kEchoOn},
        // A power cycle keeps direction finding and echo as they were.
        {"AT+CPWROFF\r", kRunning, "AT+CPWROFF\r\r\nOK\r\n\r\n+STARTUP\r\n", kRunning},
        {"AT+GMI\r", kEchoOff, "\r\n\"qelvar\"\r\nOK\r\n", kEchoOff},
        {"AT+CGMI\r", kEchoOff, "\r\n\"qelvar\"\r\nOK\r\n", kEchoOff},
        {"AT+GMM\r", kEchoOff, "\r\n\"TALO-K220\"\r\nOK\r\n", kEchoOff},
        {"AT+CGMM\r", kEchoOff, "\r\n\"TALO-K220\"\r\nOK\r\n", kEchoOff},
        {"AT+GMR\r", kEchoOff, "\r\n\"0.1.0-001\"\r\nOK\r\n", kEchoOff},
        {"AT+CGMR\r", kEchoOff, "\r\n\"0.1.0-001\"\r\nOK\r\n", kEchoOff},
        {"AT+GSN\r", kEchoOff, "\r\n\"429101999\"\r\nOK\r\n", kEchoOff},
        {"AT+CGSN\r", kEchoOff, "\r\n\"429101999\"\r\nOK\r\n", kEchoOff},
        {"AT+UBTLN?\r", kEchoOff, "\r\n+UBTLN:\"TALO-K220-910102\"\r\nOK\r\n", kEchoOff},
        {"AT+UDFENABLE=1\r", kEchoOn, "AT+UDFENABLE=1\r\r\nOK\r\n", kRunning},
        {"AT+UDFENABLE=0\r", kRunning, "AT+UDFENABLE=0\r\r\nOK\r\n", kEchoOn},
        {"AT+UDFENABLE=1\r", kRunning, "AT+UDFENABLE=1\r\r\nOK\r\n", kRunning},
        // No line end after the placeholder.
        {"AT+UDFTPOS=\r", kEchoOff, "\r\nTODOOK\r\n", kEchoOff},
        {"AT+UDFTPOS?\r", kEchoOff, "\r\nTODOOK\r\n", kEchoOff},
        {"AT+UDFAPOS?\r", kEchoOff, "\r\nAT+UDFAPOS:0.00,0.00,0.00,45,0\r\nOK\r\n", kEchoOff},
        {"AT+UMLA=1\r", kEchoOn, "AT+UMLA=1\r\r\n+UMLA:02F1A7910102\r\nOK\r\n", kEchoOn},
        {"AT+UMLA=2\r", kEchoOff, "\r\n+UMLA:02F1A7910100\r\nOK\r\n", kEchoOff},
        {"AT+UMLA=3\r", kEchoOff, "\r\n+UMLA:02F1A7910101\r\nOK\r\n", kEchoOff},
        {"AT+UMLA=4\r", kEchoOff, "\r\n+UMLA:02F1A7910103\r\nOK\r\n", kEchoOff},
        // The line that switches echo off is itself still echoed; the one that switches it on
        // is not.
        {"ATE0\r", kEchoOn, "ATE0\r\r\nOK\r\n", kEchoOff},
        {"ATE1\r", kEchoOff, "\r\nOK\r\n", kEchoOn},
        {"ATE0\r", kEchoOff, "\r\nOK\r\n", kEchoOff},
        {"ATI9\r", kEchoOff, "\r\n\"0.1.0-001\",\"TALO-K220-0.1.0-001-0-g259e42c3\"\r\nOK\r\n",
         kEchoOff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const auto exchange =
            anchorsim::respond(c.received, c.before, anchorsim::facts_of(anchor_));
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->reply, c.reply);
        EXPECT_EQ(exchange->state.df_running, c.after.df_running);
        EXPECT_EQ(exchange->state.echo, c.after.echo);
    }
}

TEST_F(AtResponder, MatchesWholeCommandsInAnyCaseAndRejectsTheRest) {
    const ResponderCase cases[] = {
        {"at+umla=1\r", kEchoOff, "\r\n+UMLA:02F1A7910102\r\nOK\r\n", kEchoOff},
        {"At+UdfEnable=1\r", kEchoOff, "\r\nOK\r\n", {true, false}},
        // Blanks and line ends around the command do not count; the echo keeps them.
        {"  at \r\n", kEchoOn, "  at \r\n\r\nOK\r\n", kEchoOn},
        {"AT", kEchoOn, "AT\r\nOK\r\n", kEchoOn},
        // Escapes are read before matching; the echo is of the bytes received.
        {"AT\\x2bGMI\r", kEchoOn, "AT\\x2bGMI\r\r\n\"qelvar\"\r\nOK\r\n", kEchoOn},
        {"AT+UDFCFG=15,1\r", kRunning, "AT+UDFCFG=15,1\r\r\nERROR\r\n", kRunning},
        {"AT+UMLA=5\r", kEchoOff, "\r\nERROR\r\n", kEchoOff},
        {"AT+UMLA=\r", kEchoOff, "\r\nERROR\r\n", kEchoOff},
        {"AT+UDFTPOS=1,2\r", kEchoOff, "\r\nERROR\r\n", kEchoOff},
        {"ATE\r", kEchoOff, "\r\nERROR\r\n", kEchoOff},
        {"A T\r", kEchoOff, "\r\nERROR\r\n", kEchoOff},
        // A bare line end is a line, and no command.
        {"\r", kEchoOn, "\r\r\nERROR\r\n", kEchoOn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const auto exchange =
            anchorsim::respond(c.received, c.before, anchorsim::facts_of(anchor_));
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->reply, c.reply);
        EXPECT_EQ(exchange->state.df_running, c.after.df_running);
        EXPECT_EQ(exchange->state.echo, c.after.echo);
    }
}

TEST_F(AtResponder, ReportsTheAnchorsOwnPlaceAndIdentity) {
    const auto facts = anchorsim::facts_of(corner_);
    EXPECT_EQ(anchorsim::respond("AT+UDFAPOS?\r", kEchoOff, facts)->reply,
              "\r\nAT+UDFAPOS:1.00,1.00,0.00,225,0\r\nOK\r\n");
    EXPECT_EQ(anchorsim::respond("AT+UMLA=1\r", kEchoOff, facts)->reply,
              "\r\n+UMLA:02F1A7940402\r\nOK\r\n");
    // After normalisation the query shows the new place.
    anchorsim::AnchorSim far("COM95", 95, 7, false);
    far.normalize(0, 2, 0, 4, 0, 0);
    EXPECT_EQ(anchorsim::respond("AT+UDFAPOS?\r", kEchoOff, anchorsim::facts_of(far))->reply,
              "\r\nAT+UDFAPOS:0.50,1.00,0.00,135,0\r\nOK\r\n");
}

TEST_F(AtResponder, NothingReceivedIsNoExchange) {
    EXPECT_FALSE(anchorsim::respond("", kEchoOn, anchorsim::facts_of(anchor_)));
}

TEST_F(AtResponder, UndecodableLineIsAFailureNotAReply) {
    EXPECT_THROW(anchorsim::respond("AT\\x4\r", kEchoOn, anchorsim::facts_of(anchor_)),
                 anchorsim::EscapeError);
}

struct EscapeCase {
    std::string bytes;
    std::optional<std::string> text;  // none: malformed
};

TEST(Escapes, InterpretsTheUsualSequencesAndRejectsMalformedOnes) {
    const EscapeCase cases[] = {
        {"AT+UMLA=1\r", "AT+UMLA=1\r"},
        {"a\\\\b", "a\\b"},
        {"\\n\\r\\t", "\n\r\t"},
        {"\\a\\b\\f\\v", "\a\b\f\v"},
        {"\\x41\\x62\\x2B", "Ab+"},
        {"\\'\\\"", "'\""},
        {"\\x00z", std::string("\0z", 2)},
        // Other characters after a backslash stay as they are.
        {"\\q\\1", "\\q\\1"},
        // Bytes above 127 pass one for one.
        {"\xC3\xA9", "\xC3\xA9"},
        {"", ""},
        {"\\", std::nullopt},
        {"AT\\", std::nullopt},
        {"\\x", std::nullopt},
        {"\\x4", std::nullopt},
        {"\\x4\r", std::nullopt},
        {"\\xZZ", std::nullopt},
        {"\\x4g", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        if (c.text) {
            EXPECT_EQ(anchorsim::interpret_escapes(c.bytes), *c.text);
        } else {
            EXPECT_THROW(anchorsim::interpret_escapes(c.bytes), anchorsim::EscapeError);
        }
    }
}

}  // namespace
