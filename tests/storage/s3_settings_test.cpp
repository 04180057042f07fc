// What an S3 connection hands its storage: the settings table, with the secret only beside a user.
#include "storage/s3/s3.hpp"

#include <gtest/gtest.h>

namespace qv::storage {
namespace {

// Checks how a connection record and its stored secret become S3 settings. The helper builds a
// record with a fixed bucket, and the table pairs each record and secret with the settings
// expected. Slashes at the end of the endpoint go, the root passes through as it is, and the
// secret is handed over only when a user is set.
Reach s3(std::string endpoint, std::string user, std::string region = "", std::string root = "") {
    Reach record;
    record.bucket = "photos";
    record.endpoint = std::move(endpoint);
    record.user = std::move(user);
    record.region = std::move(region);
    record.root = std::move(root);
    return record;
}

TEST(S3ConnectionSettings, TheSettingsTable) {
    // The expected settings go by position: bucket, region, endpoint, access key ID, secret, root.
    // An empty user therefore has to leave both the fourth and the fifth field empty.
    struct {
        std::string label;
        Reach record;
        std::string secret;
        S3Settings expected;
    } cases[] = {
        {"all set", s3("https://h.example.net", "AK", "eu-west-1", "base/"), "sk",
         {"photos", "eu-west-1", "https://h.example.net", "AK", "sk", "base/"}},
        {"trailing slashes dropped", s3("https://h.example.net//", "AK"), "sk",
         {"photos", "", "https://h.example.net", "AK", "sk", ""}},
        {"a secret without user is not handed over", s3("", ""), "stored", {"photos", "", "", "", "", ""}},
        {"a user without stored secret", s3("", "AK"), "", {"photos", "", "", "AK", "", ""}},
    };
    for (const auto& c : cases) {
        // Fields are compared one by one, so a failure shows which of them differs along with the
        // row's label.
        auto got = s3_settings(c.record, c.secret);
        EXPECT_EQ(got.bucket, c.expected.bucket) << c.label;
        EXPECT_EQ(got.region, c.expected.region) << c.label;
        EXPECT_EQ(got.endpoint, c.expected.endpoint) << c.label;
        EXPECT_EQ(got.access_key_id, c.expected.access_key_id) << c.label;
        EXPECT_EQ(got.secret_access_key, c.expected.secret_access_key) << c.label;
        EXPECT_EQ(got.root, c.expected.root) << c.label;
    }
}

} // namespace
} // namespace qv::storage
