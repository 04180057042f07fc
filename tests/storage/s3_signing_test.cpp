// S3 request signing against botocore's signer, with the same inputs and a fixed date, for every
// request shape the adapter sends; and the pure pieces around it.
#include "storage/s3/detail.hpp"
#include "storage/s3/settings.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace qv::storage::s3 {
namespace {

namespace json = boost::json;

// Tests the parts of the S3 adapter that need no server. Request shapes are prepared with a fixed
// date and their headers compared with those of a reference signer run as a Python process.
// Further tables cover key encoding, the XML of answers and delete bodies, dates, usable keys and
// part sizes. The last group resolves settings into a host, region, credentials and key prefix,
// with a home folder and environment of its own, because the result depends on both.
struct Case {
    std::string label;
    RequestShape shape;
};

// Used by the signing test and the delete body test alike: a blank, the characters XML reserves,
// quotes and non-ASCII letters.
const std::vector<std::string> kDeleteKeys = {"a b.txt", "x&<y>'\"z", "dir/ünï/+#.bin"};

std::vector<Case> shapes() {
    std::string part_body(70'000, 'p');
    // The shape takes only the hash of the body, so the body is attached afterwards. Without it
    // the reference would sign an empty body and the two signatures would differ.
    auto part = upload_part_shape("big file.bin", "2~id+/=x", 7, sha256_hex(part_body));
    part.body = part_body;
    return {
        {"list with prefix holding space, plus, hash and non-ASCII",
         list_shape("photos 2024/a+b#c/ünï/", true, "", 1000)},
        {"list page with a continuation token", list_shape("", true, "1/tok+en=with spaces&more==", 1000)},
        {"walk list without delimiter", list_shape("deep/", false, "", 1)},
        {"head of a key with spaces and non-ASCII", head_shape("dir/ünï file#1+2.txt")},
        {"ranged get", range_shape("dir/f.bin", 100, 2'097'251)},
        {"put with a body", put_shape("dir/new file.txt", "hello\nworld")},
        {"put of a folder marker", put_shape("new folder/", "")},
        {"delete one key", delete_shape("a%2Fb/c")},
        {"delete objects", delete_objects_shape(kDeleteKeys)},
        {"start multipart upload", start_upload_shape("big file.bin")},
        {"upload part", part},
        {"complete multipart upload", complete_upload_shape("big file.bin", "2~id+/=x", std::vector<std::string>{"\"e1\"", "\"e2\""})},
        {"abort multipart upload", abort_upload_shape("big file.bin", "2~id+/=x")},
        {"copy", copy_shape("testbucket", "from dir/ä.txt", "to dir/ä.txt")},
    };
}

// Hands all requests to one Python process and returns everything it prints. popen is one-way, so
// the input goes through a file and only the output through the pipe. If the process cannot be
// started the result is empty, which the caller's JSON parse rejects.
std::string run_reference(const json::array& input) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("s3sign-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto in = dir / "in.json";
    // The temporary stream is flushed and closed at the end of this statement, before the command
    // reads the file.
    std::ofstream(in) << json::serialize(input);
    std::string command = "/usr/bin/python3 " QV_REFERENCE_SIGNER " < " + in.string();
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    // The output may be longer than the buffer and split anywhere, so pieces are appended until a
    // read returns nothing.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    ::pclose(pipe);
    std::filesystem::remove_all(dir);
    return out;
}

// One service as both signers need it: the endpoint as a URL for the reference, and the target as
// host, base path, bucket and region, in that order, for the code under test.
struct Site {
    std::string endpoint;
    Target target;
    Credentials credentials;
};

TEST(S3Signing, EveryRequestShapeMatchesTheReferenceSigner) {
    const std::string date = "20261217T112651Z";
    // The second setup differs where signing could go wrong: https, a bucket name with a dot,
    // another region, and a session token, which the first setup leaves empty.
    const std::vector<Site> setups = {
        {"http://127.0.0.1:14569",
         {"127.0.0.1:14569", "", "testbucket", "us-east-1"},
         {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""}},
        {"https://s3.eu-central-1.example.com",
         {"s3.eu-central-1.example.com", "", "my.bucket-1", "eu-central-1"},
         {"AKID2", "secret/with+chars", "session token/+="}},
    };
    json::array input;
    std::vector<std::pair<std::string, Headers>> ours;
    for (const auto& setup : setups) {
        for (const auto& [label, shape] : shapes()) {
            // The date is part of what is signed, so both sides must get the same fixed one.
            auto prepared = prepare_request(setup.target, shape, setup.credentials, date);
            // An array of pairs hands the query over in the shape's own order.
            json::array params;
            for (const auto& [name, value] : shape.query)
                params.push_back(json::array{json::value(name), json::value(value)});
            json::object headers;
            for (const auto& header : shape.headers)
                headers[header.name] = header.value;
            input.push_back(json::object{{"method", shape.method},
                                         {"endpoint", setup.endpoint},
                                         {"bucket", setup.target.bucket},
                                         {"key", shape.key},
                                         {"params", params},
                                         {"headers", headers},
                                         {"body", shape.body},
                                         {"region", setup.target.region},
                                         {"access_key_id", setup.credentials.access_key_id},
                                         {"secret_access_key", setup.credentials.secret_access_key},
                                         {"session_token", setup.credentials.session_token},
                                         {"date", date}});
            // Kept in step with the input array, because answers are matched to requests by
            // position. 2 setups with 14 shapes each give 28 entries.
            ours.emplace_back(setup.endpoint + " " + label, prepared.headers);
        }
    }
    auto answer = json::parse(run_reference(input)).as_array();
    // Fatal, since the loop below indexes the answers by our count.
    ASSERT_EQ(answer.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Maps ignore the order of headers but still catch a missing, extra or different one on
        // either side.
        std::map<std::string, std::string> expected, actual;
        for (const auto& [name, value] : answer[i].as_object())
            expected[std::string(name)] = std::string(value.as_string());
        for (const auto& header : ours[i].second)
            actual[header.name] = header.value;
        EXPECT_EQ(actual, expected) << ours[i].first;
    }
}

TEST(S3Signing, TheSentQueryIsTheSignedOne) {
    auto prepared = prepare_request({"h", "", "b", "us-east-1"}, start_upload_shape("k"), {"a", "s", ""},
                                    "20260101T000000Z");
    // A parameter without a value keeps its equals sign.
    EXPECT_EQ(prepared.query, "uploads=");
    auto listing = prepare_request({"h", "/base", "b", "us-east-1"}, list_shape("a b+/", true, "t=1", 1000),
                                   {"a", "s", ""}, "20260101T000000Z");
    EXPECT_EQ(listing.path, "/base/b");
    // The parameters are sorted by name and their values fully escaped: the blank becomes %20,
    // plus %2B, the slash %2F, and the = inside the token %3D.
    EXPECT_EQ(listing.query, "continuation-token=t%3D1&delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&"
                             "prefix=a%20b%2B%2F");
}

// Each byte is escaped on its own, so ü, two bytes in UTF-8, gives %C3%BC. A percent sign is
// escaped too, turning "100%" into "100%25"; double slashes and a slash at the end stay as they
// are.
TEST(S3Encoding, KeysKeepTheirSlashesAndNothingElse) {
    struct {
        std::string key;
        std::string path;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b/c+d#e?f", "a%20b/c%2Bd%23e%3Ff"},
        {"ünï", "%C3%BCn%C3%AF"},
        {"x//y/", "x//y/"},
        {"~-_.", "~-_."},
        {"100%", "100%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(uri_encode(c.key, true), c.path) << c.key;
}

TEST(S3Xml, ListingPagesDecodeKeysOnlyWhenTheAnswerSaysSo) {
    // The answer declares url encoding, in which a plus means a blank and %2B a plus:
    // a+b%2Bc%23%C3%BC is the key "a b+c#ü".
    std::string encoded = R"(<?xml version="1.0"?><ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
      <EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>
      <NextContinuationToken>tok+1</NextContinuationToken>
      <Contents><Key>a+b%2Bc%23%C3%BC</Key><Size>12</Size><LastModified>2021-03-04T05:06:07.891Z</LastModified></Contents>
      <Contents><Key>z</Key><LastModified>bad</LastModified></Contents>
      <CommonPrefixes><Prefix>dir+one%2F/</Prefix></CommonPrefixes></ListBucketResult>)";
    auto page = parse_list_page(encoded);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->objects.size(), 2u);
    EXPECT_EQ(page->objects[0].key, "a b+c#ü");
    EXPECT_EQ(page->objects[0].size, 12u);
    EXPECT_EQ(page->objects[0].mtime_ms, 1614834367891u);
    // The second object has no size and an unreadable date. Both become 0 and the page is still
    // accepted.
    EXPECT_EQ(page->objects[1].size, 0u);
    EXPECT_EQ(page->objects[1].mtime_ms, 0u);
    // The escaped slash is decoded next to the literal one, so the prefix ends in two.
    EXPECT_EQ(page->prefixes, std::vector<std::string>{"dir one//"});
    EXPECT_TRUE(page->truncated);
    // The token is opaque and is not decoded: its plus stays a plus.
    EXPECT_EQ(page->next_token, "tok+1");

    // Without an encoding type the key is taken literally, plus and %20 included.
    auto plain = parse_list_page("<ListBucketResult><Contents><Key>a+b%20</Key></Contents>"
                                 "<IsTruncated>false</IsTruncated></ListBucketResult>");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->objects[0].key, "a+b%20");
    EXPECT_FALSE(plain->truncated);

    // An error document or XML that breaks off is a failure; read as a page, it would pass for an
    // empty folder.
    EXPECT_FALSE(parse_list_page("<Error><Code>AccessDenied</Code></Error>"));
    EXPECT_FALSE(parse_list_page("<ListBucketResult><Contents>"));
}

TEST(S3Xml, AnswersWithStatus200CanStillFail) {
    // The results are computed while the table is built; the loop only compares them. An error
    // that names a key puts the key first, then the code and the message. The completion error has
    // blank lines after the XML declaration, which must not hide it.
    struct {
        std::string label;
        Result<void> result;
        std::string error; // empty: success
    } cases[] = {
        {"delete: all deleted", check_delete_answer("<DeleteResult><Deleted><Key>a</Key></Deleted></DeleteResult>"), ""},
        {"delete: one key refused",
         check_delete_answer("<DeleteResult><Deleted><Key>a</Key></Deleted><Error><Key>b c</Key><Code>AccessDenied"
                             "</Code><Message>Access Denied</Message></Error></DeleteResult>"),
         "b c: AccessDenied: Access Denied"},
        {"delete: error document",
         check_delete_answer("<Error><Code>MalformedXML</Code><Message>bad</Message></Error>"), "MalformedXML: bad"},
        {"delete: garbage", check_delete_answer("not xml"), "Unexpected answer to the delete: "},
        {"complete: done",
         check_complete_answer("<CompleteMultipartUploadResult><ETag>\"x-2\"</ETag></CompleteMultipartUploadResult>"),
         ""},
        {"complete: error inside a 200",
         check_complete_answer("<?xml version=\"1.0\"?>\n\n<Error><Code>InternalError</Code><Message>We encountered an "
                               "internal error.</Message></Error>"),
         "InternalError: We encountered an internal error."},
        {"complete: empty body", check_complete_answer(""), "Unexpected answer to the upload completion: "},
    };
    for (const auto& c : cases) {
        if (c.error.empty()) {
            EXPECT_TRUE(c.result) << c.label;
            continue;
        }
        ASSERT_FALSE(c.result) << c.label;
        // Only the start is compared, as the "Unexpected answer" messages may go on after the
        // colon.
        EXPECT_TRUE(c.result.error().message().starts_with(c.error)) << c.label << ": " << c.result.error().message();
    }
}

TEST(S3Xml, DeleteBodiesEscapeKeysAndCarryTheirMd5) {
    auto shape = delete_objects_shape(kDeleteKeys);
    // Only &, < and > are escaped; quotes and non-ASCII letters go in as they are. Quiet asks the
    // service to report just the keys that failed.
    EXPECT_EQ(shape.body, "<?xml version=\"1.0\"?><Delete><Quiet>true</Quiet><Object><Key>a b.txt</Key></Object>"
                          "<Object><Key>x&amp;&lt;y&gt;'\"z</Key></Object><Object><Key>dir/ünï/+#.bin</Key></Object>"
                          "</Delete>");
    auto one = delete_objects_shape(std::vector<std::string>{"k"});
    EXPECT_EQ(one.body, "<?xml version=\"1.0\"?><Delete><Quiet>true</Quiet><Object><Key>k</Key></Object></Delete>");
    // From `openssl md5 -binary | base64` over that body.
    EXPECT_EQ(one.headers[0], (Header{"content-md5", "vDQn5B+peV9SL1B1G7wJRA=="}));
}

TEST(S3Xml, UploadIdAndErrorBodies) {
    auto id = parse_upload_id("<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>abc-1"
                              "</UploadId></InitiateMultipartUploadResult>");
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "abc-1");
    // An answer of the right type without an upload ID is a failure, since the later part,
    // completion and abort requests all carry that ID.
    EXPECT_FALSE(parse_upload_id("<InitiateMultipartUploadResult/>"));
    auto error = parse_error_body("<Error><Code>NoSuchKey</Code><Message>gone</Message></Error>");
    EXPECT_EQ(error.code, "NoSuchKey");
    EXPECT_EQ(error.message, "gone");
    // An empty error body gives an empty code rather than a failure.
    EXPECT_EQ(parse_error_body("").code, "");
}

TEST(S3Times, HttpAndIsoDates) {
    // All three good dates name the same second: 20804 days after 1970 began, plus 41211 seconds,
    // is 1797506811, here in milliseconds. A fraction of .5 adds 500.
    EXPECT_EQ(parse_http_date_ms("Thu, 17 Dec 2026 11:26:51 GMT"), 1797506811000u);
    EXPECT_EQ(parse_iso8601_ms("2026-12-17T11:26:51Z"), 1797506811000u);
    EXPECT_EQ(parse_iso8601_ms("2026-12-17T11:26:51.5Z"), 1797506811500u);
    // The result is unsigned, so a time before 1970 becomes 0, the same value that an unreadable
    // date gives.
    EXPECT_EQ(parse_iso8601_ms("1969-12-31T23:59:59.000Z"), 0u);
    EXPECT_EQ(parse_http_date_ms("Thu, 17 Foo 2026 11:26:51 GMT"), 0u);
    // Back from the same instant to the compact form that signing uses.
    EXPECT_EQ(amz_date(std::chrono::system_clock::time_point(std::chrono::milliseconds(1797506811000))),
              "20261217T112651Z");
}

TEST(S3Keys, KeysThatCannotBePathsAreLeftOut) {
    struct {
        std::string rest;
        bool usable;
    } cases[] = {
        {"a.txt", true},   {"a/b/c", true},   {"..a/b..", true}, {"ünï/x y", true},
        {"", false},       {".", false},      {"..", false},     {"a//b", false},
        {"a/./b", false},  {"a/../b", false}, {"../up", false},  {"a/", false},
        {"/a", false},     {std::string("a\0b", 3), false},     {"a\rb", false}, {"a/b\n", false},
    };
    // Only whole segments of one or two dots are refused, so "..a/b.." passes. Empty segments are
    // refused as well, which rules out a slash at either end. The key with a null byte is built
    // with an explicit length, as it would otherwise be cut to "a" and count as usable.
    for (const auto& c : cases)
        EXPECT_EQ(usable_key_path(c.rest), c.usable) << c.rest;
}

TEST(S3Parts, TenThousandPartsHoldTheLargestObjectWithoutAnOversizedPart) {
    std::uint64_t total = 0;
    // Part numbers start at 1 and include the maximum. At a constant 8 MiB, 10000 parts would hold
    // only about 78 GiB, far below the 5 TiB asked for, so sizes have to grow while each stays
    // between 5 MiB and 5 GiB.
    for (std::uint32_t n = 1; n <= kMaxParts; ++n) {
        EXPECT_LE(part_size(n), 5ull << 30) << n;
        EXPECT_GE(part_size(n), 5ull << 20) << n;
        total += part_size(n);
    }
    EXPECT_GE(total, 5ull << 40);
    EXPECT_EQ(part_size(1), 8u << 20);
    EXPECT_EQ(part_size(1000), 8u << 20);
    // The first step up: parts 1 to 1000 have 8 MiB, and part 1001 has 16 MiB.
    EXPECT_EQ(part_size(1001), 16u << 20);
}

} // namespace
} // namespace qv::storage::s3

namespace qv::storage::s3 {
namespace {

// A home folder of the test's own, with the variables the discovery reads cleared.
class S3Discovery : public testing::Test {
  protected:
    // The environment belongs to the whole process, so variables that one test sets would reach
    // the next. Clearing them before each test makes the order of tests irrelevant.
    void SetUp() override {
        m_home = std::filesystem::temp_directory_path() / ("s3home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_home / ".aws");
        ::setenv("HOME", m_home.c_str(), 1);
        for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_REGION",
                                 "AWS_DEFAULT_REGION", "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE"})
            ::unsetenv(name);
    }
    void TearDown() override { std::filesystem::remove_all(m_home); }
    // Replaces the file if it exists and closes it before returning, so the next resolve reads the
    // full text.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_home / ".aws" / name) << text; }

    std::filesystem::path m_home;
};

// The bucket is fixed and the root empty; the cases vary the other four fields.
S3Settings given(std::string region, std::string endpoint, std::string user, std::string secret) {
    return {"bucket", std::move(region), std::move(endpoint), std::move(user), std::move(secret), ""};
}

TEST_F(S3Discovery, CredentialsComeFromTheConnectionOrElseOnlyFromTheUsersOwnPlacesForTheServiceItself) {
    // The two sections differ in spacing around the equals sign, and only the second has a session
    // token. The test then adds sources step by step without removing earlier ones, so each result
    // shows which source wins.
    write("credentials", "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n"
                         "[work]\naws_access_key_id=WORKKEY\naws_secret_access_key=worksecret\naws_session_token=tok\n");
    // The connection's own keys win although the file also has some.
    auto from_connection = resolve_settings(given("eu-west-1", "", "CONNKEY", "connsecret"));
    ASSERT_TRUE(from_connection);
    EXPECT_EQ(from_connection->credentials.access_key_id, "CONNKEY");

    // With no user, the connection's secret is not paired with anything, and both halves come from
    // the file's default section.
    auto from_file = resolve_settings(given("eu-west-1", "", "", "stored secret is ignored"));
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->credentials.access_key_id, "FILEKEY");
    EXPECT_EQ(from_file->credentials.secret_access_key, "filesecret");

    ::setenv("AWS_PROFILE", "work", 1);
    auto from_profile = resolve_settings(given("eu-west-1", "", "", ""));
    ASSERT_TRUE(from_profile);
    EXPECT_EQ(from_profile->credentials.access_key_id, "WORKKEY");
    EXPECT_EQ(from_profile->credentials.session_token, "tok");

    ::setenv("AWS_ACCESS_KEY_ID", "ENVKEY", 1);
    ::setenv("AWS_SECRET_ACCESS_KEY", "envsecret", 1);
    // The profile is still selected here, so the environment's keys take precedence over the
    // file's.
    auto from_env = resolve_settings(given("eu-west-1", "", "", ""));
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->credentials.access_key_id, "ENVKEY");

    // Keys found on this computer never go to an endpoint the connection names.
    auto elsewhere = resolve_settings(given("eu-west-1", "https://storage.example.net", "", ""));
    // The environment keys are still set, so the refusal is due to the endpoint alone.
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().message(),
              "ConfigInvalid (permanent) at build, context: { service: s3 } => no credentials: set the access key ID");
}

TEST_F(S3Discovery, NoCredentialsAnywhereIsRefused) {
    auto none = resolve_settings(given("eu-west-1", "", "", ""));
    ASSERT_FALSE(none);
    // For the service itself the message also names the environment variable and the file, because
    // there they would be used.
    EXPECT_EQ(none.error().message(), "ConfigInvalid (permanent) at build, context: { service: s3 } => no credentials: "
                                     "set the access key ID, or AWS_ACCESS_KEY_ID, or ~/.aws/credentials");
}

TEST_F(S3Discovery, RegionAndEndpointRules) {
    // This file heads other sections with "profile work", whereas the credentials file uses plain
    // "work". No profile is selected, so the default region applies, and the second section would
    // reveal a wrong pick.
    write("config", "[default]\nregion = ap-south-1\n[profile work]\nregion = sa-east-1\n");
    struct {
        std::string label;
        std::string region;
        std::string endpoint;
        std::string want_region;
        std::string want_host;
        std::string want_base;
        std::string want_scheme;
    } cases[] = {
        {"the service's own endpoint from the region", "eu-west-3", "", "eu-west-3", "s3.eu-west-3.amazonaws.com", "", "https"},
        {"the region from the user's configuration", "", "", "ap-south-1", "s3.ap-south-1.amazonaws.com", "", "https"},
        {"a compatible endpoint without region", "", "https://s3.example.net//", "ap-south-1", "s3.example.net", "", "https"},
        {"port and path kept, trailing slashes dropped", "auto", "https://acc.example.net:8443/base/", "auto",
         "acc.example.net:8443", "/base", "https"},
        {"default port left out of Host", "r", "https://h.example.net:443", "r", "h.example.net", "", "https"},
        {"plain http to this computer", "us-east-1", "http://127.0.0.1:9000", "us-east-1", "127.0.0.1:9000", "", "http"},
        {"plain http to localhost", "us-east-1", "http://localhost:9000/", "us-east-1", "localhost:9000", "", "http"},
    };
    for (const auto& c : cases) {
        // User and secret are always given, so a row can fail only over its region or endpoint.
        auto site = resolve_settings(given(c.region, c.endpoint, "K", "S"));
        ASSERT_TRUE(site) << c.label << ": " << site.error().message();
        EXPECT_EQ(site->target.region, c.want_region) << c.label;
        // The default port 443 is dropped while 8443 and 9000 stay. The host is signed as a
        // header, so it has to match what is sent.
        EXPECT_EQ(site->target.host, c.want_host) << c.label;
        EXPECT_EQ(site->target.base_path, c.want_base) << c.label;
        EXPECT_TRUE(site->endpoint->text().starts_with(c.want_scheme + "://")) << c.label;
    }
    // With the configured region gone, the fallbacks show.
    std::filesystem::remove(m_home / ".aws" / "config");
    auto compatible = resolve_settings(given("", "https://s3.example.net", "K", "S"));
    ASSERT_TRUE(compatible);
    // An endpoint that is named gets a default region, as its host does not depend on it.
    EXPECT_EQ(compatible->target.region, "us-east-1");
    auto service = resolve_settings(given("", "", "K", "S"));
    // The service's own host is built from the region, as in s3.eu-west-3.amazonaws.com, so here a
    // missing region is an error and not a guess.
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().message(), "ConfigInvalid (permanent) at build, context: { service: s3 } => the region is "
                                        "missing: set it in the connection or in AWS_REGION");
    ::setenv("AWS_REGION", "ca-central-1", 1);
    auto from_env = resolve_settings(given("", "", "K", "S"));
    ASSERT_TRUE(from_env);
    EXPECT_EQ(from_env->target.region, "ca-central-1");
}

// Slashes at both ends are dropped and one is added at the end, so "/photos/2024//" becomes
// "photos/2024/". The closing slash keeps a root of "photos" from matching keys such as
// "photos-old/a". A root of nothing but slashes gives an empty prefix, meaning the whole bucket.
TEST(S3Root, TheRootIsOneKeyPrefix) {
    struct {
        std::string root;
        std::string prefix;
    } cases[] = {{"", ""}, {"/", ""}, {"photos", "photos/"}, {"/photos/2024//", "photos/2024/"}};
    for (const auto& c : cases) {
        auto settings = S3Settings{"b", "r", "http://127.0.0.1:1", "K", "S", c.root};
        auto site = resolve_settings(settings);
        ASSERT_TRUE(site);
        EXPECT_EQ(site->root_prefix, c.prefix) << c.root;
    }
}

} // namespace
} // namespace qv::storage::s3
