// Connection secrets in a real gnome-keyring: round trips, limits, what other programs see and
// leave, and the text when no secret store answers.
#include "conn/secrets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

namespace qv::conn {
namespace {

// Runs a shell command line (test-made texts only) and answers its standard output.
std::string shell(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

std::string target(const std::string& id) { return id + ".com.halvane.quorvel"; }

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(Secrets, RoundTripsAndLimits) {
    const std::string emoji = "\xf0\x9f\x98\x80"; // outside the BMP: two UTF-16 code units
    const std::string too_long = "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";
    struct Case {
        std::string label;
        std::string id;
        std::string secret;
        std::string refusal; // empty: stored
    };
    const Case cases[] = {
        {"plain", "home", "hunter2", ""},
        {"non-BMP text", "emoji", "p" + emoji + "w\xc3\xa9", ""},
        {"1280 code units of non-BMP characters", "full", repeat(emoji, 640), ""},
        {"1280 single units", "full-bmp", std::string(1280, 'x'), ""},
        {"1281 code units", "over", repeat(emoji, 640) + "x", too_long},
        {"id of 513 bytes", std::string(513, 'i'), "s", ""},
        {"id of 514 bytes", std::string(514, 'i'), "s", "Value of 'user' is longer than the platform limit of 513 chars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto stored = set_secret(c.id, c.secret);
        if (c.refusal.empty()) {
            ASSERT_TRUE(stored) << stored.error().message();
            EXPECT_EQ(get_secret(c.id), c.secret);
            EXPECT_TRUE(has_secret(c.id));
            continue;
        }
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().message(), c.refusal);
        EXPECT_EQ(get_secret(c.id), "");
        EXPECT_FALSE(has_secret(c.id));
    }
    // A refused secret leaves the stored one as it was.
    ASSERT_TRUE(set_secret("home", "first"));
    EXPECT_FALSE(set_secret("home", repeat("\xf0\x9f\x98\x80", 641)));
    EXPECT_EQ(get_secret("home"), "first");
    // Deleting with an id over the limit does nothing (and does not fail).
    delete_secret(std::string(514, 'i'));
    EXPECT_EQ(get_secret(std::string(513, 'i')), "s");
}

TEST(Secrets, EmptyDeletesAndNothingStoredReadsEmpty) {
    EXPECT_EQ(get_secret("never"), "");
    EXPECT_FALSE(has_secret("never"));
    EXPECT_TRUE(set_secret("never", "")); // nothing to delete is no failure
    ASSERT_TRUE(set_secret("a", "x"));
    ASSERT_TRUE(set_secret("b", "y"));
    EXPECT_TRUE(set_secret("a", ""));
    EXPECT_EQ(get_secret("a"), "");
    EXPECT_FALSE(has_secret("a"));
    delete_secret("b");
    EXPECT_FALSE(has_secret("b"));
    EXPECT_EQ(shell("secret-tool search --all target " + target("b") + " 2>&1"), "");
}

TEST(Secrets, WhatOtherProgramsSeeAndKeep) {
    ASSERT_TRUE(set_secret("home-nas", "pw"));
    auto listed = shell("secret-tool search --all target " + target("home-nas") + " 2>&1");
    EXPECT_NE(listed.find("label = home-nas.com.halvane.quorvel\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.target = home-nas.com.halvane.quorvel\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.service = com.halvane.quorvel\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.user = home-nas\n"), std::string::npos) << listed;
    EXPECT_EQ(shell("secret-tool lookup target " + target("home-nas")), "pw");

    // An item another program made (own label and attributes) is overwritten in place.
    shell("printf old | secret-tool store --label='Their label' target " + target("theirs") + " owner them");
    ASSERT_TRUE(set_secret("theirs", "new"));
    listed = shell("secret-tool search --all target " + target("theirs") + " 2>&1");
    EXPECT_NE(listed.find("label = Their label\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.owner = them\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("attribute.service"), std::string::npos) << listed;
    EXPECT_EQ(shell("secret-tool lookup target " + target("theirs")), "new");
    EXPECT_EQ(get_secret("theirs"), "new");

    // A secret that is no valid text reads as none.
    shell("printf '\\377\\376' | secret-tool store --label=x target " + target("bytes"));
    EXPECT_EQ(shell("secret-tool lookup target " + target("bytes")).size(), 2u);
    EXPECT_EQ(get_secret("bytes"), "");
}

TEST(Secrets, WipeClearsTheText) {
    std::string secret = "a secret longer than the short-string buffer";
    const char* bytes = secret.data();
    std::size_t size = secret.size();
    wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(bytes, size), std::string(size, '\0'));
}

// Run by CTest on a session bus that can start no service (not under the keyring script).
TEST(NoSecretService, SavingASecretFails) {
    auto stored = set_secret("a", "x");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message().starts_with("Couldn't access platform storage: "))
        << stored.error().message();
    EXPECT_GT(stored.error().message().size(), std::string("Couldn't access platform storage: ").size());
    EXPECT_EQ(get_secret("a"), "");
    EXPECT_FALSE(has_secret("a"));
    EXPECT_TRUE(set_secret("a", "")); // deleting never fails
}

} // namespace
} // namespace qv::conn
