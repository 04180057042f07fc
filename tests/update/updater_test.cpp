// The updater against a feed served over HTTPS on 127.0.0.1 with a CA and keys made here: what it
// installs, what it refuses without replacing anything, its shell operations, and the restart.
#include "../app/test_shell.hpp"
#include "app/command_groups.hpp"
#include "app/commands_updater.hpp"
#include "process.hpp"
#include "test_keys.hpp"
#include "update/update.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <numeric>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using test::Hashing;
using test::SigningKey;

// A file that cannot be opened reads as an empty string; no error is raised.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
    // The folder of a new case does not exist until its first file is written. An existing file is
    // truncated, which lets a test publish again at the same address.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Directory iteration has no fixed order, so the names are sorted before they are compared. Hidden
// files are listed too, so a temporary file left behind shows up.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A test CA, a server certificate for 127.0.0.1 signed by it, and an HTTPS server for one folder.
class FeedServer {
  public:
    // The server is built on first use and shared by the tests of the process, so the certificates
    // are made and Python is started once. Tests stay apart by using their own folders below
    // root().
    static FeedServer& get() {
        static FeedServer server;
        return server;
    }
    ~FeedServer() {
        // A pid of 0 or less would make kill signal a whole process group. The server is stopped
        // and reaped before its folder is removed.
        if (m_child.pid > 0) {
            ::kill(m_child.pid, SIGTERM);
            test::wait_for(m_child.pid);
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    const fs::path& root() const { return m_root; }
    const fs::path& dir() const { return m_dir; }
    std::string ca_file() const { return (m_dir / "ca.pem").string(); }
    // Passing "localhost" reaches the same server under a name its certificate does not carry.
    std::string address(const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(m_port) + "/";
    }

  private:
    FeedServer() {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "qv-update-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        // Only this subfolder is handed to the server as its root; the keys, certificates and
        // installed programs lie beside it.
        m_root = m_dir / "www";
        fs::create_directories(m_root);
        // The certificates must exist before the server starts, because it gets their paths as
        // arguments. Its first line of output is the port, so once that line is read the address
        // can be built.
        make_certificates();
        m_child = test::spawn({"/usr/bin/python3", QV_SERVERS_DIR "/https_server.py", m_root.string(),
                               (m_dir / "server.pem").string(), (m_dir / "server.key").string()},
                              test::Output::Capture, test::Input::Pipe);
        m_port = std::stoi(test::read_line(m_child.out.get()));
    }

    void openssl(std::vector<std::string> args) {
        // After the insertion args[1] is the openssl subcommand, which the failure text names.
        args.insert(args.begin(), "openssl");
        if (test::run(args) != 0)
            throw std::runtime_error("openssl " + args[1] + " failed");
    }

    void make_certificates() {
        auto at = [&](const char* name) { return (m_dir / name).string(); };
        // This certificate is self-signed and marked as a CA, so it can act as the trust anchor
        // given in ca_file. The -nodes option leaves the key unencrypted, so openssl asks for no
        // passphrase.
        openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj", "/CN=Quorvel test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                 "keyUsage=critical,keyCertSign,cRLSign"});
        openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 at("server.key"), "-out", at("server.csr"), "-subj", "/CN=127.0.0.1"});
        // The IP address is the only subject alternative name, which is why the same server fails
        // the name check when addressed as localhost.
        write_file(at("server.ext"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                     "extendedKeyUsage=serverAuth\n");
        openssl({"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey", at("ca.key"),
                 "-CAcreateserial", "-out", at("server.pem"), "-days", "2", "-extfile", at("server.ext")});
    }

    fs::path m_dir, m_root;
    test::Child m_child;
    int m_port = 0;
};

// One release as the feed offers it, before it is published.
struct Release {
    // One patch step above the 0.9.22 that settings() gives as the running version, so an
    // unmodified release counts as an update.
    std::string version = "0.9.23";
    std::string notes = "Faster listings";
    std::string file = read_file(QV_PROBE_NEW); // the bytes served
    // Copied from file when the release is constructed, so this member must stay below it. A case
    // that later edits file alone leaves the signature covering the original bytes, which gives
    // the mismatch it needs.
    std::string signed_bytes = file;            // the bytes the signature covers
    // Null means the fixture's own key, the one whose public half settings() hands to the updater.
    // The pointer is borrowed, so the key must live until publish returns.
    const SigningKey* signer = nullptr;
    Hashing hashing = Hashing::Plain;
    std::string host = "127.0.0.1";        // of the file's address
    std::string file_name = "quorvel.bin"; // "*.unsized" is served without its size
    std::string trusted_comment = "timestamp:1700000000\tfile:quorvel";
    std::function<std::string(std::string)> edit_signature = [](std::string s) { return s; };
};

class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override { start_case(); }

    // A fresh folder on the server and a fresh copy of the old program to update.
    void start_case() {
        auto name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The counter keeps folders apart even within one test, giving names such as
        // "BadFeedsFailTheCheck-7". copy_file below throws if its destination exists, so a
        // repeated name would end the test.
        m_case = name + "-" + std::to_string(++s_count);
        m_install_dir = FeedServer::get().dir() / "install" / m_case;
        fs::create_directories(m_install_dir);
        m_target = m_install_dir / "quorvel";
        fs::copy_file(QV_PROBE_OLD, m_target);
        // A newly created file would not get this mode by default, so finding it after an install
        // shows that the permissions were carried over.
        fs::permissions(m_target, fs::perms(0751));
        m_old = read_file(m_target);
    }

    // Publishes the release under this test's own folder and answers the feed's address.
    std::string publish(const Release& release) {
        auto& server = FeedServer::get();
        auto folder = server.root() / m_case;
        write_file(folder / release.file_name, release.file);
        // The edit works on the signature file's plain text, before publish encodes it in base64
        // for the feed.
        auto signature =
            release.edit_signature((release.signer ? *release.signer : m_key)
                                       .sign(release.signed_bytes, release.hashing, release.trusted_comment));
        json::object entry{{"url", server.address(release.host) + m_case + "/" + release.file_name},
                           {"signature", test::to_base64(signature)}};
        json::object feed{{"version", release.version},
                          {"notes", release.notes},
                          {"pub_date", "2025-01-01T00:00:00Z"},
                          {"platforms", json::object{{"linux-x86_64", entry}, {"linux-aarch64", entry}}}};
        return publish_feed(json::serialize(feed));
    }

    std::string publish_feed(const std::string& text) {
        // The name is fixed within the case's folder, so a second call in the same case replaces
        // the feed and the address stays valid.
        write_file(FeedServer::get().root() / m_case / "latest.json", text);
        return FeedServer::get().address() + m_case + "/latest.json";
    }

    // Answers a complete configuration that passes for an unmodified release. Tests change single
    // fields of the returned copy to provoke one refusal at a time; max_bytes keeps its default
    // unless a case sets it.
    update::Settings settings(const std::string& feed) const {
        update::Settings settings;
        settings.feed = feed;
        settings.pubkey = m_key.setting();
        settings.current_version = "0.9.22";
        settings.target = m_target;
        settings.ca_file = FeedServer::get().ca_file();
        return settings;
    }

    // Nothing replaced and nothing left beside the program.
    void expect_untouched() const {
        EXPECT_EQ(read_file(m_target), m_old);
        // Comparing the whole folder listing also catches a partial download that was never
        // renamed or removed.
        EXPECT_EQ(names_in(m_install_dir), std::vector<std::string>{"quorvel"});
    }

    static inline int s_count = 0;
    SigningKey m_key = SigningKey::make();
    std::string m_case;
    fs::path m_install_dir, m_target;
    std::string m_old;
};

// Only the Progress events are added up, because bytes in the Started event holds the announced
// total and would count the file twice. The 64-bit start value sets the type of the sum.
std::uint64_t received_bytes(const std::vector<update::Progress>& events) {
    return std::accumulate(events.begin(), events.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const auto& e) {
                               return sum + (e.phase == update::Progress::Phase::Progress ? e.bytes : 0);
                           });
}

TEST_F(UpdaterTest, SignedNewerUpdateReplacesTheProgram) {
    struct Case {
        Hashing hashing;
        const char* file_name;
        bool size_announced;
    };
    // The cases cover both signature kinds, and a download whose size the server does not
    // announce.
    for (auto c : {Case{Hashing::Plain, "quorvel.bin", true}, Case{Hashing::Prehashed, "quorvel.bin", true},
                   Case{Hashing::Plain, "quorvel.unsized", false}}) {
        // Each round needs the old program back, since the one before replaced it.
        start_case();
        Release release;
        release.hashing = c.hashing;
        release.file_name = c.file_name;
        update::Updater updater(settings(publish(release)));

        auto found = updater.check();
        ASSERT_TRUE(found) << found.error().message();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->version, "0.9.23");
        EXPECT_EQ((*found)->notes, "Faster listings");

        std::vector<update::Progress> events;
        auto installed = updater.download_and_install(
            (*found)->rid, [&](const update::Progress& p) { events.push_back(p); });
        ASSERT_TRUE(installed) << c.file_name << ": " << installed.error().message();
        EXPECT_EQ(read_file(m_target), release.file);
        EXPECT_EQ(fs::status(m_target).permissions(), fs::perms(0751)) << "the old file's permissions";
        EXPECT_EQ(names_in(m_install_dir), std::vector<std::string>{"quorvel"});

        // The least possible sequence is Started, one Progress and Finished.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().phase, update::Progress::Phase::Started);
        // An unannounced size is reported as 0 here, yet the chunks must still add up to the full
        // file.
        EXPECT_EQ(events.front().bytes, c.size_announced ? release.file.size() : 0) << c.file_name;
        EXPECT_EQ(events.back().phase, update::Progress::Phase::Finished);
        EXPECT_EQ(received_bytes(events), release.file.size());
    }
}

TEST_F(UpdaterTest, RefusedUpdatesReplaceNothing) {
    const auto stranger = SigningKey::make();
    enum class Outcome { NoUpdate, CheckFails, InstallFails };
    struct Case {
        const char* name;
        std::function<void(Release&, update::Settings&)> arrange;
        Outcome outcome;
        const char* error; // contained in the failure's text
    };
    // Each arrange function changes the release and the settings before anything is published. The
    // outcome tells which stage must refuse: a foreign key is already visible in the feed's
    // signature, while a damaged file shows only after the download.
    const Case cases[] = {
        {"flipped byte", [](Release& r, update::Settings&) { r.file[r.file.size() / 2] ^= 0x01; },
         Outcome::InstallFails, "the update file's signature does not verify"},
        {"flipped byte, prehashed",
         [](Release& r, update::Settings&) {
             r.hashing = Hashing::Prehashed;
             r.file[100] ^= 0x80;
         },
         Outcome::InstallFails, "the update file's signature does not verify"},
        {"truncated file", [](Release& r, update::Settings&) { r.file.resize(r.file.size() - 1); },
         Outcome::InstallFails, "the update file's signature does not verify"},
        {"wrong key", [&](Release& r, update::Settings&) { r.signer = &stranger; }, Outcome::CheckFails,
         "the update is signed with a key this build does not trust"},
        {"trusted comment swapped",
         [](Release& r, update::Settings&) {
             // The replaced text is 12 characters long and occurs only in the trusted comment. The
             // file's own signature still verifies, so the refusal has to come from the second
             // signature, which covers the comment.
             r.edit_signature = [](std::string s) {
                 auto at = s.find("file:quorvel");
                 return s.replace(at, 12, "file:quorvel-0.9.99");
             };
         },
         Outcome::InstallFails, "the update file's trusted comment does not verify"},
        {"older version", [](Release& r, update::Settings&) { r.version = "0.9.21"; }, Outcome::NoUpdate, ""},
        {"same version", [](Release& r, update::Settings&) { r.version = "0.9.22"; }, Outcome::NoUpdate, ""},
        {"pre-release of the running version",
         [](Release& r, update::Settings&) { r.version = "0.9.22-rc.2"; }, Outcome::NoUpdate, ""},
        {"older by numbers, not by text",
         [](Release& r, update::Settings& s) {
             // Compared as text, "0.9.100" sorts after "0.10.0" because '9' is greater than '1',
             // and it would be offered. Compared by numbers, 9 is less than 10, so it is older.
             r.version = "0.9.100";
             s.current_version = "0.10.0";
         },
         Outcome::NoUpdate, ""},
        {"oversize file", [](Release& r, update::Settings& s) { s.max_bytes = r.file.size() - 1; },
         Outcome::InstallFails, "the update file is larger than the limit of "},
        {"oversize file of unannounced size",
         [](Release& r, update::Settings& s) {
             // Without an announced size the limit can be applied only to the bytes as they
             // arrive. The limit is one byte below the file's size, so this is the smallest
             // excess.
             r.file_name = "quorvel.unsized";
             s.max_bytes = r.file.size() - 1;
         },
         Outcome::InstallFails, "the update file is larger than the limit of "},
        {"file on a host the certificate does not name",
         [](Release& r, update::Settings&) { r.host = "localhost"; }, Outcome::InstallFails, "certificate"},
    };
    for (const auto& c : cases) {
        start_case();
        Release release;
        // The feed's address is not known yet: arrange may change the release, and only publishing
        // the changed release gives the address. That fixes the order of these three steps.
        auto s = settings("");
        c.arrange(release, s);
        s.feed = publish(release);
        update::Updater updater(s);

        auto found = updater.check();
        switch (c.outcome) {
        case Outcome::NoUpdate:
            ASSERT_TRUE(found) << c.name << ": " << found.error().message();
            // "No update" is a successful check that holds an empty optional, distinct from a
            // failed check.
            EXPECT_FALSE(found->has_value()) << c.name;
            break;
        case Outcome::CheckFails:
            ASSERT_FALSE(found) << c.name;
            EXPECT_NE(found.error().message().find(c.error), std::string::npos)
                << c.name << ": " << found.error().message();
            break;
        case Outcome::InstallFails: {
            // The short circuit keeps a failed check from being dereferenced.
            ASSERT_TRUE(found && found->has_value()) << c.name;
            auto installed = updater.download_and_install((*found)->rid, {});
            ASSERT_FALSE(installed) << c.name;
            EXPECT_NE(installed.error().message().find(c.error), std::string::npos)
                << c.name << ": " << installed.error().message();
            break;
        }
        }
        // Runs after all three outcomes, so a refusal at any stage must leave the old bytes and an
        // otherwise empty folder.
        expect_untouched();
    }
}

TEST_F(UpdaterTest, BadFeedsFailTheCheck) {
    const std::string feed_of_platforms =
        R"({"version":"0.9.23","platforms":{"linux-x86_64":{"url":"%URL%","signature":"%SIG%"}}})";
    auto with = [&](std::string text, const std::string& url, const std::string& signature) {
        // Both placeholders are 5 characters long. The text is taken by value, so the template can
        // be filled again for the next case.
        text.replace(text.find("%URL%"), 5, url);
        text.replace(text.find("%SIG%"), 5, signature);
        return text;
    };
    // A well-formed signature, so that the plain http case can fail only because of its address.
    // The check does not fetch the file, so it does not matter that "x" is what was signed.
    const std::string good_signature = test::to_base64(m_key.sign("x"));
    struct Case {
        const char* name;
        std::string feed_text;    // published as this test's latest.json
        std::string feed_address; // empty: the published one
        const char* error;
    };
    // The last case publishes 2 << 20 = 2097152 spaces, twice the limit its message names. It is
    // refused for its size before the question of valid JSON matters.
    const Case cases[] = {
        {"not JSON", "<html>maintenance</html>", "", "the update feed is not valid JSON: "},
        {"no file for this platform",
         R"({"version":"0.9.23","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "",
         "the update feed has no file for linux-"},
        {"file over plain http", with(feed_of_platforms, "http://127.0.0.1/quorvel.bin", good_signature), "",
         "the update file's address is not an https:// address: http://127.0.0.1/quorvel.bin"},
        {"signature not base64", with(feed_of_platforms, "https://127.0.0.1/q", "%%%"), "",
         "the update's signature is not a minisign signature"},
        {"signature not a signature file",
         with(feed_of_platforms, "https://127.0.0.1/q", test::to_base64("hello")), "",
         "the update's signature is not a minisign signature"},
        {"no feed at the address", "{}", FeedServer::get().address() + "nowhere/latest.json",
         "The requested URL returned error: 404"},
        {"feed over plain http", "{}", "http://127.0.0.1:1/latest.json",
         "the update feed's address is not an https:// address: http://127.0.0.1:1/latest.json"},
        {"oversize feed", std::string(2 << 20, ' '), "",
         "the update feed is larger than the limit of 1048576 bytes"},
    };
    for (const auto& c : cases) {
        // Published even when the case has an address of its own; the file is then simply not
        // asked for. All cases overwrite one latest.json, so each must be checked before the next
        // is published.
        auto published = publish_feed(c.feed_text);
        update::Updater updater(settings(c.feed_address.empty() ? published : c.feed_address));
        auto found = updater.check();
        ASSERT_FALSE(found) << c.name;
        EXPECT_NE(found.error().message().find(c.error), std::string::npos)
            << c.name << ": " << found.error().message();
    }
}

TEST_F(UpdaterTest, CertificatesAreChecked) {
    auto feed = publish(Release{});
    struct Case {
        const char* name;
        std::string feed;
        std::string ca_file;
        bool trusted;
    };
    // The three cases lead to the same published feed. The second takes away only the CA file and
    // the third changes only the host name, so each failure has a single cause.
    const Case cases[] = {
        {"signed by the trusted CA", feed, FeedServer::get().ca_file(), true},
        {"CA not among the system's", feed, "", false},
        {"certificate for another name", FeedServer::get().address("localhost") + m_case + "/latest.json",
         FeedServer::get().ca_file(), false},
    };
    for (const auto& c : cases) {
        auto s = settings(c.feed);
        s.ca_file = c.ca_file;
        auto found = update::Updater(s).check();
        // This has_value belongs to the check's result, not to the optional update inside it: the
        // question is whether the connection was accepted.
        EXPECT_EQ(found.has_value(), c.trusted) << c.name;
        if (!found) {
            EXPECT_NE(found.error().message().find("certificate"), std::string::npos)
                << c.name << ": " << found.error().message();
        }
    }
}

TEST_F(UpdaterTest, ABuildWithoutFeedSaysSo) {
    // Each half leaves out one setting and keeps the other, so the two messages cannot be
    // confused.
    auto s = settings("");
    EXPECT_EQ(update::Updater(s).check().error().message(), "no update feed is configured in this build");
    s = settings(publish(Release{}));
    s.pubkey.clear();
    EXPECT_EQ(update::Updater(s).check().error().message(), "no update key is configured in this build");

    // Ends the test here in a build that has a feed, where the command below would give a
    // different answer. The checks above have run by then.
    if (!build_update_settings().feed.empty())
        GTEST_SKIP() << "this build has an update feed";
    test::Harness h;
    // No updater is passed in, and the command is expected to report the same missing feed as the
    // updater does.
    register_updater_commands(h.table);
    auto outcome = h.call("plugin:updater|check", json::object{});
    ASSERT_TRUE(outcome.answer);
    EXPECT_EQ(outcome.answer->kind, Answer::Kind::Failure);
    EXPECT_EQ(outcome.answer->text, "no update feed is configured in this build");
}

// Handles belong to the page: checks never drop them, a release never stops a running install, and
// only one install runs at a time.
TEST_F(UpdaterTest, HandlesAndTheOneInstall) {
    update::Updater updater(settings(publish(Release{})));
    auto first = updater.check();
    auto second = updater.check();
    ASSERT_TRUE(first && first->has_value() && second && second->has_value());
    EXPECT_NE((*first)->rid, (*second)->rid);

    // Both are filled only inside the progress callback, so the later assertion on them also
    // proves that the callback ran.
    std::optional<Result<void>> concurrent, released;
    auto installed = updater.download_and_install((*first)->rid, [&](const update::Progress& p) {
        // Reacting to one phase keeps the two calls from being repeated for each chunk.
        if (p.phase != update::Progress::Phase::Started)
            return;
        // Calling back into the updater from its own callback guarantees, without a second thread,
        // that the first install is still running. An updater that held a non-recursive lock while
        // reporting progress would deadlock here.
        concurrent = updater.download_and_install((*second)->rid, {});
        released = updater.release((*first)->rid);
    });
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(read_file(m_target), Release{}.file);
    ASSERT_TRUE(concurrent && released);
    EXPECT_EQ(concurrent->error().message(), "an update is already being installed");
    EXPECT_TRUE(*released);

    // The handle released during the install is gone once the install ends, so installing and
    // releasing it again give the same error. The second handle was only turned away as busy and
    // can still be released.
    auto again = updater.download_and_install((*first)->rid, {});
    EXPECT_EQ(again.error().message(), "no pending update " + std::to_string((*first)->rid));
    EXPECT_EQ(updater.release((*first)->rid).error().message(),
              "no pending update " + std::to_string((*first)->rid));
    EXPECT_TRUE(updater.release((*second)->rid));
}

TEST_F(UpdaterTest, AnswersTheUpdaterCommandsOfThePage) {
    Release release;
    auto updater = std::make_shared<update::Updater>(settings(publish(release)));
    test::Harness h;
    register_updater_commands(h.table, updater);

    auto found = h.call("plugin:updater|check", json::object{});
    ASSERT_EQ(found.answer->kind, Answer::Kind::Json) << found.answer->text;
    // The updater is new, so its first handle is 1. The answer is compared as text, which also
    // fixes the order of the keys.
    EXPECT_EQ(found.answer->text, R"({"rid":1,"version":"0.9.23","notes":"Faster listings"})");

    auto installed = h.call("plugin:updater|download_and_install", json::object{{"rid", 1}});
    ASSERT_EQ(installed.answer->kind, Answer::Kind::Json) << installed.answer->text;
    EXPECT_EQ(installed.answer->text, "null");
    EXPECT_EQ(read_file(m_target), release.file);

    auto events = h.shell.recorded();
    ASSERT_GE(events.size(), 3u);
    std::uint64_t received = 0;
    for (const auto& event : events) {
        EXPECT_EQ(event.name, "updater-progress");
        auto payload = json::parse(event.payload).as_object();
        EXPECT_EQ(payload.at("rid").as_int64(), 1);
        // The other phases carry null as chunk_length, and as_int64 throws on null, so the value
        // is read only for Progress.
        if (payload.at("event") == "Progress")
            received += payload.at("chunk_length").as_int64();
    }
    EXPECT_EQ(events.front().payload, R"({"rid":1,"event":"Started","content_length":)" +
                                          std::to_string(release.file.size()) + R"(,"chunk_length":null})");
    EXPECT_EQ(events.back().payload,
              R"({"rid":1,"event":"Finished","content_length":null,"chunk_length":null})");
    EXPECT_EQ(received, release.file.size());

    // A finished install does not drop its handle: the page still closes it once, and only the
    // second close fails.
    EXPECT_EQ(h.call("plugin:resources|close", json::object{{"rid", 1}}).answer->text, "null");
    auto closed_twice = h.call("plugin:resources|close", json::object{{"rid", 1}});
    EXPECT_EQ(closed_twice.answer->kind, Answer::Kind::Failure);
    EXPECT_EQ(closed_twice.answer->text, "no pending update 1");

    // Only the main window's page may call them.
    auto other = std::make_shared<CallingWindow>(CallingWindow{"other"});
    // No handle 2 has been given out, yet the answer speaks of permission, so the window is
    // checked before the handle is looked up.
    for (const char* name :
         {"plugin:updater|check", "plugin:updater|download_and_install", "plugin:resources|close"}) {
        auto refused = h.call(name, json::object{{"rid", 2}}, other);
        ASSERT_TRUE(refused.answer) << name;
        EXPECT_EQ(refused.answer->text,
                  std::string(name) + " not allowed. Permissions associated with this command: none");
    }

    // The feed now names the running version: no update, and the answer says so with null.
    release.version = "0.9.22";
    // The case's folder is unchanged, so this overwrites the feed that the existing updater
    // already points to.
    publish(release);
    EXPECT_EQ(h.call("plugin:updater|check", json::object{}).answer->text, "null");
}

// The program installs the update over its own file, restarts, and the new program runs.
TEST_F(UpdaterTest, TheRestartedProgramIsTheNewVersion) {
    auto feed = publish(Release{});
    // The child is the copy in the install folder, so the file it replaces is the one it was
    // started from. It gets the feed, the key and the CA file as arguments.
    auto child = test::spawn({m_target.string(), feed, m_key.setting(), FeedServer::get().ca_file()},
                             test::Output::Capture);
    // The output is drained before waiting, since a child blocked on a full pipe would never exit.
    // Both versions' lines arrive through this one pipe, so the restarted program must inherit the
    // output.
    auto output = test::read_all(child.out.get());
    EXPECT_EQ(test::wait_for(child.pid), 0);
    EXPECT_EQ(output, "0.9.22\n0.9.23\n");
    EXPECT_EQ(read_file(m_target), read_file(QV_PROBE_NEW));
    EXPECT_EQ(names_in(m_install_dir), std::vector<std::string>{"quorvel"});
}

} // namespace
} // namespace qv
