// start_path and the shell operations behind the page's permission list.
#include "app/command_groups.hpp"
#include "app_config.hpp"
#include "test_shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

// One environment and the JSON text `start_path` must answer in it, quotes included.
struct EnvCase {
    const char* userprofile; // nullptr: unset
    const char* home;
    const char* expected;
};

TEST(StartPath, TakesTheFirstUsableVariableInOrderElseTheTop) {
    const EnvCase cases[] = {
        {"/profile", "/home/u", "\"/profile\""},
        {"", "/home/u", "\"\""}, // set but empty still wins
        {nullptr, "/home/u", "\"/home/u\""},
        {nullptr, "", "\"\""},
        {nullptr, nullptr, "\"/\""},
        {"\xff\xfe", "/home/u", "\"/home/u\""}, // not valid Unicode: skipped
    };
    test::Harness h;
    register_core_commands(h.table);
    for (const auto& c : cases) {
        // The environment belongs to the whole process, so each row sets or unsets both variables.
        // Otherwise a value from the previous row would leak in: the row with both unset would
        // still find "/home/u" or an empty HOME and never reach "/".
        c.userprofile ? setenv("USERPROFILE", c.userprofile, 1) : unsetenv("USERPROFILE");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        auto outcome = h.call("start_path", boost::json::object{});
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(outcome.answer->text, c.expected) << (c.userprofile ? c.userprofile : "<unset>");
    }
}

TEST(ShellOperations, PermissionListAndScopes) {
    test::Harness h;
    register_core_commands(h.table);
    // The same command succeeds from the harness's default window and fails from this one, so the
    // grant depends on the calling window and not just on the command name.
    auto other = std::make_shared<CallingWindow>(CallingWindow{"other"});

    auto version = h.call("plugin:app|version", boost::json::object{});
    EXPECT_EQ(version.answer->text, "\"0.9.22\"");
    auto elsewhere = h.call("plugin:app|version", boost::json::object{}, other);
    EXPECT_EQ(elsewhere.answer->kind, Answer::Kind::Failure);

    // Addresses outside the four patterns are refused before anything is opened.
    for (const char* url : {"file:///etc/passwd", "ftp://host/x", "javascript:alert(1)", "HTTP://x"}) {
        auto outcome = h.call("plugin:opener|open_url", boost::json::object{{"url", url}});
        ASSERT_TRUE(outcome.answer);
        EXPECT_EQ(outcome.answer->kind, Answer::Kind::Failure) << url;
        EXPECT_EQ(outcome.answer->text, std::string("Not allowed to open url ") + url);
    }
    // Operations that are not granted are not even commands.
    for (const char* name : {"plugin:os|hostname", "plugin:window|set_size", "plugin:process|exit"})
        EXPECT_FALSE(h.call(name, boost::json::object{}).recognised) << name;
}

TEST(ShellOperations, OpensOnlyWhatAScopePatternMatches) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"https://*", "https://example.org/a?b", true}, {"https://*", "https://", true},
        {"https://*", "http://example.org", false},    {"mailto:*", "mailto:a@b", true},
        {"tel:*", "tel:+123", true},                   {"tel:*", "xtel:1", false},
        {"a*b*c", "aXXbYYc", true},                    {"a*b*c", "aXXbYY", false},
        {"**", "anything/at/all", true},               {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(config::matches_scope(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(AppConfig, WindowAndIdentity) {
    auto config = config::app_config();
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& window = config.windows[0];
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Quorvel");
    EXPECT_EQ(window.width, 1280);
    EXPECT_EQ(window.height, 800);
    EXPECT_EQ(window.min_width, 900);
    EXPECT_EQ(window.min_height, 500);
    EXPECT_EQ(config.identifier, "com.halvane.quorvel");
    // The policy allows no inline script and no remote origin.
    const auto& csp = config.security.content_security_policy;
    // The closing semicolon is part of the search, so another source added after 'self' would make
    // this fail.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    // The bare prefix covers both http and https origins.
    EXPECT_EQ(csp.find("http"), std::string::npos);
}

TEST(AppConfig, MediaPlayOnlyFromTheGivenOrigin) {
    const auto policy = config::app_config().security.content_security_policy;
    const std::string origin = "http://127.0.0.1:41234";
    auto with = config::with_media_origin(policy, origin);
    // The origin has to be the last source of its directive, directly before the semicolon.
    EXPECT_NE(with.find("media-src 'self' blob: " + origin + ";"), std::string::npos) << with;
    // Nothing else may load from it.
    EXPECT_EQ(with.find(origin), with.rfind(origin));
    // The extra one is the separating space. The origin here has 22 characters, so the policy
    // grows by 23.
    EXPECT_EQ(with.size(), policy.size() + origin.size() + 1);
    EXPECT_EQ(config::with_media_origin(policy, ""), policy);
    // A final directive has no closing semicolon, so the origin goes at the end of the text.
    EXPECT_EQ(config::with_media_origin("default-src 'self'; media-src 'self'", "http://h:1"),
              "default-src 'self'; media-src 'self' http://h:1");
}

} // namespace
} // namespace qv
