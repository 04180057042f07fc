// The WebDAV storage against real Apache mod_dav_fs and rclone servers (started by the CTest
// fixture): what is particular to WebDAV (names that need encoding, folder forms, reads that follow
// one another, large writes, the connection's top, a server that stops answering). The promises every
// storage makes are in contract_test.cpp.
#include "storage/curl.hpp"
#include "storage/folders.hpp"
#include "storage/layer_error.hpp"
#include "storage/webdav/webdav.hpp"

#include "../update/process.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qv::storage {
namespace {

namespace fs = std::filesystem;

struct Server {
    const char* name;
    const char* endpoint;
    const char* disk; // the folder it serves, below the fixture's state folder
};
void PrintTo(const Server& server, std::ostream* out) {
    *out << server.name;
}

const Server kServers[] = {
    {"apache", "http://127.0.0.1:18082/", "apache-root"},
    {"rclone", "http://127.0.0.1:18081/", "rclone-root"},
};

class WebdavTest : public testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        m_dir = std::string(testing::UnitTest::GetInstance()->current_test_info()->name());
        std::replace(m_dir.begin(), m_dir.end(), '/', '-');
        m_storage = make();
        auto made = m_storage->make_folder(at(""));
        ASSERT_TRUE(made) << made.error().message();
    }
    void TearDown() override { (void)m_storage->remove_tree(at("")); }

    std::shared_ptr<Storage> make(curl::Options transport = {}, std::string password = "dav pw") {
        WebdavSettings settings;
        settings.endpoint = GetParam().endpoint;
        settings.username = "qv";
        settings.password = std::move(password);
        settings.transport = transport;
        auto storage = webdav_storage(settings);
        EXPECT_TRUE(storage) << storage.error().message();
        return *storage;
    }
    // A place inside this test's own folder.
    Place at(std::string_view rest) const {
        Place place;
        place.kind = PlaceKind::Remote;
        place.connection = "box";
        place.inner = rest.empty() ? m_dir : m_dir + "/" + std::string(rest);
        return place;
    }
    fs::path on_disk(std::string_view rest = "") const {
        return fs::path(QV_WEBDAV_STATE) / GetParam().disk / m_dir / rest;
    }
    void put(std::string_view rest, const std::string& bytes, Replace replace = Replace::Yes) {
        auto writer = m_storage->create(at(rest), 0644);
        ASSERT_TRUE(writer) << writer.error().message();
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(bytes))));
        auto done = (*writer)->commit(replace);
        ASSERT_TRUE(done) << done.error().message();
    }
    std::set<std::string> names(std::string_view rest = "") {
        auto listing = m_storage->list(at(rest));
        EXPECT_TRUE(listing) << listing.error().message();
        std::set<std::string> found;
        if (listing)
            for (const auto& entry : listing->entries)
                found.insert(entry.name + (entry.is_dir ? "/" : ""));
        return found;
    }
    static std::string read_disk(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::string m_dir;
    std::shared_ptr<Storage> m_storage;
};

TEST_P(WebdavTest, ListsNamesThatNeedEncodingExactlyAsTheyAreOnDisk) {
    const std::vector<std::string> files = {"a b.txt", "c#d.txt", "100%.txt", "\xc3\xbcn\xc3\xaf.TXT",
                                            "q?x&y=1", ".hidden"};
    for (const auto& name : files)
        put(name, "bytes of " + name);
    ASSERT_TRUE(m_storage->make_folder(at("sub dir #1")));
    std::set<std::string> expected(files.begin(), files.end());
    expected.insert("sub dir #1/");
    EXPECT_EQ(names(), expected);
    for (const auto& name : files)
        EXPECT_EQ(read_disk(on_disk(name)), "bytes of " + name) << name;

    auto listing = m_storage->list(at(""));
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->path, "qv://box/" + m_dir + "/");
    EXPECT_EQ(listing->parent, "qv://box/");
    for (const auto& entry : listing->entries) {
        if (entry.name == "\xc3\xbcn\xc3\xaf.TXT") {
            EXPECT_EQ(entry.ext, "txt");
            EXPECT_EQ(entry.size, std::string("bytes of \xc3\xbcn\xc3\xaf.TXT").size());
            EXPECT_GT(entry.mtime_ms, 1'600'000'000'000u);
        }
        EXPECT_EQ(entry.hidden, entry.name == ".hidden") << entry.name;
    }
}

// Apache sends such names as they are on disk; rclone maps control characters to visible ones first.
TEST_P(WebdavTest, DropsNamesThatCouldMeanSomethingElse) {
    put("fine.txt", "x");
    for (const char* bad : {"line\nbreak", "carriage\rreturn"})
        std::ofstream(on_disk(bad)) << "bad";
    std::vector<std::string> walked;
    ASSERT_TRUE(m_storage->walk(at(""), [&](const WalkItem& item) {
        walked.push_back(std::string(item.name));
        return Enter::Yes;
    }));
    auto listed = names();
    for (const auto& rows : {std::vector<std::string>(listed.begin(), listed.end()), walked}) {
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), "fine.txt") != rows.end());
        for (const auto& name : rows)
            EXPECT_EQ(name.find_first_of("\r\n"), std::string::npos) << name;
        if (std::string_view(GetParam().name) == "apache") {
            EXPECT_EQ(rows, std::vector<std::string>{"fine.txt"});
        }
    }
}

TEST_P(WebdavTest, StatsFoldersWithAndWithoutTheTrailingSlash) {
    ASSERT_TRUE(m_storage->make_folder(at("d")));
    put("f.bin", std::string(1234, 'z'));
    struct Case {
        const char* rest;
        ItemType type;
        std::uint64_t size;
    } cases[] = {{"d", ItemType::Folder, 0}, {"d/", ItemType::Folder, 0}, {"f.bin", ItemType::File, 1234}};
    for (const auto& c : cases) {
        auto info = m_storage->stat(at(c.rest), Follow::No);
        ASSERT_TRUE(info) << c.rest << ": " << info.error().message();
        EXPECT_EQ(info->type, c.type) << c.rest;
        EXPECT_EQ(info->size, c.size) << c.rest;
    }
    auto missing = m_storage->stat(at("nothing here"), Follow::No);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().message();
    EXPECT_TRUE(missing.error().message().starts_with(
        "NotFound (permanent) at stat, context: { service: webdav, path: "))
        << missing.error().message();
    EXPECT_TRUE(is_folder(*m_storage, at("d")).value());
    EXPECT_FALSE(is_folder(*m_storage, at("f.bin")).value());
    EXPECT_FALSE(is_folder(*m_storage, at("nothing here")).value());
    auto followed = m_storage->stat(at("f.bin"), Follow::Yes);
    ASSERT_TRUE(followed) << followed.error().message();
    EXPECT_EQ(followed->size, 1234u);
}

TEST_P(WebdavTest, WritesFiveMebibytesAndOneByteWhole) {
    std::string bytes((5 << 20) + 1, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    auto writer = m_storage->create(at("big.bin"), 0644);
    ASSERT_TRUE(writer);
    for (std::size_t at_byte = 0; at_byte < bytes.size(); at_byte += 1 << 20) {
        auto part = std::string_view(bytes).substr(at_byte, 1 << 20);
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(part))));
    }
    EXPECT_FALSE(fs::exists(on_disk("big.bin"))) << "nothing under the final name before commit";
    ASSERT_TRUE((*writer)->commit(Replace::Yes));
    EXPECT_EQ(read_disk(on_disk("big.bin")), bytes);
    EXPECT_EQ(names(), std::set<std::string>{"big.bin"}) << "no partial file stays behind";
}

// A copy reads its buffers one after another: from the second on they come from one answer for the
// rest of the file. A jump back or ahead is a range of its own again.
TEST_P(WebdavTest, ReadsThatFollowOneAnotherAndReadsThatJumpGiveTheSameBytes) {
    std::string bytes((3 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    put("seq.bin", bytes);
    auto reader = m_storage->open_read(at("seq.bin"));
    ASSERT_TRUE(reader) << reader.error().message();
    struct Case {
        std::uint64_t offset;
        std::size_t want;
    } cases[] = {{0, 1 << 20},       {1 << 20, 1 << 20}, {2 << 20, 300000},       {(2 << 20) + 300000, 1 << 20},
                 {bytes.size(), 10}, {17, 1000},         {(1 << 20) + 5, 1 << 20}, {(2 << 20) + 5, 4 << 20}};
    for (const auto& c : cases) {
        std::string out(c.want, '\0');
        auto n = (*reader)->read_at(c.offset, std::as_writable_bytes(std::span(out)));
        ASSERT_TRUE(n) << c.offset << ": " << n.error().message();
        std::size_t expected = std::min<std::size_t>(c.want, bytes.size() - c.offset);
        ASSERT_EQ(*n, expected) << c.offset;
        EXPECT_TRUE(out.substr(0, *n) == bytes.substr(c.offset, expected)) << c.offset;
    }
}

// The GETs Apache logged for one file, each as its Range header ("" for none). Apache writes a line
// once its answer is out, a moment after the reader has the bytes: waits up to two seconds for `count`.
std::vector<std::string> logged_gets(const std::string& path, std::size_t count) {
    std::vector<std::string> ranges;
    for (int i = 0; i < 200; ++i) {
        ranges.clear();
        std::ifstream log(fs::path(QV_WEBDAV_STATE) / "apache-access.log");
        std::string prefix = "GET " + path + " ";
        for (std::string line; std::getline(log, line);)
            if (line.starts_with(prefix))
                ranges.push_back(line.substr(prefix.size()) == "-" ? "" : line.substr(prefix.size()));
        if (ranges.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ranges;
}

// A copy says it reads the whole file in order: one answer from the first byte on. A reader that was
// not told so (a preview, an archive) asks for each window alone and never for the rest of the file.
// Only Apache keeps a log of the requests it answers.
class WebdavLoggedTest : public WebdavTest {};

TEST_P(WebdavLoggedTest, AWholeFileReadIsOneRequestAndAWindowIsNeverMore) {
    std::string bytes((3 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 11);
    struct Read {
        std::uint64_t offset;
        std::size_t want;
    };
    struct Case {
        const char* name;
        bool whole;
        std::vector<Read> reads;
        std::vector<std::string> ranges; // the Range headers of the GETs the reads sent, in order
    } cases[] = {
        {"whole.bin",
         true,
         {{0, 1 << 20}, {1 << 20, 1 << 20}, {2 << 20, 1 << 20}, {3 << 20, 1 << 20}, {bytes.size(), 1 << 20}},
         {"bytes=0-"}},
        {"window.bin", false, {{0, 1000}, {2 << 20, 4096}}, {"bytes=0-999", "bytes=2097152-2101247"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.name, bytes);
        auto reader = m_storage->open_read(at(c.name));
        ASSERT_TRUE(reader) << reader.error().message();
        if (c.whole)
            (*reader)->expect_whole();
        for (const auto& read : c.reads) {
            std::string out(read.want, '\0');
            auto n = (*reader)->read_at(read.offset, std::as_writable_bytes(std::span(out)));
            ASSERT_TRUE(n) << read.offset << ": " << n.error().message();
            std::size_t expected = std::min<std::size_t>(read.want, bytes.size() - read.offset);
            ASSERT_EQ(*n, expected) << read.offset;
            EXPECT_TRUE(out.substr(0, *n) == bytes.substr(read.offset, expected)) << read.offset;
        }
        reader->reset();
        EXPECT_EQ(logged_gets("/" + at(c.name).inner, c.ranges.size()), c.ranges);
    }
}

// A range read whose window ends exactly on the answer's last byte lets the answer end as it should,
// so the next request goes on the same connection instead of a new one.
TEST_P(WebdavTest, ARangeThatFillsItsWindowKeepsTheConnection) {
    put("keep.bin", std::string(100000, 'k'));
    auto base = curl::Url::endpoint(GetParam().endpoint, "webdav");
    ASSERT_TRUE(base);
    curl::HttpClient client({}, curl::Credentials{"qv", "dav pw"});
    long connections[3] = {};
    for (int i = 0; i < 3; ++i) {
        std::size_t filled = 0;
        curl::Request request;
        request.range = curl::Request::Range{static_cast<std::uint64_t>(i) * 4000, 4000};
        request.sink = [&](long status, std::span<const std::byte> chunk) -> Result<curl::Flow> {
            EXPECT_EQ(status, 206);
            filled += chunk.size();
            return filled >= 4000 ? curl::Flow::Stop : curl::Flow::More;
        };
        auto answer = client.send(base->join(at("keep.bin").inner), request, LayerFailure("read"));
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(filled, 4000u);
        connections[i] = answer->connections;
    }
    EXPECT_EQ(connections[0], 1);
    EXPECT_EQ(connections[1], 0) << "the second range went on a new connection";
    EXPECT_EQ(connections[2], 0) << "the third range went on a new connection";
}

TEST_P(WebdavTest, MakesNestedFoldersAndAcceptsExistingOnes) {
    for (const char* rest : {"a/b/c", "a/b/c/", "a/b"}) {
        auto made = make_folder_levels(*m_storage, at(rest));
        ASSERT_TRUE(made) << rest << ": " << made.error().message();
    }
    EXPECT_TRUE(fs::is_directory(on_disk("a/b/c")));
    put("a/file", "x");
    EXPECT_FALSE(make_folder_levels(*m_storage, at("a/file"))) << "a file of that name is no folder";
    EXPECT_FALSE(make_folder_levels(*m_storage, at("a/file/sub")));
}

TEST_P(WebdavTest, DeletesOneFileOrAWholeTreeButNeverTheTop) {
    ASSERT_TRUE(make_folder_levels(*m_storage, at("t/u")));
    put("t/one.txt", "1");
    put("t/u/two.txt", "2");
    put("solo.txt", "s");

    ASSERT_TRUE(m_storage->remove(at("solo.txt")));
    EXPECT_FALSE(fs::exists(on_disk("solo.txt")));
    auto again = m_storage->remove(at("solo.txt"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_not_found()) << again.error().message();

    auto folder = m_storage->remove(at("t"));
    EXPECT_FALSE(folder) << "deleting one file never takes a folder with it";
    EXPECT_TRUE(fs::exists(on_disk("t/u/two.txt")));

    std::set<std::pair<std::string, std::uint64_t>> files;
    auto walked = m_storage->walk(at("t"), [&](const WalkItem& item) {
        if (item.info.type != ItemType::Folder)
            files.insert({item.folder.empty() ? std::string(item.name)
                                              : std::string(item.folder) + "/" + std::string(item.name),
                          item.info.size});
        return Enter::Yes;
    });
    ASSERT_TRUE(walked) << walked.error().message();
    EXPECT_EQ(files, (std::set<std::pair<std::string, std::uint64_t>>{{"one.txt", 1}, {"u/two.txt", 1}}));

    ASSERT_TRUE(m_storage->remove_tree(folder_form(at("t"))));
    EXPECT_FALSE(fs::exists(on_disk("t")));

    Place top;
    top.kind = PlaceKind::Remote;
    for (const char* inner : {"", "/", "//"}) {
        top.inner = inner;
        EXPECT_FALSE(m_storage->remove_tree(top)) << "'" << inner << "'";
        EXPECT_FALSE(m_storage->remove(top)) << "'" << inner << "'";
    }
    EXPECT_TRUE(fs::exists(on_disk()));
}

TEST_P(WebdavTest, AWrongPasswordIsRefusedWithoutShowingIt) {
    auto stranger = make({}, "not the password");
    auto listing = stranger->list(at(""));
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().message().starts_with("PermissionDenied (permanent) at list"))
        << listing.error().message();
    EXPECT_EQ(listing.error().message().find("not the password"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, WebdavTest, testing::ValuesIn(kServers),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Servers, WebdavLoggedTest, testing::Values(kServers[0]),
                         [](const auto& info) { return std::string(info.param.name); });

// True once every thread of `pid` is stopped: a stop signal takes effect a moment after it is sent,
// and a thread still running could answer one more request.
bool all_threads_stopped(pid_t pid) {
    const auto tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto after_name = line.rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= line.size() || line[after_name + 2] != 'T')
            return false;
    }
    return !error;
}

// rclone is one process: stopping it leaves a server that accepts and never answers.
// NOTE: an rclone of the test's own, so that the tests beside it keep a server that answers.
TEST(WebdavSilentServer, FailsWithinTheLowSpeedTime) {
    const fs::path root = fs::path(QV_WEBDAV_STATE) / ("silent-" + std::to_string(::getpid()));
    fs::create_directories(root);
    auto rclone = test::rclone_webdav(root.string(), "18092");
    const pid_t pid = rclone.pid();
    WebdavSettings settings;
    settings.endpoint = "http://127.0.0.1:18092/";
    settings.username = "qv";
    settings.password = "dav pw";
    settings.transport.low_speed_time = std::chrono::seconds(2);
    auto storage = webdav_storage(settings);
    ASSERT_TRUE(storage);
    Place top;
    top.kind = PlaceKind::Remote;
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    for (int i = 0; i < 200 && !all_threads_stopped(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto started = std::chrono::steady_clock::now();
    auto listing = (*storage)->list(top);
    auto took = std::chrono::steady_clock::now() - started;
    ::kill(pid, SIGCONT);
    ASSERT_FALSE(listing);
    EXPECT_TRUE(is_transport_failure(listing.error())) << listing.error().message();
    // NOTE: libcurl averages speed over a few seconds, so the request body it just sent keeps the
    // rate above the limit for up to about six seconds before the low-speed time starts counting.
    EXPECT_LT(took, std::chrono::seconds(12)) << listing.error().message();
    EXPECT_TRUE((*storage)->list(top)) << "the same storage works again once the server answers";
    rclone.kill();
    fs::remove_all(root);
}

TEST(WebdavSettingsTest, RefusesEndpointsBeforeAnyRequest) {
    for (const char* endpoint :
         {"", "dav.example.com/x", "http://dav.example.com/", "https://u:pw@dav.example.com/"}) {
        WebdavSettings settings;
        settings.endpoint = endpoint;
        auto storage = webdav_storage(settings);
        ASSERT_FALSE(storage) << endpoint;
        EXPECT_TRUE(storage.error().message().starts_with("ConfigInvalid (permanent) at build")) << endpoint;
    }
}

} // namespace
} // namespace qv::storage
