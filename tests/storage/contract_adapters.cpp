// The adapters the storage contract runs against, each built through its public factory in one small
// function, against the servers the CTest fixtures started.
#include "contract.hpp"

#include "../archive/zip_writer.hpp"
#include "rescue/state.hpp"
#include "storage/ftps/ftps.hpp"
#include "storage/local.hpp"
#include "storage/photos.hpp"
#include "storage/remote.hpp"
#include "storage/zip.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::storage::contract {

namespace fs = std::filesystem;

// Supplies the contract tests with one bench per adapter: a storage opened through its factory,
// places inside a folder of the test's own, and a way to fill it. The default seed writes through
// the storage under test; ZipBench and PhotosBench put their data straight into an archive or a
// store, since their rows promise no writing. RemoteBench serves the WebDAV, S3, FTPS and SFTP
// adapters and clears its folder both before and after use. The table in adapters() ties a name, a
// builder and the promises together, and those promises decide which test groups call the bench.
void Bench::seed(const std::vector<Seed>& items) {
    for (const auto& item : items) {
        // A trailing "/" marks a folder. A failing ASSERT in here only ends seed(), not the test
        // that called it, though the test is marked as failed.
        if (item.path.ends_with('/')) {
            auto made = storage().make_folder(at(item.path));
            ASSERT_TRUE(made) << item.path << ": " << made.error().message();
            continue;
        }
        auto writer = storage().create(at(item.path), 0644);
        ASSERT_TRUE(writer) << item.path << ": " << writer.error().message();
        ASSERT_TRUE((*writer)->write(std::as_bytes(std::span(item.bytes))));
        // Nothing of the file exists until this commit. Replace::Yes lets a test seed the same
        // path twice.
        auto done = (*writer)->commit(Replace::Yes);
        ASSERT_TRUE(done) << item.path << ": " << done.error().message();
    }
}

// Reached only when a row of the table promises links but its bench has no way to make them. The
// failure makes such a mismatch visible instead of letting the test go on quietly.
void Bench::link(std::string_view rest, std::string_view) {
    ADD_FAILURE() << "this adapter makes no links: " << rest;
}

namespace {

// A folder name from a test's name: letters and digits kept, anything else a "-".
std::string folder_name(const std::string& test) {
    // The test's name includes the adapter, so two adapters never get the same folder:
    // "Adapters/ContractWrite-RemovesATreeAndOnlyThatTree/s3" becomes
    // "c-Adapters-ContractWrite-RemovesATreeAndOnlyThatTree-s3".
    std::string name = "c-" + test;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    return name;
}

// Takes line ends off the end, since the values read this way are a port, a user, a path and a
// password that are used exactly as they stand. A file that cannot be opened gives "", and
// std::stoi throws on that when it was the port.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    std::string text = out.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

fs::path temporary_folder() {
    // mkdtemp writes the real name over the six X's, so it needs a buffer it can change; the same
    // string is the result afterwards.
    std::string pattern = (fs::temp_directory_path() / "qv-contract-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        ADD_FAILURE() << "no temporary folder";
    return pattern;
}

// A link made by root on a server's disk, handed to the owner of the folder it is in.
void make_link(const fs::path& at, std::string_view target) {
    // The target is stored in the link as given and isn't looked up, so "../target" counts from
    // the folder the link is in.
    fs::create_symlink(fs::path(target), at);
    struct stat folder {};
    ASSERT_EQ(::stat(at.parent_path().c_str(), &folder), 0);
    // lchown changes the link itself. chown would follow it and change the owner of the target, or
    // fail when there is none.
    ASSERT_EQ(::lchown(at.c_str(), folder.st_uid, folder.st_gid), 0);
}

class LocalBench final : public Bench {
  public:
    LocalBench() : m_dir(temporary_folder()), m_storage(local_storage()) {}
    ~LocalBench() override {
        // Removal with an error code doesn't throw on a file system error; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    Storage& storage() override { return *m_storage; }
    Place at(std::string_view rest) const override {
        // The empty case is separate because joining a path with "" adds a trailing "/", which
        // would name the folder in another form than the tests expect for other items.
        return {.kind = PlaceKind::Local,
                .file = rest.empty() ? m_dir.string() : (m_dir / rest).string(),
                .inner = {},
                .connection = {}};
    }
    void link(std::string_view rest, std::string_view target) override { make_link(m_dir / rest, target); }

  private:
    // Declared before the storage and so initialised first. mkdtemp gives a new folder for each
    // bench, so nothing has to be cleared at the start.
    fs::path m_dir;
    std::unique_ptr<Storage> m_storage;
};

// The items become one archive, folders as members of their own, files deflated.
class ZipBench final : public Bench {
  public:
    ZipBench() : m_dir(temporary_folder()), m_storage(zip_storage()) {}
    ~ZipBench() override {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    Storage& storage() override { return *m_storage; }
    Place at(std::string_view rest) const override {
        // Folder names are asked for with and without a trailing "/", while inner paths here carry
        // none: "A/" and "A" both give "A".
        while (rest.ends_with('/'))
            rest.remove_suffix(1);
        return {.kind = PlaceKind::Archive, .file = (m_dir / "contract.zip").string(), .inner = std::string(rest), .connection = {}};
    }
    void seed(const std::vector<Seed>& items) override {
        test::ZipWriter zip;
        // A folder's name keeps its trailing "/", which is how a zip file marks a folder. Folders
        // hold no data and are stored (method 0); files use method 8, deflate.
        for (const auto& item : items)
            zip.add({.name = item.path, .data = item.bytes, .method = std::uint16_t(item.path.ends_with('/') ? 0 : 8)});
        // The archive comes into being here, so a test has to seed before it asks the storage for
        // anything. The stream is a temporary and is closed at the end of this statement, which
        // leaves a complete file for the storage to open.
        std::ofstream(m_dir / "contract.zip", std::ios::binary) << zip.finish();
    }

  private:
    fs::path m_dir;
    std::unique_ptr<Storage> m_storage;
};

// The files become rescue items named by their labels (no date taken, which would name them instead); the photos folder holds no folders.
class PhotosBench final : public Bench {
  public:
    // The bench and the storage share one store, so items that seed() adds later are there for the
    // storage to list.
    PhotosBench() : m_store(std::make_shared<Store>()), m_storage(photos_storage(m_store)) {}
    Storage& storage() override { return *m_storage; }
    Place at(std::string_view rest) const override { return {.kind = PlaceKind::Photos, .file = {}, .inner = std::string(rest), .connection = {}};
    }
    void seed(const std::vector<Seed>& items) override {
        m_store->change(0, [&](std::vector<qv::Item>& all) {
            for (const auto& item : items) {
                // An ASSERT inside the lambda ends only the lambda: items added before a name with
                // a "/" stay in the store, and the test is marked as failed.
                ASSERT_EQ(item.path.find('/'), std::string::npos) << "the photos folder is flat";
                qv::Item made;
                made.media_key = "key-" + item.path;
                made.label = item.path;
                // Only the length of the bytes is kept, not the bytes. That is enough for
                // listings, and the adapter's row switches the reading tests off.
                made.size_bytes = item.bytes.size();
                made.state = ItemState::Queued;
                // Taken before the item is added, so it equals the item's index: 0, 1, 2 and so on
                // in an empty store.
                made.seq = static_cast<std::uint32_t>(all.size());
                all.push_back(std::move(made));
            }
        });
    }

  private:
    // Declared before the storage because the storage is built from it, and members are
    // initialised in this order.
    std::shared_ptr<Store> m_store;
    std::unique_ptr<Storage> m_storage;
};

// A remote storage whose test folder `base` it makes itself and removes as a tree at the end.
class RemoteBench : public Bench {
  public:
    RemoteBench(std::shared_ptr<Storage> storage, std::string base, fs::path disk = {})
        : m_storage(std::move(storage)), m_base(std::move(base)), m_disk(std::move(disk)) {
        // A storage that couldn't be opened arrives as null, with its failure already recorded.
        // The bench is still built, but storage() must not be called on it; the fixture's SetUp
        // stops the test before that.
        if (!m_storage)
            return;
        (void)m_storage->remove_tree(at(""));
        // The tree removal just above clears what an interrupted run left behind. Its result is
        // dropped because there is usually nothing to remove, while a folder that cannot be made
        // is a failure.
        auto made = m_storage->make_folder(at(""));
        EXPECT_TRUE(made) << m_base << ": " << made.error().message();
    }
    ~RemoteBench() override {
        if (m_storage)
            (void)m_storage->remove_tree(at(""));
    }
    Storage& storage() override { return *m_storage; }
    Place at(std::string_view rest) const override {
        // With the base "c-x", "" gives "c-x" and "A/a.txt" gives "c-x/A/a.txt". A trailing "/" in
        // `rest` is passed on, so the storage has to cope with it.
        return {.kind = PlaceKind::Remote, .file = {}, .inner = rest.empty() ? m_base : m_base + "/" + std::string(rest),
                .connection = "box"};
    }
    void link(std::string_view rest, std::string_view target) override {
        // Filled in only for the FTPS and SFTP benches, whose server folder is on a disk this
        // process can reach.
        ASSERT_FALSE(m_disk.empty()) << "no disk to make a link on";
        make_link(m_disk / rest, target);
    }

  private:
    std::shared_ptr<Storage> m_storage;
    // Must not be empty when there is a storage: at("") would then name the connection's root, and
    // the tree removals at the start and the end would be aimed at it.
    std::string m_base;
    fs::path m_disk;
};

// The test's name isn't needed by these three, as a temporary folder or a store in memory is new
// each time.
std::unique_ptr<Bench> local_bench(const std::string&) { return std::make_unique<LocalBench>(); }
std::unique_ptr<Bench> zip_bench(const std::string&) { return std::make_unique<ZipBench>(); }
std::unique_ptr<Bench> photos_bench(const std::string&) { return std::make_unique<PhotosBench>(); }

// A connection's storage opened through the protocol table, as the program opens a saved one.
std::shared_ptr<Storage> opened(std::string_view kind, const Reach& reach, const std::string& secret) {
    // The secret is handed over both as a text and as a function that returns it. The function
    // keeps its own copy, so it stays valid after this call has returned.
    auto storage = open_remote(kind, reach, {secret, [secret] { return secret; }});
    EXPECT_TRUE(storage) << kind << ": " << storage.error().message();
    // A failure is recorded above and becomes a null storage, which RemoteBench accepts.
    return storage ? *storage : nullptr;
}

std::unique_ptr<Bench> webdav_bench(const std::string& endpoint, const std::string& test) {
    return std::make_unique<RemoteBench>(opened("webdav", {.endpoint = endpoint, .user = "qv"}, "dav pw"),
                                         folder_name(test));
}

std::unique_ptr<Bench> s3_bench(const std::string& test) {
    // The test folder lies below the root "contract" inside the bucket, so a test's keys all start
    // with that name.
    Reach reach{.endpoint = "http://127.0.0.1:14569/", .bucket = "testbucket", .user = "S3RVER", .root = "contract"};
    return std::make_unique<RemoteBench>(opened("s3", reach, "S3RVER"), folder_name(test));
}

// `server` is the folder the server's start script made (its certificate authority, and `served`).
std::unique_ptr<Bench> ftps_bench(int port, const char* user, const char* server, const char* served,
                                  const std::string& test) {
    const fs::path state = fs::path(QV_FTP_STATE) / server;
    auto storage = FtpStorage::open({"ftps://127.0.0.1:" + std::to_string(port), user, "qv-test-pw", "",
                                     (state / "ca" / "ca.pem").string()});
    EXPECT_TRUE(storage) << storage.error().message();
    auto base = folder_name(test);
    // The last argument is the test folder as the server's disk has it. It must be the same folder
    // that the storage reaches as `base`, or links would be made where the storage doesn't look.
    return std::make_unique<RemoteBench>(storage ? *storage : nullptr, base, state / served / base);
}

// The servers of tests/servers/with_sshd.sh, found through QV_SSHD_DIR; HOME is made once for the
// run so that the server's key is known.
std::unique_ptr<Bench> sftp_bench(const std::string& test) {
    const char* dir = std::getenv("QV_SSHD_DIR");
    if (!dir) {
        ADD_FAILURE() << "run through tests/servers/with_sshd.sh";
        return std::make_unique<RemoteBench>(nullptr, "");
    }
    // A static local, so the folder and the key file are made on the first call only. HOME changes
    // for the whole process and has to be set before the connection is opened below.
    static const fs::path home = [&] {
        fs::path made = temporary_folder();
        fs::create_directories(made / ".ssh");
        std::ofstream(made / ".ssh" / "known_hosts") << read_text(fs::path(dir) / "known_hosts_scanned") << "\n";
        ::setenv("HOME", made.c_str(), 1);
        return made;
    }();
    // The connection's root is the user's home; the test folder lies below it.
    Reach reach{.host = "127.0.0.1",
                .port = static_cast<std::uint16_t>(std::stoi(read_text(fs::path(dir) / "port"))),
                .user = read_text(fs::path(dir) / "user"),
                .root = read_text(fs::path(dir) / "home")};
    // The process number keeps two runs against one server apart. The same name is used for the
    // place and for the path on the disk, so both lead to one folder.
    const std::string base = folder_name(test) + "-" + std::to_string(::getpid());
    return std::make_unique<RemoteBench>(opened("sftp", reach, read_text(fs::path(dir) / "password")), base,
                                         fs::path(reach.root) / base);
}

} // namespace

// The list is built on the first call and shared afterwards. A row states only what differs from
// the defaults in Abilities: reading and folders are on unless switched off, the other groups off
// unless switched on. The fields of a row must follow their order in the struct, as the language
// requires. Each name becomes part of a test's name, so it must be unique and hold only letters,
// digits and "_".
const std::vector<Adapter>& adapters() {
    // clang-format off
    static const std::vector<Adapter> all = {
        {"local", local_bench,
         {.write = true, .links = true, .refuses_existing_folder = true}},
        {"zip", zip_bench,
         {.missing_folder_is_empty = true}},
        {"photos", photos_bench,
         {.read = false, .folders = false}},
        {"webdav_apache", [](const std::string& t) { return webdav_bench("http://127.0.0.1:18082/", t); },
         {.write = true, .identity = true, .told_length_binds = true, .refuses_existing_folder = true}},
        {"webdav_rclone", [](const std::string& t) { return webdav_bench("http://127.0.0.1:18081/", t); },
         {.write = true, .identity = true, .told_length_binds = true}},
        {"s3", s3_bench,
         {.write = true, .identity = true, .told_length_binds = true, .renames_folders = false}},
        // pyftpdlib lists a link as what it points to, so nothing tells the adapter it is one.
        {"ftps_pyftpdlib", [](const std::string& t) { return ftps_bench(12121, "qvtest", "pyftpdlib", "root", t); },
         {.write = true, .identity = true}},
        {"ftps_vsftpd", [](const std::string& t) { return ftps_bench(12122, "qvftps", "vsftpd", "home", t); },
         {.write = true, .links = true, .identity = true}},
        {"sftp", sftp_bench,
         {.write = true, .links = true, .identity = true, .refuses_existing_folder = true}},
    };
    // clang-format on
    return all;
}

} // namespace qv::storage::contract
