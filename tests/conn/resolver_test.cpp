// Path texts resolved to their storages and places, and what a failed connection does to an
// operation: a read runs once more on a newly opened storage, a write never does.
#include "../fs/fixture.hpp"
#include "conn/remote.hpp"
#include "conn/store.hpp"
#include "storage/layer_error.hpp"
#include "storage/local.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Plays the part of an already opened connection. The tests look only at its address, so a local
// storage will do. It has to be a different object from the one the resolver gives for local
// paths, or the comparison with the cached storage would fail.
std::shared_ptr<storage::Storage> some_storage() {
    return std::shared_ptr<storage::Storage>(storage::local_storage());
}

// The kind is stored as given: saving "gopher" succeeds, and the refusal comes when a path of that
// connection is resolved.
conn::Connection saved(std::string id, std::string kind) {
    conn::Connection record;
    record.id = std::move(id);
    record.name = record.id;
    record.kind = std::move(kind);
    record.endpoint = "http://127.0.0.1:9/"; // never contacted: building a storage sends nothing
    return record;
}

TEST(Resolver, EveryKindOfPathTextFindsItsPlaceAndStorage) {
    test::TempDir temp;
    Registry registry;
    auto cached = some_storage();
    ASSERT_TRUE(registry.insert("id", cached, registry.find("id").generation));
    // No connection is saved in this folder. The id "id" is found through the registry entry
    // alone, and "nobody" has to be reported as unknown.
    conn::Resolver resolver(temp / "config", registry);
    const struct {
        std::string text;
        PlaceKind kind;
        std::string file;
        std::string inner;
        std::string connection;
    } cases[] = {
        {"qv://id", PlaceKind::Remote, "", "", "id"},
        {"qv://id/", PlaceKind::Remote, "", "", "id"},
        {"qv://id//a/./b/", PlaceKind::Remote, "", "a/b", "id"},
        {"qv://id/././/", PlaceKind::Remote, "", "", "id"},
        {"qv://id/a b/c.txt", PlaceKind::Remote, "", "a b/c.txt", "id"},
        {"/tmp/some folder", PlaceKind::Local, "/tmp/some folder", "", ""},
        {"/tmp/pack.zip!/docs/a.txt", PlaceKind::Archive, "/tmp/pack.zip", "docs/a.txt", ""},
        {"/tmp/pack.ZIP!", PlaceKind::Archive, "/tmp/pack.ZIP", "", ""},
        {"drives://", PlaceKind::Drives, "", "", ""},
    };
    for (const auto& c : cases) {
        auto resolved = resolver.resolve(c.text);
        ASSERT_TRUE(resolved) << c.text << ": " << resolved.error().message();
        EXPECT_EQ(resolved->place.kind, c.kind) << c.text;
        EXPECT_EQ(resolved->place.file, c.file) << c.text;
        EXPECT_EQ(resolved->place.inner, c.inner) << c.text;
        EXPECT_EQ(resolved->place.connection, c.connection) << c.text;
        ASSERT_TRUE(resolved->storage) << c.text;
        EXPECT_EQ(resolved->storage == cached, c.kind == PlaceKind::Remote)
            << c.text << ": a connection's paths share its one cached storage, and only they do";
    }

    // The photos folder is served by whatever the stores given at construction allow.
    auto photos = resolver.resolve("photos://");
    // Asking storage_for directly supplies the expected answer, so the check holds whether the
    // photos folder is served or refused. A refusal must carry the same message; on success the
    // storages themselves are not compared.
    auto expected = storage::storage_for(Place{PlaceKind::Photos, {}, "", {}});
    ASSERT_EQ(photos.has_value(), expected.has_value());
    if (!photos) {
        EXPECT_EQ(photos.error().message(), expected.error().message());
    }

    // The first row is refused although "id" has an open storage. The last two messages are the
    // text itself, then ": " and the system's wording, which is why the one for an empty text
    // begins with the colon.
    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {"qv://id/a/../../etc", "Malformed remote path"},
        {"qv://nobody/a", "No connection named nobody"},
        {"relative/path", "relative/path: No such file or directory (os error 2)"},
        {"", ": No such file or directory (os error 2)"},
    };
    for (const auto& c : refused) {
        auto resolved = resolver.resolve(c.text);
        ASSERT_FALSE(resolved) << c.text;
        EXPECT_EQ(resolved.error().message(), c.error) << c.text;
    }
}

TEST(Resolver, OpensASavedConnectionOnceAndRefusesAnUnknownKind) {
    test::TempDir temp;
    const std::filesystem::path config = temp / "config";
    // The registry starts empty, so the resolver can learn of these two records only from the
    // saved list, which has to be written before the first resolve.
    ASSERT_TRUE(conn::save_connections(config, {saved("dav", "webdav"), saved("odd", "gopher")}));
    Registry registry;
    conn::Resolver resolver(config, registry);
    auto first = resolver.resolve("qv://dav/a");
    ASSERT_TRUE(first) << first.error().message();
    auto second = resolver.resolve("qv://dav/b/c");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(first->storage, second->storage) << "the second path reuses the opened connection";
    EXPECT_EQ(registry.find("dav").storage, first->storage);

    auto odd = resolver.resolve("qv://odd/");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().message(), "Unknown connection type: gopher");
    // A refused open must leave no entry behind for its id.
    EXPECT_FALSE(registry.find("odd").storage);
}

TEST(Resolver, ALostConnectionIsReopenedOnceForAReadAndNeverForAWrite) {
    test::TempDir temp;
    const std::filesystem::path config = temp / "config";
    ASSERT_TRUE(conn::save_connections(config, {saved("dav", "webdav")}));
    // A transport error is what counts as a lost connection here, unlike the NotFound answer in
    // the last test. The same value is returned by the operation and compared with the final
    // result.
    const Error lost = storage::transport_error(storage::LayerFailure("read"), true);
    const struct {
        conn::Replay replay;
        int runs;
        bool ok;
    } cases[] = {
        {conn::Replay::Yes, 2, true},
        {conn::Replay::No, 1, false},
    };
    for (const auto& c : cases) {
        // A new registry for each row keeps the storage reopened in the first from serving the
        // second.
        Registry registry;
        // Holding this pointer for the whole row keeps the object alive after the registry drops
        // it, so a newly opened storage cannot get the same address and pass for the broken one.
        auto broken = some_storage();
        ASSERT_TRUE(registry.insert("dav", broken, registry.find("dav").generation));
        std::vector<storage::Storage*> used;
        auto result = conn::Resolver(config, registry)
                          .with_place<std::string>(
                              "qv://dav//x/./y", c.replay,
                              [&](storage::Storage& storage, const Place& place) -> Result<std::string> {
                                  // Noted before the failure is returned, so failed runs count
                                  // too. With Replay::Yes the list ends as the broken storage and
                                  // then the new one; with Replay::No it holds the broken one
                                  // alone.
                                  used.push_back(&storage);
                                  if (&storage == broken.get())
                                      return std::unexpected(lost);
                                  return place.inner;
                              });
        // Has to end the test on a wrong count, because used[1] is read further down.
        ASSERT_EQ(used.size(), static_cast<std::size_t>(c.runs));
        EXPECT_EQ(result.has_value(), c.ok);
        if (result) {
            EXPECT_EQ(*result, "x/y") << "the replay gets the same place";
        } else {
            EXPECT_EQ(result.error().message(), lost.message());
        }
        // Looked up for both rows: a write is not run again, yet its broken storage must leave the
        // registry as well.
        auto now = registry.find("dav").storage;
        EXPECT_NE(now, broken) << "a broken storage is never handed out again";
        if (c.replay == conn::Replay::Yes) {
            EXPECT_NE(used[1], broken.get());
            EXPECT_EQ(now.get(), used[1]) << "the newly opened storage is the one kept";
        }
    }
}

TEST(Resolver, ACancelledOperationDropsItsConnectionButALocalFailureDropsNothing) {
    test::TempDir temp;
    Registry registry;
    auto cached = some_storage();
    // Generation 0 is accepted for an id that a new registry has not held before.
    ASSERT_TRUE(registry.insert("id", cached, 0));
    conn::Resolver resolver(temp / "config", registry);
    auto local = resolver.resolve("/tmp");
    ASSERT_TRUE(local);
    // The same kind of error that costs a remote place its storage is reported for a local one,
    // and the unrelated entry "id" must stay.
    resolver.note_failure(*local, storage::transport_error(storage::LayerFailure("read"), true));
    EXPECT_EQ(registry.find("id").storage, cached);

    auto remote = resolver.resolve("qv://id/a");
    ASSERT_TRUE(remote);
    resolver.note_failure(*remote,
                          storage::layer_error(storage::LayerFailure("stat", storage::LayerKind::NotFound)));
    EXPECT_EQ(registry.find("id").storage, cached) << "an answer from the server keeps the connection";
    // This step comes last because it empties the entry that the two checks before it expect to
    // find.
    resolver.note_failure(*remote, Error::cancelled());
    EXPECT_FALSE(registry.find("id").storage);
}

} // namespace
} // namespace qv
