// Opening SFTP sessions against a real OpenSSH server: host keys, logins, a missing subsystem and a
// server that stops answering.
#include "server.hpp"

#include "storage/sftp/host_keys.hpp"

#include <cerrno>

using namespace qv;
using namespace qv::test;
using Clock = std::chrono::steady_clock;

namespace {

// Opens real SFTP sessions and checks both whether they succeed and the exact or leading error
// text. The tests follow the stages of a connection: host key, login, subsystem, then requests on
// an open session. The fixture records the server's key beforehand, so login tests get past the
// host key check, while host key tests replace that file. Time limits are tested by freezing
// server processes and measuring that the call returns soon after its limit.
class Opening : public SshServer {
  protected:
    std::string unknown_host() const { return sftp::unknown_host_text("127.0.0.1", port); }
};

} // namespace

TEST_F(Opening, HostKeyDecisions) {
    const std::string name = "[127.0.0.1]:" + std::to_string(port);
    // The key the server really presents; the next two are never presented and play the changed
    // key and the key of another type.
    const std::string served = fixture_key("host_ed25519.pub");
    const std::string changed = fixture_key("changed_ed25519.pub");
    const std::string other = fixture_key("other_ecdsa.pub");
    struct Case {
        const char* what;
        std::optional<std::string> file; // none: no known_hosts at all
        bool open_trusting, open_distrusting;
    };
    // Trust changes the result in one row, "bad line only", where the record cannot be read. An
    // entry for the bare host name does not count for this port, even with the right key and trust
    // on.
    const Case cases[] = {
        {"scanned", read_text(fixture_path("known_hosts_scanned")), true, true},
        {"hashed", read_text(fixture_path("known_hosts_hashed")), true, true},
        {"bare host name on another port", "127.0.0.1 ssh-ed25519 " + served + "\n", false, false},
        {"other key type only", name + " ecdsa-sha2-nistp256 " + other + "\n", false, false},
        {"changed key", name + " ssh-ed25519 " + changed + "\n", false, false},
        {"changed key beside the right one",
         name + " ssh-ed25519 " + served + "\n" + name + " ssh-ed25519 " + changed + "\n", false, false},
        {"no file", std::nullopt, false, false},
        {"bad line before a good one", name + " ssh-ed25519 @@@\n" + name + " ssh-ed25519 " + served + "\n",
         true, true},
        {"bad line only", name + " ssh-ed25519 @@@\n", true, false},
        {"revoked", "@revoked * ssh-ed25519 " + served + "\n" + name + " ssh-ed25519 " + served + "\n", false,
         false},
    };
    for (const auto& c : cases) {
        std::error_code ignored;
        // Clears what setup or the previous row wrote, so the "no file" row really has none. The
        // error code covers a file that is already absent.
        fs::remove(home / ".ssh" / "known_hosts", ignored);
        if (c.file)
            known_hosts(*c.file);
        for (bool trust : {true, false}) {
            // Built anew for each attempt, because opening takes the settings by move.
            auto settings = with_password(password);
            settings.trust_new_host = trust;
            auto session = sftp::open_sftp(std::move(settings));
            bool expected = trust ? c.open_trusting : c.open_distrusting;
            if (expected) {
                // The message after the check is evaluated only when the check fails, so error()
                // is not called on an open session.
                EXPECT_TRUE(session) << c.what << " trust " << trust << ": " << session.error().message();
                continue;
            }
            ASSERT_FALSE(session) << c.what << " trust " << trust;
            // Refusals share one text, whether the key is unrecorded, changed or revoked.
            EXPECT_EQ(session.error().message(), unknown_host()) << c.what << " trust " << trust;
        }
    }
}

TEST_F(Opening, RefusedHostKeyText) {
    known_hosts("");
    auto session = sftp::open_sftp(with_password(password));
    ASSERT_FALSE(session);
    // The wording is spelled out here, while the other tests build it with unknown_host_text and
    // would follow a changed text unnoticed.
    EXPECT_EQ(
        session.error().message(),
        "UNKNOWN_HOST127.0.0.1: host key is not in ~/.ssh/known_hosts, or does not match the recorded one. "
        "Verify the server, then run: ssh -p " +
            std::to_string(port) + " 127.0.0.1");
}

TEST_F(Opening, LogsInWithAPasswordOrKeyAndSaysWhichFailed) {
    const std::string key = fixture_path("user_key").string();
    const std::string key_pw = fixture_path("user_key_pw").string();
    const std::string stranger = fixture_path("changed_ed25519").string(); // a key the server does not know
    // HOME is the test's temporary folder, so this copy is what "~/my_key" must lead to.
    fs::copy_file(key, home / "my_key");
    const std::string key_failed = "Key authentication failed. Check the key path and passphrase.";
    const std::string password_failed = "Authentication failed. Check the username and password.";
    struct Case {
        const char* what;
        // The secret is the account password when the key path is empty, and the key's passphrase
        // otherwise.
        std::string key_path, secret;
        std::optional<std::string> error; // none: opens
    };
    // The key path decides which message a failed login gives. A key the server does not know
    // fails as a key even though the stored secret is the right password, so that password does
    // not open the session. A key without encryption accepts a needless passphrase.
    const Case cases[] = {
        {"right password", "", password, std::nullopt},
        {"wrong password", "", password + "x", password_failed},
        {"empty password", "", "", password_failed},
        {"key", key, "", std::nullopt},
        {"a passphrase given to a plain key", key, password, std::nullopt},
        {"key with its passphrase", key_pw, passphrase, std::nullopt},
        {"key under ~/", "~/my_key", "", std::nullopt},
        {"key the server does not know, with a right password stored", stranger, password, key_failed},
        {"missing key file", home.string() + "/none", "",
         home.string() + "/none: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        auto session = sftp::open_sftp(with_key(c.key_path, c.secret));
        if (!c.error) {
            EXPECT_TRUE(session) << c.what << ": " << session.error().message();
            continue;
        }
        ASSERT_FALSE(session) << c.what;
        EXPECT_EQ(session.error().message(), *c.error) << c.what;
    }
}

TEST_F(Opening, UnreadableKeysSendNothing) {
    const std::string key_pw = fixture_path("user_key_pw").string();
    // The key is encrypted, so it can be read neither without a passphrase nor with a wrong one.
    for (const auto& secret : {std::string(), passphrase + "x"}) {
        auto session = sftp::open_sftp(with_key(key_pw, secret));
        ASSERT_FALSE(session);
        // The text starts with the key's path, which tells an unreadable key from one that the
        // server turned down.
        EXPECT_TRUE(session.error().message().starts_with(key_pw + ": ")) << session.error().message();
    }
}

TEST_F(Opening, ServerWithoutTheSubsystemFailsInTime) {
    // The second server needs its own entry, as the port is part of the recorded name; without it
    // the host key would be refused before the subsystem is asked for.
    known_hosts("[127.0.0.1]:" + std::to_string(bare_port) + " ssh-ed25519 " +
                fixture_key("host_ed25519.pub") + "\n");
    auto settings = with_password(password);
    settings.port = bare_port;
    auto start = Clock::now();
    auto session = sftp::open_sftp(std::move(settings));
    ASSERT_FALSE(session);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(session.error().message().empty());
    // A refused host key would also fail quickly, so this rules it out as the cause.
    EXPECT_FALSE(session.error().message().starts_with("UNKNOWN_HOST")) << session.error().message();
}

TEST_F(Opening, SilentServerFailsInTime) {
    // The listener is frozen too. The kernel can still complete the TCP connection for it, but no
    // process answers, so the client has to rely on its own limit.
    stop_server("bare_pid", true);
    auto settings = with_password(password);
    settings.port = bare_port;
    // One second keeps the test short; the bound of four below leaves room for a slow machine.
    settings.open_limit = std::chrono::seconds(1);
    auto start = Clock::now();
    auto session = sftp::open_sftp(std::move(settings));
    ASSERT_FALSE(session);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(session.error().message().starts_with("127.0.0.1:" + std::to_string(bare_port) + ": "))
        << session.error().message();
}

TEST_F(Opening, FailuresNameHostAndEffectivePort) {
    struct Case {
        std::uint16_t saved, effective;
    };
    // A saved port of 0 stands for the default, so the error must name 22; port 1 must appear
    // unchanged.
    const Case cases[] = {{1, 1}, {0, 22}};
    for (const auto& c : cases) {
        auto settings = with_password(password);
        settings.port = c.saved;
        auto session = sftp::open_sftp(std::move(settings));
        ASSERT_FALSE(session);
        const auto& text = session.error().message();
        // Port 22 may have a server of its own on some machines: then its key is unknown here.
        EXPECT_TRUE(text.starts_with("127.0.0.1:" + std::to_string(c.effective) + ": ") ||
                    text == sftp::unknown_host_text("127.0.0.1", c.effective))
            << text;
    }
}

TEST_F(Opening, StalledRequestTimesOutAndEndsTheSession) {
    auto settings = with_password(password);
    settings.request_limit = std::chrono::seconds(1);
    auto opened = sftp::open_sftp(std::move(settings));
    ASSERT_TRUE(opened) << opened.error().message();
    auto session = *opened;
    // A first listing must succeed, so that the later failure can come only from the stall and not
    // from the folder or the login.
    ASSERT_TRUE(session->list(folder.string()));
    // Freezes the processes serving open connections and leaves the listener running.
    stop_server("pid", false);
    auto start = Clock::now();
    auto listed = session->list(folder.string());
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "Timeout");
    EXPECT_EQ(listed.error().os_code(), ETIMEDOUT) << "the registry drops a session that failed so";
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    // The session is marked as broken after the timeout, so its holder can tell that it needs a
    // new one.
    EXPECT_TRUE(session->broken());
    // A different request on the same session fails with the same text: one timeout ends the
    // session, not just the listing.
    auto again = session->stat(folder.string(), sftp::Links::Keep);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Timeout");
}

TEST_F(Opening, NamesEachServerStatusInItsText) {
    auto session = open();
    // open() has already recorded the reason; stopping here avoids using a null session.
    ASSERT_TRUE(session);
    auto missing = session->stat((folder / "none").string(), sftp::Links::Keep);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message().starts_with("No such file: ")) << missing.error().message();
    // Callers can recognise a missing file through this flag and need not compare texts.
    EXPECT_TRUE(missing.error().is_not_found());
    // Relies on the login user having no right to read this folder.
    auto denied = session->list("/root");
    ASSERT_FALSE(denied);
    EXPECT_TRUE(denied.error().message().starts_with("Permission denied: ")) << denied.error().message();
}
