// The FTP storage against real servers on 127.0.0.1, started by the test fixture: pyftpdlib (MLSD)
// and vsftpd (LIST only, TLS session reuse required on data connections). What is particular to FTP
// is here; the promises every storage makes are in contract_test.cpp.
#include "storage/ftps/ftps.hpp"

#include "../update/process.hpp"
#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace qv::storage {
namespace {

namespace fs = std::filesystem;

// Drives FtpStorage directly against running servers and checks its results on the disk they
// serve. The parameterized fixture gives each test a random folder, opens a storage rooted there
// and removes the folder afterwards; put() and read_disk() bypass the storage, so one side of a
// comparison is independent of it. Opening contacts no server, so certificate, login and TLS
// failures appear at the first listing. The tests at the end stand apart from the fixture: they
// use a server that lists false names, one without TLS, and endpoints that must be refused.
struct Server {
    const char* name;
    int port;
    const char* user;
    const char* password;
    fs::path state; // what the start script made: ca/, and the served folder
    fs::path served;
    bool chown_to_user; // files the test makes on disk must belong to the login user
    bool lists_times_to_the_second;

    // Names the address, not a host name, so the server certificates have to be valid for
    // 127.0.0.1.
    std::string endpoint() const { return "ftps://127.0.0.1:" + std::to_string(port); }
};

// Test names show the server, not the record's bytes.
void PrintTo(const Server& server, std::ostream* out) { *out << server.name; }

// Also used outside the parameterized tests, which borrow its certificate files.
const Server kPyftpdlib{"pyftpdlib", 12121, "qvtest", "qv-test-pw", fs::path(QV_FTP_STATE) / "pyftpdlib",
                        fs::path(QV_FTP_STATE) / "pyftpdlib" / "root", false, true};
// Its served folder also tells uid_of_user() which user must own the test files.
const Server kVsftpd{"vsftpd", 12122, "qvftps", "qv-test-pw", fs::path(QV_FTP_STATE) / "vsftpd",
                     fs::path(QV_FTP_STATE) / "vsftpd" / "home", true, false};

Place remote(std::string inner) { return Place{PlaceKind::Remote, {}, std::move(inner), "box"}; }

using test::pattern;

// A view without a copy, so the text must outlive the span.
std::span<const std::byte> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

// Reads in binary so uploads compare byte for byte. A file that cannot be opened gives an empty
// string.
std::string read_disk(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Names of one level, hidden ones included, so a leftover temporary upload would show.
std::set<std::string> names_on_disk(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class FtpsTest : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        const auto& server = GetParam();
        // Each test works in a folder of its own below the login folder, which is its root.
        std::random_device seed;
        // The random number and process id keep runs that share the server from meeting in one
        // folder.
        m_name = "t-" + std::to_string(seed()) + std::to_string(::getpid());
        m_dir = server.served / m_name;
        fs::create_directories(m_dir);
        // Has to precede any upload: the login user could not write into a folder owned by the
        // user running the test.
        own(m_dir);
        auto storage = FtpStorage::open(settings());
        ASSERT_TRUE(storage) << storage.error().message();
        m_storage = *storage;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form does not throw, so a failed clean-up does not hide the result of the
        // test.
        fs::remove_all(m_dir, ignored);
    }

    FtpSettings settings() const {
        const auto& server = GetParam();
        // In order: endpoint, user, password, root, authority file. The root is relative, so it is
        // looked up from the login folder.
        return {server.endpoint(), server.user, server.password, m_name, (server.state / "ca" / "ca.pem").string()};
    }

    // The test's own folder and files, made on the server's disk.
    void own(const fs::path& path) const {
        // Group -1 leaves the group as it is. Giving a file to another user normally needs root
        // rights, so this is done just for the server that asks for it.
        if (GetParam().chown_to_user) {
            ASSERT_EQ(::chown(path.c_str(), uid_of_user(), static_cast<gid_t>(-1)), 0) << path;
        }
    }
    // Takes the owner from the served folder, which avoids fixing a user number in the test.
    static uid_t uid_of_user() {
        struct stat info {};
        ::stat((kVsftpd.served).c_str(), &info);
        return info.st_uid;
    }
    void put(const fs::path& relative, std::string_view content) const {
        auto path = m_dir / relative;
        // The first round creates all missing levels; the later ones climb up so that each level
        // gets its owner. For "a/b/c.txt" that is a/b, then a, and the empty path ends the loop.
        // The test folder itself was handled in SetUp.
        for (auto folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path()) {
            fs::create_directories(m_dir / folder);
            own(m_dir / folder);
        }
        std::ofstream(path, std::ios::binary) << content;
        // The stream above is a temporary, closed at the end of its statement, so the file is
        // complete when its owner changes.
        own(path);
    }

    // Reads from the offset reached so far until a read returns 0. Short reads are fine, since the
    // offset grows by what arrived and not by the chunk size. On an error the part read so far is
    // returned, and the failed expectation marks the test.
    std::string read_all(const Place& file, std::size_t chunk) {
        auto reader = m_storage->open_read(file);
        EXPECT_TRUE(reader) << reader.error().message();
        if (!reader)
            return {};
        std::string all;
        std::vector<std::byte> buffer(chunk);
        for (;;) {
            auto n = (*reader)->read_at(all.size(), buffer);
            EXPECT_TRUE(n) << n.error().message();
            if (!n || *n == 0)
                return all;
            all.append(reinterpret_cast<const char*>(buffer.data()), *n);
        }
    }

    std::string m_name;
    fs::path m_dir;
    std::shared_ptr<FtpStorage> m_storage;
};

TEST_P(FtpsTest, ListsNamesSizesTimesAndLinksAsTheServerHasThem) {
    put("a b \xc3\xbc.txt", "hello");
    put(".hidden", "");
    put("sub folder/inner.bin", pattern(1000, 1));
    // 2020-03-04 05:06:07 UTC: older than half a year, so LIST gives only the day.
    fs::last_write_time(m_dir / "a b \xc3\xbc.txt",
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1583298367))));
    fs::create_symlink("a b \xc3\xbc.txt", m_dir / "link");

    auto listing = m_storage->list(remote(""));
    ASSERT_TRUE(listing) << listing.error().message();
    EXPECT_EQ(listing->path, "qv://box/");
    // The root of the connection has no parent to go up to, whatever lies above it on the server.
    EXPECT_FALSE(listing->parent);
    std::map<std::string, ListEntry> rows;
    for (const auto& row : listing->entries)
        rows[row.name] = row;
    // The file, the hidden file, the folder and the link; inner.bin is one level down and must not
    // appear.
    ASSERT_EQ(rows.size(), 4u);

    const auto& file = rows.at("a b \xc3\xbc.txt");
    EXPECT_FALSE(file.is_dir);
    EXPECT_EQ(file.size, 5u);
    EXPECT_EQ(file.ext, "txt");
    // With the day alone, 05:06:07 is lost: 1583298367 - 18367 = 1583280000, midnight of that day.
    EXPECT_EQ(file.mtime_ms, GetParam().lists_times_to_the_second ? 1583298367000u : 1583280000000u);
    EXPECT_TRUE(rows.at(".hidden").hidden);
    EXPECT_TRUE(rows.at("sub folder").is_dir);
    EXPECT_EQ(rows.at("sub folder").size, 0u);
    EXPECT_TRUE(rows.contains("link")) << "a link is listed by its own name, never as name -> target";

    auto inner = m_storage->list(remote("sub folder"));
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_EQ(inner->path, "qv://box/sub folder/");
    // The parent ends in a slash like the path itself.
    EXPECT_EQ(inner->parent, "qv://box/");
    ASSERT_EQ(inner->entries.size(), 1u);
    EXPECT_EQ(inner->entries[0].size, 1000u);
}

TEST_P(FtpsTest, StatsFilesFoldersAndWhatIsMissing) {
    put("d/f.txt", "12345");
    auto file = m_storage->stat(remote("d/f.txt"), Follow::No);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->type, ItemType::File);
    EXPECT_EQ(file->size, 5u);
    // A trailing slash on a folder is accepted.
    auto folder = m_storage->stat(remote("d/"), Follow::No);
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(folder->type, ItemType::Folder);
    auto top = m_storage->stat(remote(""), Follow::No);
    ASSERT_TRUE(top) << top.error().message();
    EXPECT_EQ(top->type, ItemType::Folder);

    // One name is missing from a folder that exists, the other lies in a folder that does not;
    // both must read as not found.
    for (const char* missing : {"d/nothing.txt", "nowhere/f.txt"}) {
        auto gone = m_storage->stat(remote(missing), Follow::No);
        ASSERT_FALSE(gone) << missing;
        EXPECT_TRUE(gone.error().is_not_found()) << gone.error().message();
        EXPECT_TRUE(gone.error().message().starts_with("NotFound (permanent) at stat")) << gone.error().message();
    }
}

TEST_P(FtpsTest, UploadsAppearOnlyWhenCompleteUnderTheirName) {
    // One byte over 5 MiB, so the loop below makes six writes and the last carries a single byte.
    const auto data = pattern(5 * 1024 * 1024 + 1, 3);
    auto writer = m_storage->create(remote("up load.bin"), 0644);
    ASSERT_TRUE(writer) << writer.error().message();
    for (std::size_t at = 0; at < data.size(); at += 1024 * 1024) {
        ASSERT_TRUE((*writer)->write(bytes_of(std::string_view(data).substr(at, 1024 * 1024))));
        EXPECT_FALSE(fs::exists(m_dir / "up load.bin")) << "nothing under the final name before the commit";
    }
    // The step that gives the upload its final name. Replace::No suits a folder where that name is
    // not taken.
    auto committed = (*writer)->commit(Replace::No);
    ASSERT_TRUE(committed) << committed.error().message();
    // The writer is destroyed before the disk is looked at, so the checks below see the state
    // after its clean-up.
    writer->reset();
    EXPECT_EQ(read_disk(m_dir / "up load.bin"), data);
    // The upload's name stands alone, so no temporary file was left beside it.
    EXPECT_EQ(names_on_disk(m_dir), std::set<std::string>{"up load.bin"});
    EXPECT_EQ(read_all(remote("up load.bin"), 1 << 20), data);
}

TEST_P(FtpsTest, MakesEveryMissingLevelOfAFolder) {
    // The second path repeats the first with a slash, so existing levels must count as success;
    // the third adds a sibling under a level already made.
    for (const char* path : {"a/b c/\xc3\xa9t\xc3\xa9", "a/b c/\xc3\xa9t\xc3\xa9/", "a/other"}) {
        auto made = m_storage->make_folder(remote(path));
        ASSERT_TRUE(made) << path << ": " << made.error().message();
    }
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b c" / "\xc3\xa9t\xc3\xa9"));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "other"));

    put("file", "x");
    auto over_file = m_storage->make_folder(remote("file"));
    ASSERT_FALSE(over_file);
    // A file in the way is different from a folder that is already there: it must fail, with the
    // code a local mkdir would give.
    EXPECT_EQ(over_file.error().os_code(), EEXIST) << over_file.error().message();
}

TEST_P(FtpsTest, RefusesToRemoveTheTop) {
    put("stays.txt", "x");
    // Different spellings of the root. Each must be recognized, or removing it would take the
    // whole folder with it.
    for (const char* top : {"", "/", "./"}) {
        auto tree = m_storage->remove_tree(remote(top));
        ASSERT_FALSE(tree);
        EXPECT_TRUE(tree.error().message().starts_with("PermissionDenied (permanent) at remove_all"))
            << tree.error().message();
        EXPECT_TRUE(tree.error().message().ends_with(" => the top of the connection cannot be removed"))
            << tree.error().message();
        EXPECT_FALSE(m_storage->remove(remote(top)));
    }
    EXPECT_TRUE(fs::exists(m_dir / "stays.txt"));
}

TEST_P(FtpsTest, RefusesNamesWithLineBreaksBeforeSendingAnything) {
    put("victim.txt", "x");
    // A CR, an LF or both could end the command line early, and the server would then take the
    // rest as a command to delete victim.txt.
    for (const char* name : {"x\r\nDELE victim.txt", "x\nDELE victim.txt", "x\rDELE victim.txt"}) {
        auto made = m_storage->make_folder(remote(name));
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().message().starts_with("ConfigInvalid (permanent) at create_dir"))
            << made.error().message();
        EXPECT_FALSE(m_storage->remove(remote(name)));
        EXPECT_FALSE(m_storage->list(remote(name)));
    }
    // The file is still there, so none of the names above reached the server as a DELE.
    EXPECT_TRUE(fs::exists(m_dir / "victim.txt"));
}

TEST_P(FtpsTest, AnAbsoluteRootIsAddressedFromTheServersTop) {
    put("x.txt", "abs");
    auto settings = this->settings();
    // pyftpdlib shows the served folder as "/"; vsftpd shows the real file system.
    settings.root = GetParam().chown_to_user ? m_dir.string() : "/" + m_name;
    auto storage = FtpStorage::open(settings);
    ASSERT_TRUE(storage);
    auto info = (*storage)->stat(remote("x.txt"), Follow::No);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->size, 3u);
}

TEST_P(FtpsTest, RefusesACertificateFromAnUntrustedAuthority) {
    auto settings = this->settings();
    // A well-formed authority file that did not sign the server's certificate. Opening still
    // succeeds, and the refusal comes when the listing connects.
    settings.ca_file = (GetParam().state / "ca" / "other-ca.pem").string();
    auto storage = FtpStorage::open(settings);
    ASSERT_TRUE(storage);
    auto listing = (*storage)->list(remote(""));
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().message().starts_with(
        "PermissionDenied (permanent) at list, context: { service: ftps } => the server's certificate is not "
        "trusted, source: "))
        << listing.error().message();
}

TEST_P(FtpsTest, RefusesAWrongPassword) {
    auto settings = this->settings();
    settings.password = "wrong";
    auto storage = FtpStorage::open(settings);
    ASSERT_TRUE(storage);
    // The login is sent with the first request, so the refusal belongs to the listing and not to
    // open.
    auto listing = (*storage)->list(remote(""));
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().message().starts_with("PermissionDenied (permanent) at list"))
        << listing.error().message();
    EXPECT_EQ(listing.error().message().find("wrong"), std::string::npos) << "no password in any text";
}

TEST_P(FtpsTest, ServesSeveralThreadsAtOnceOverItsSharedConnections) {
    const auto data = pattern(200000, 5);
    for (int i = 0; i < 4; ++i)
        put("f" + std::to_string(i), data);
    // Sized before the threads start, and each thread writes just its own element, so no lock is
    // needed.
    std::vector<std::string> read(4);
    std::vector<std::thread> threads;
    // The index is captured by value: the loop goes on changing i while the threads run.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                auto listing = m_storage->list(remote(""));
                // The count is read only if the listing succeeded, so a failure is reported
                // instead of dereferencing an error.
                EXPECT_TRUE(listing && listing->entries.size() == 4);
                // 200000 bytes in chunks of 50000 need at least four reads and a last one that
                // returns 0, so transfers of different threads overlap.
                read[i] = read_all(remote("f" + std::to_string(i)), 50000);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Compared after the joins, when no thread writes any more. Mixed-up connections would show as
    // wrong content.
    for (const auto& content : read)
        EXPECT_EQ(content, data);
}

// Adds the server's name to each test name, so a failure tells which server it came from.
INSTANTIATE_TEST_SUITE_P(Servers, FtpsTest, ::testing::Values(kPyftpdlib, kVsftpd),
                         [](const auto& info) { return std::string(info.param.name); });

// A server whose listings also name "../evil.txt", "a/b.txt" and "sub/../../up.txt" beside the real
// items: only names of one component are listed or walked, so nothing is reached twice or outside.
TEST(FtpsLying, NamesThatAreNotOneComponentAreLeftOut) {
    // mkdtemp replaces the X's in place, so it needs a writable string and not a literal.
    std::string pattern = (fs::temp_directory_path() / "qv-ftp-lies-XXXXXX").string();
    fs::path root = ::mkdtemp(pattern.data());
    // One folder with one file, and one file at the top: a/b.txt really exists, so the false entry
    // "a/b.txt" would reach it a second time.
    fs::create_directories(root / "a");
    std::ofstream(root / "a" / "b.txt") << "real";
    std::ofstream(root / "real.txt") << "top";
    auto ca = kPyftpdlib.state / "ca";
    auto server = test::spawn({"/usr/bin/python3", QV_SERVERS_DIR "/ftps_lying.py", root.string(), "liar", "pw",
                               (ca / "server.pem").string(), (ca / "server.key").string()},
                              test::Output::Capture, test::Input::Pipe);
    // The script chooses its port and prints it; reading the line also waits until it has got that
    // far.
    std::string port = test::read_line(server.out.get());
    auto storage = FtpStorage::open({"ftps://127.0.0.1:" + port, "liar", "pw", "", (ca / "ca.pem").string()});
    ASSERT_TRUE(storage) << storage.error().message();

    auto listing = (*storage)->list(remote(""));
    ASSERT_TRUE(listing) << listing.error().message();
    // A multiset keeps repeats, so an item reached twice would fail the comparison where a set
    // would hide it.
    std::multiset<std::string> listed;
    for (const auto& entry : listing->entries)
        listed.insert(entry.name);
    EXPECT_EQ(listed, (std::multiset<std::string>{"a", "real.txt"}));

    std::multiset<std::string> walked;
    auto done = (*storage)->walk(remote(""), [&](const WalkItem& item) {
        // Builds the path from the root: an empty folder means the top level, otherwise "a" and
        // "b.txt" become "a/b.txt".
        walked.insert(item.folder.empty() ? std::string(item.name) : std::string(item.folder) + "/" + std::string(item.name));
        // Enters each folder offered, so the walk goes as deep as the names allow.
        return Enter::Yes;
    });
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_EQ(walked, (std::multiset<std::string>{"a", "a/b.txt", "real.txt"}));

    // The input pipe is let go before the wait, as nothing else here tells the server to end. The
    // folder is removed last, when it is no longer served.
    server.in = {};
    test::wait_for(server.pid);
    fs::remove_all(root);
}

TEST(Ftps, RefusesAPlainFtpServer) {
    // The login and authority file are those used for pyftpdlib, which leaves the missing TLS as
    // the reason for the failure. Nothing falls back to an unencrypted session.
    auto storage = FtpStorage::open({"ftps://127.0.0.1:12123", "qvtest", "qv-test-pw", "",
                                     (kPyftpdlib.state / "ca" / "ca.pem").string()});
    ASSERT_TRUE(storage);
    auto listing = (*storage)->list(remote(""));
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().message().starts_with(
        "Unexpected (permanent) at list, context: { service: ftps } => the server does not offer TLS"))
        << listing.error().message();
}

TEST(Ftps, RefusesEndpointsThatAreNotAServerAndPort) {
    // Each part that does not belong is refused with its own message: another scheme, a login
    // inside the URL, a folder after the port. Text without a host is no valid URL.
    const struct {
        const char* endpoint;
        const char* message;
    } cases[] = {
        {"ftp://127.0.0.1:21", "the endpoint must use ftps"},
        {"https://127.0.0.1", "the endpoint must use ftps"},
        {"ftps://me:pw@127.0.0.1:21",
         "the endpoint must not hold a user name or password; give them as the connection's user and password"},
        {"ftps://127.0.0.1:21/folder", "the endpoint must name only a server and port; the folder is the root setting"},
        {"", "the endpoint is not a valid URL"},
        {"ftps://", "the endpoint is not a valid URL"},
    };
    for (const auto& c : cases) {
        auto storage = FtpStorage::open({c.endpoint, "u", "p", "", ""});
        ASSERT_FALSE(storage) << c.endpoint;
        EXPECT_EQ(storage.error().message(),
                  std::string("ConfigInvalid (permanent) at build, context: { service: ftps } => ") + c.message);
    }
    // An empty login, root and authority file are accepted at this point, and a lone slash after
    // the port does not count as a folder.
    EXPECT_TRUE(FtpStorage::open({"ftps://127.0.0.1:12121", "", "", "", ""}));
    EXPECT_TRUE(FtpStorage::open({"ftps://127.0.0.1:12121/", "", "", "", ""}));
}

} // namespace
} // namespace qv::storage
