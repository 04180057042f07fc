// The promises every storage makes, stated once and run against each adapter that makes them (the
// adapters and what each promises are in contract_adapters.cpp): listing, stat and ranged reads, walks,
// links, writes that appear only at commit, folders, removal, rename that never replaces, items and
// identity.
#include "contract.hpp"
#include "../fs/fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <random>
#include <set>

namespace qv::storage::contract {
namespace {

using test::pattern;

// Runs one set of tests over the adapters in the table, each group only for those that promise it.
// making() picks the rows by one field of Abilities, and each alias of Contract gives a group its
// own suite name. For each test SetUp builds a bench; the test seeds it, acts through the storage
// and reads back through the same storage with rows(), read_all() and expect_not_found(). Where
// adapters may differ within a group, the test branches on abilities(). TearDown drops the bench,
// and with it the test's data.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// The item's path below the walk's root: folder "A/deep" and name "d.txt" give "A/deep/d.txt", an
// item directly in the root gives its name alone, and the root itself, with both empty, gives "".
std::string joined(const WalkItem& item) {
    return item.folder.empty() ? std::string(item.name) : std::string(item.folder) + "/" + std::string(item.name);
}

// A tree most tests start from.
const std::vector<Seed> kTree = {
    {"top.txt", "top"}, {"A/", ""}, {"A/a.txt", "aa"}, {"A/deep/", ""}, {"A/deep/d.txt", "ddd"},
    {"B/", ""},         {"B/b.txt", "bbbb"},
};

// The fixture of all groups. Its parameter is a row of the adapter table, so each test runs once
// per row with a bench that no other test shares.
class Contract : public testing::TestWithParam<Adapter> {
  protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // For a test with a parameter, name() ends in the adapter's name, so the text is different
        // for each pair of test and adapter. The remote benches name their folder from it.
        m_bench = GetParam().make(std::string(test->test_suite_name()) + "-" + test->name());
        // Asks for any failure, not just a fatal one, because the bench builders report with
        // EXPECT and ADD_FAILURE. Such a bench may hold no storage at all, and a failed ASSERT in
        // SetUp keeps the test body from running on it.
        ASSERT_FALSE(HasFailure()) << "the adapter could not be built";
    }
    void TearDown() override { m_bench.reset(); }

    Storage& storage() { return m_bench->storage(); }
    Place at(std::string_view rest) const { return m_bench->at(rest); }
    const Abilities& abilities() const { return GetParam().abilities; }

    // The folder's rows: a folder's name ends in "/", a file's carries ":" and its size.
    std::set<std::string> rows(std::string_view rest = "") {
        auto listing = storage().list(at(rest));
        EXPECT_TRUE(listing) << rest << ": " << listing.error().message();
        std::set<std::string> out;
        // An empty set here could look like an empty folder, but the failure is already recorded,
        // so a test that expects nothing still fails.
        if (!listing)
            return out;
        for (const auto& entry : listing->entries) {
            // insert() reports whether the row was new. A set alone would hide an item that was
            // listed twice.
            bool once = out.insert(entry.is_dir ? entry.name + "/" : entry.name + ":" + std::to_string(entry.size)).second;
            EXPECT_TRUE(once) << "listed twice: " << entry.name;
        }
        return out;
    }

    // Opens the file and hands over to the overload for a reader. A file that cannot be opened
    // gives "" with the failure recorded.
    std::string read_all(std::string_view rest) {
        auto reader = storage().open_read(at(rest));
        EXPECT_TRUE(reader) << rest << ": " << reader.error().message();
        return reader ? read_all(**reader) : std::string();
    }
    static std::string read_all(Reader& reader) {
        std::string all;
        std::vector<std::byte> buffer(65536);
        // Each read starts where the text so far ends, so a reader may return fewer bytes than
        // asked. Zero bytes mean the end. With full buffers, 300,007 bytes take four reads of
        // 65,536, one of 37,863 and a last one that returns 0.
        for (;;) {
            auto n = reader.read_at(all.size(), buffer);
            EXPECT_TRUE(n) << n.error().message();
            if (!n || *n == 0)
                return all;
            all.append(reinterpret_cast<const char*>(buffer.data()), *n);
        }
    }

    // The failure must be of the "not found" kind, since a refused or broken request would also
    // fail but prove nothing. With Follow::No a link that leads nowhere still counts as being
    // there.
    void expect_not_found(std::string_view rest) {
        auto info = storage().stat(at(rest), Follow::No);
        ASSERT_FALSE(info) << rest << " is there";
        EXPECT_TRUE(info.error().is_not_found()) << rest << ": " << info.error().message();
    }

    // Creates, writes in pieces and commits, and returns the first failure of the three. Tests of
    // a refusal use it because they only care that the upload was refused, not at which step.
    // Empty content skips the loop, so the file is created and committed without a single write.
    Result<void> upload(std::string_view rest, std::string_view content, Replace replace) {
        auto writer = TRY(storage().create(at(rest), 0644));
        for (std::size_t from = 0; from < content.size(); from += 65536)
            TRY(writer->write(bytes_of(content.substr(from, 65536))));
        return writer->commit(replace);
    }

    // Owned by the test. Resetting it in TearDown runs the bench's destructor, which removes what
    // the test made.
    std::unique_ptr<Bench> m_bench;
};

// `group` is a pointer to one of the bool fields of Abilities, so making(&Abilities::links) gives
// the rows whose `links` is true, in the table's order.
std::vector<Adapter> making(bool Abilities::*group) {
    std::vector<Adapter> out;
    for (const auto& adapter : adapters())
        if (adapter.abilities.*group)
            out.push_back(adapter);
    return out;
}

// Used as the last part of each test's name, which makes it possible to pick out one adapter with
// a test filter.
std::string adapter_name(const testing::TestParamInfo<Adapter>& info) { return info.param.name; }

} // namespace

// Test names show the adapter, not the bytes of its factory.
void PrintTo(const Adapter& adapter, std::ostream* out) { *out << adapter.name; }

namespace {

// ---- Listing: every adapter.

using ContractList = Contract;

TEST_P(ContractList, ListsEveryItemOnceWithItsKindAndFileSize) {
    // The files cover a space and capitals in a name and a file with no bytes. They all lie at the
    // top, because the photos adapter has no folders and still runs this test.
    std::vector<Seed> seed = {{"top.txt", "top"}, {"Read Me.md", std::string(1000, 'r')}, {"empty", ""}};
    if (abilities().folders)
        seed.insert(seed.end(), {{"A/", ""}, {"A/a.txt", "aa"}, {"A/deep/", ""}});
    m_bench->seed(seed);
    std::set<std::string> expected = {"top.txt:3", "Read Me.md:1000", "empty:0"};
    if (abilities().folders)
        expected.insert("A/");
    // Only the top level may appear here: "A/" is one row, and "a.txt" shows up only when "A"
    // itself is listed.
    EXPECT_EQ(rows(), expected);
    if (abilities().folders) {
        EXPECT_EQ(rows("A"), (std::set<std::string>{"a.txt:2", "deep/"}));
        // rows() records a failed listing, so this asks for a listing that succeeds and holds
        // nothing.
        EXPECT_TRUE(rows("A/deep").empty());
    }
}

// The full table, without making(): listing is the one group that no adapter may leave out.
INSTANTIATE_TEST_SUITE_P(Adapters, ContractList, testing::ValuesIn(adapters()), adapter_name);

// ---- Stat and ranged reads.

using ContractRead = Contract;

TEST_P(ContractRead, StatsFilesAndFoldersAndSaysWhatIsNotThere) {
    m_bench->seed(kTree);
    struct Case {
        const char* rest;
        ItemType type;
        std::uint64_t size;
    } cases[] = {{"top.txt", ItemType::File, 3}, {"A/deep/d.txt", ItemType::File, 3}, {"A", ItemType::Folder, 0},
                 {"A/deep", ItemType::Folder, 0}, {"", ItemType::Folder, 0}};
    // The last case, "", is the test's own folder. Folder sizes are never compared, so the 0 in
    // those rows only fills the field.
    for (const auto& c : cases) {
        auto info = storage().stat(at(c.rest), Follow::No);
        ASSERT_TRUE(info) << c.rest << ": " << info.error().message();
        EXPECT_EQ(info->type, c.type) << c.rest;
        if (c.type == ItemType::File) {
            EXPECT_EQ(info->size, c.size) << c.rest;
        }
    }
    // An item missing at the top, one missing in a folder that is there, and one whose folder is
    // missing too. All three have to give the same kind of failure.
    for (const char* missing : {"nothing.txt", "A/nothing", "nowhere/f.txt"})
        expect_not_found(missing);

    auto listing = storage().list(at("nowhere"));
    // The difference concerns listing only: the stat calls above had to say "not found" in an
    // archive as well.
    if (abilities().missing_folder_is_empty) {
        ASSERT_TRUE(listing) << listing.error().message();
        EXPECT_TRUE(listing->entries.empty());
    } else {
        ASSERT_FALSE(listing);
        EXPECT_TRUE(listing.error().is_not_found()) << listing.error().message();
    }
}

TEST_P(ContractRead, ReadsAnyRangeUpToTheEndAndNothingPastIt) {
    const auto data = pattern(100'003, 1);
    m_bench->seed({{"r.bin", data}, {"A/", ""}});
    auto reader = storage().open_read(at("r.bin"));
    ASSERT_TRUE(reader) << reader.error().message();
    // A reader may not know its size, and then there is nothing to compare. If it gives one, it
    // has to be right.
    if (auto size = (*reader)->size()) {
        EXPECT_EQ(*size, data.size());
    }
    // All ranges go through one reader in this order, so the cases cover a jump back to the start
    // and a read that carries on at offset 10, where the one before it ended.
    const struct {
        std::uint64_t offset;
        std::size_t length;
        std::size_t expected;
    } cases[] = {
        {50'000, 1000, 1000},               // from the middle
        {0, 10, 10},                        // back to the start
        {10, 70'000, 70'000},               // on from where the last read ended
        {data.size() - 7, 100, 7},          // the tail, short
        {data.size(), 100, 0},              // at the end
        {data.size() + 5, 100, 0},          // past the end
        {0, data.size() + 4096, data.size()}, // the whole file in one buffer
    };
    for (const auto& c : cases) {
        std::vector<std::byte> out(c.length);
        auto n = (*reader)->read_at(c.offset, out);
        ASSERT_TRUE(n) << c.offset << ": " << n.error().message();
        ASSERT_EQ(*n, c.expected) << c.offset;
        // substr throws when it starts past the end, so the offset is limited to the length:
        // 100,008 becomes 100,003 and gives an empty text. EXPECT_TRUE with == keeps the file's
        // bytes out of a failure's output.
        EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(out.data()), *n) ==
                    std::string_view(data).substr(std::min<std::size_t>(c.offset, data.size()), c.expected))
            << c.offset;
    }
    EXPECT_TRUE(read_all("r.bin") == data);
}

TEST_P(ContractRead, OpensOnlyFilesThatAreThere) {
    m_bench->seed({{"A/", ""}, {"A/x", "x"}});
    auto folder = storage().open_read(at("A"));
    // Only the failure is asked for, not its kind, while a missing file below has to be "not
    // found".
    EXPECT_FALSE(folder) << "a folder is never read as a file";
    auto missing = storage().open_read(at("none"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().message();
}

// The item a transfer takes from: itself, and for a folder everything below it, no more.
TEST_P(ContractRead, AnItemIsItselfAndAFolderHoldsWhatIsBelowIt) {
    auto seed = kTree;
    // "AB" starts with the letters of "A" but isn't inside it. An item that compared paths without
    // minding the "/" would claim to hold it.
    seed.push_back({"AB/", ""});
    m_bench->seed(seed);
    auto folder = storage().item(at("A"));
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_TRUE((*folder)->is(at("A")));
    EXPECT_FALSE((*folder)->is(at("B")));
    EXPECT_FALSE((*folder)->is(at("A/a.txt")));
    // holds() includes the item itself and also a path where nothing exists yet, so the answer
    // cannot depend on the path being there.
    const struct {
        const char* rest;
        bool held;
    } cases[] = {{"A", true},        {"A/a.txt", true}, {"A/deep/d.txt", true}, {"A/not there yet", true},
                 {"B/b.txt", false}, {"AB", false},     {"top.txt", false}};
    for (const auto& c : cases)
        EXPECT_EQ((*folder)->holds(at(c.rest)), c.held) << c.rest;
    auto info = (*folder)->stat(Follow::No);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->type, ItemType::Folder);

    auto file = storage().item(at("top.txt"));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_TRUE((*file)->is(at("top.txt")));
    auto reader = (*file)->open_read();
    ASSERT_TRUE(reader) << reader.error().message();
    // The item reads through its own open_read(), without being given the place again.
    EXPECT_EQ(read_all(**reader), "top");
}

INSTANTIATE_TEST_SUITE_P(Adapters, ContractRead, testing::ValuesIn(making(&Abilities::read)), adapter_name);

// ---- Walks.

using ContractWalk = Contract;

TEST_P(ContractWalk, ReportsEveryItemOnceAndEachFolderBeforeWhatItHolds) {
    m_bench->seed(kTree);
    std::vector<std::string> seen;
    auto walked = storage().walk(at(""), [&](const WalkItem& item) {
        seen.push_back(joined(item) +
                       (item.info.type == ItemType::Folder ? "/" : ":" + std::to_string(item.info.size)));
        // Answering No for "B" has to keep the walk out of it, so "B/b.txt" must not turn up in
        // the list below.
        return item.name == "B" ? Enter::No : Enter::Yes;
    });
    ASSERT_TRUE(walked) << walked.error().message();
    // A sorted copy is compared because the order of neighbours is free. `seen` keeps the real
    // order for the checks on parents further down. Both are lists and not sets, so an item
    // reported twice makes them unequal.
    auto sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"A/", "A/a.txt:2", "A/deep/", "A/deep/d.txt:3", "B/", "top.txt:3"}))
        << "each item once; a folder not entered shows nothing below it";
    // An item that was not seen gets the position past the last one. The comparisons only ask that
    // a folder comes before what it holds.
    auto position = [&](const std::string& what) { return std::find(seen.begin(), seen.end(), what) - seen.begin(); };
    EXPECT_LT(position("A/"), position("A/a.txt:2"));
    EXPECT_LT(position("A/"), position("A/deep/"));
    EXPECT_LT(position("A/deep/"), position("A/deep/d.txt:3"));
}

TEST_P(ContractWalk, WalkItemsGivesTheRootFirstThenItemsThatRead) {
    m_bench->seed(kTree);
    std::vector<std::string> seen;
    std::map<std::string, std::string> contents;
    // The visitor returns a Result, so TRY can pass a failed open out of it. The file is read
    // while the walk is still going on, so an adapter has to serve both at once.
    auto walked = storage().walk_items(at("A"), [&](const WalkItem& walked, Item& item) -> Result<Enter> {
        seen.push_back(joined(walked) + (walked.info.type == ItemType::Folder ? "/" : ""));
        if (walked.info.type == ItemType::File) {
            auto reader = TRY(item.open_read());
            contents[joined(walked)] = read_all(*reader);
        }
        return Enter::Yes;
    });
    ASSERT_TRUE(walked) << walked.error().message();
    ASSERT_FALSE(seen.empty());
    // Looked at before sorting, because "/" sorts ahead of letters and would be in front
    // afterwards in any case. walk(), in contrast, doesn't report its root.
    EXPECT_EQ(seen.front(), "/") << "the root itself, with an empty folder and name, comes first";
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"/", "a.txt", "deep/", "deep/d.txt"}));
    EXPECT_EQ(contents, (std::map<std::string, std::string>{{"a.txt", "aa"}, {"deep/d.txt", "ddd"}}));

    // A file as the root is visited alone; a root that is not there is a failure, or in an archive
    // nothing at all.
    std::vector<ItemType> file_root;
    ASSERT_TRUE(storage().walk_items(at("top.txt"), [&](const WalkItem& walked, Item&) -> Result<Enter> {
        file_root.push_back(walked.info.type);
        return Enter::Yes;
    }));
    // Exactly one visit, and it is the file itself.
    EXPECT_EQ(file_root, std::vector<ItemType>{ItemType::File});
    int visits = 0;
    auto missing = storage().walk_items(at("nowhere"), [&](const WalkItem&, Item&) -> Result<Enter> {
        ++visits;
        return Enter::Yes;
    });
    // Whether the walk then fails or succeeds depends on the adapter, but the visitor must not be
    // called for a root that isn't there.
    EXPECT_EQ(visits, 0);
    if (abilities().missing_folder_is_empty) {
        EXPECT_TRUE(missing) << missing.error().message();
    } else {
        ASSERT_FALSE(missing);
        EXPECT_TRUE(missing.error().is_not_found()) << missing.error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, ContractWalk, testing::ValuesIn(making(&Abilities::folders)), adapter_name);

// ---- Links, where the storage has them.

using ContractLinks = Contract;

TEST_P(ContractLinks, LinksAreReportedAsLinksAndNeverFollowed) {
    m_bench->seed({{"target/", ""}, {"target/inside.txt", "keep me"}});
    m_bench->link("link", "target");
    auto listing = storage().list(at(""));
    ASSERT_TRUE(listing) << listing.error().message();
    // Only names are collected. What else a row says about a link is not part of this promise.
    std::set<std::string> names;
    for (const auto& entry : listing->entries)
        names.insert(entry.name);
    EXPECT_EQ(names, (std::set<std::string>{"link", "target"})) << "a link is listed by its own name";

    auto own = storage().stat(at("link"), Follow::No);
    ASSERT_TRUE(own) << own.error().message();
    EXPECT_EQ(own->type, ItemType::Link);

    std::set<std::string> walked;
    ASSERT_TRUE(storage().walk(at(""), [&](const WalkItem& item) {
        // Links get an "@" so that a link reported as a folder or a file gives a different text.
        // If it were followed, "link/inside.txt" would turn up as well.
        walked.insert(joined(item) + (item.info.type == ItemType::Link ? "@" : ""));
        return Enter::Yes;
    }));
    EXPECT_EQ(walked, (std::set<std::string>{"link@", "target", "target/inside.txt"}));

    std::set<std::string> items;
    ASSERT_TRUE(storage().walk_items(at(""), [&](const WalkItem& item, Item&) -> Result<Enter> {
        items.insert(joined(item) + (item.info.type == ItemType::Link ? "@" : ""));
        return Enter::Yes;
    }));
    // The same items as in walk(), with the root added as the empty text.
    EXPECT_EQ(items, (std::set<std::string>{"", "link@", "target", "target/inside.txt"}));

    auto removed = storage().remove(at("link"));
    ASSERT_TRUE(removed) << removed.error().message();
    // expect_not_found() doesn't follow links, so this shows that the link itself is gone.
    expect_not_found("link");
    EXPECT_EQ(read_all("target/inside.txt"), "keep me") << "removing a link leaves what it points to";

    m_bench->link("link2", "target");
    // The whole tree is one link. Following it would delete "target/inside.txt", which is read
    // back below.
    auto tree = storage().remove_tree(at("link2"));
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(read_all("target/inside.txt"), "keep me") << "a link named as a tree goes as a link";

    m_bench->seed({{"tree/", ""}, {"tree/x.txt", "x"}});
    // The target counts from the folder "tree", so "../target" leads out of the tree that is
    // removed next.
    m_bench->link("tree/out", "../target");
    auto holding = storage().remove_tree(at("tree"));
    ASSERT_TRUE(holding) << holding.error().message();
    expect_not_found("tree");
    EXPECT_EQ(read_all("target/inside.txt"), "keep me") << "a link inside a tree goes without what it points to";
}

INSTANTIATE_TEST_SUITE_P(Adapters, ContractLinks, testing::ValuesIn(making(&Abilities::links)), adapter_name);

// ---- Writing.

using ContractWrite = Contract;

TEST_P(ContractWrite, AFileAppearsWholeAndOnlyAtCommit) {
    m_bench->seed({{"keep.txt", "k"}});
    const auto data = pattern(300'007, 2);
    auto writer = storage().create(at("new file.bin"), 0644);
    ASSERT_TRUE(writer) << writer.error().message();
    // 300,007 bytes go out as three pieces of 100,000 and one of 7. After each piece the name must
    // still be free, so the storage has to answer a stat while the writer is open.
    for (std::size_t from = 0; from < data.size(); from += 100'000) {
        ASSERT_TRUE((*writer)->write(bytes_of(std::string_view(data).substr(from, 100'000))));
        expect_not_found("new file.bin");
    }
    auto committed = (*writer)->commit(Replace::No);
    ASSERT_TRUE(committed) << committed.error().message();
    // The writer is destroyed before the folder is listed, so that anything it removes at its end
    // is gone by then.
    writer->reset();
    EXPECT_TRUE(read_all("new file.bin") == data);
    EXPECT_EQ(rows(), (std::set<std::string>{"keep.txt:1", "new file.bin:300007"})) << "no partial file stays";
}

TEST_P(ContractWrite, ADroppedWriterLeavesNothingAndKeepsWhatWasThere) {
    m_bench->seed({{"keep.txt", "old"}});
    // Each writer is destroyed at the end of its turn in the loop without a commit: once over a
    // file that exists, once for a new name.
    for (const char* name : {"keep.txt", "never.txt"}) {
        auto writer = storage().create(at(name), 0644);
        ASSERT_TRUE(writer) << writer.error().message();
        ASSERT_TRUE((*writer)->write(bytes_of(pattern(200'000, 3))));
    }
    EXPECT_EQ(read_all("keep.txt"), "old");
    // One row only: neither "never.txt" nor a temporary file of either writer may be left.
    EXPECT_EQ(rows(), std::set<std::string>{"keep.txt:3"});
}

TEST_P(ContractWrite, ACommitReplacesOnlyWhenToldTo) {
    m_bench->seed({{"same.txt", "old"}});
    auto kept = upload("same.txt", "new content", Replace::No);
    ASSERT_FALSE(kept);
    // The refusal has to carry EEXIST, so that a caller can tell "already there" from a failed
    // transfer.
    EXPECT_EQ(kept.error().os_code(), EEXIST) << kept.error().message();
    EXPECT_EQ(read_all("same.txt"), "old");
    EXPECT_EQ(rows(), std::set<std::string>{"same.txt:3"});

    auto replaced = upload("same.txt", "new content", Replace::Yes);
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_EQ(read_all("same.txt"), "new content");
    // "new content" has 11 bytes, so the size in the listing shows the new file too, not only its
    // content.
    EXPECT_EQ(rows(), std::set<std::string>{"same.txt:11"});

    // No write call is made for an empty text, so a writer cannot rely on a first write to create
    // the file.
    auto empty = upload("empty.txt", "", Replace::No);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(rows(), (std::set<std::string>{"empty.txt:0", "same.txt:11"}));
}

// A writer told the length may send the bytes as they come: it still keeps only a whole file, and
// refuses more bytes than told.
using ContractToldLength = Contract;

TEST_P(ContractToldLength, KeepsOnlyAWholeFileAndRefusesMoreBytes) {
    const auto data = pattern(200'003, 4);
    enum class End { Commit, Drop };
    const struct {
        const char* name;
        std::size_t written;
        End end;
        bool kept;
    } cases[] = {
        {"whole.bin", data.size(), End::Commit, true},
        {"dropped-whole.bin", data.size(), End::Drop, false},
        {"dropped-half.bin", 100'000, End::Drop, false},
        {"short.bin", data.size() - 1, End::Commit, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto writer = storage().create(at(c.name), 0644);
            ASSERT_TRUE(writer) << writer.error().message();
            (*writer)->expect_size(data.size());
            // The last piece is limited by c.written and not by the data. For "short.bin" three
            // pieces of 65,536 leave 3,394 bytes; without the limit substr would give 3,395 and
            // the file would be whole.
            for (std::size_t from = 0; from < c.written; from += 65536)
                ASSERT_TRUE((*writer)->write(
                    bytes_of(std::string_view(data).substr(from, std::min<std::size_t>(65536, c.written - from)))));
            // This holds even when all the told bytes have been sent: only the commit makes the
            // file appear.
            expect_not_found(c.name);
            if (c.end == End::Commit) {
                // Replace::Yes rules out a refusal because of an existing file, so the commit of
                // "short.bin" can only be refused for its missing byte.
                EXPECT_EQ(bool((*writer)->commit(Replace::Yes)), c.kept);
            }
        }
        if (c.kept) {
            EXPECT_TRUE(read_all(c.name) == data);
        } else {
            expect_not_found(c.name);
        }
    }
    EXPECT_EQ(rows(), std::set<std::string>{"whole.bin:200003"}) << "nothing else stays behind";

    auto writer = storage().create(at("long.bin"), 0644);
    ASSERT_TRUE(writer);
    (*writer)->expect_size(10);
    // Eleven bytes against the ten that were told. The write itself has to refuse them, not just a
    // later commit.
    EXPECT_FALSE((*writer)->write(bytes_of("eleven byte"))) << "more bytes than told";
}

INSTANTIATE_TEST_SUITE_P(Adapters, ContractToldLength, testing::ValuesIn(making(&Abilities::told_length_binds)),
                         adapter_name);

// ---- Folders, removal and rename.

TEST_P(ContractWrite, MakesAFolderAndKeepsOneThatIsThere) {
    m_bench->seed({{"file", "x"}});
    // The outer folder comes first, since make_folder() isn't asked to make the levels above.
    for (const char* rest : {"new", "new/inner"}) {
        auto made = storage().make_folder(at(rest));
        ASSERT_TRUE(made) << rest << ": " << made.error().message();
        auto info = storage().stat(at(rest), Follow::No);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->type, ItemType::Folder);
    }
    EXPECT_EQ(rows("new"), std::set<std::string>{"inner/"});
    auto again = storage().make_folder(at("new"));
    // Adapters may differ in the answer, but for both the inner folder must still be there
    // afterwards.
    if (abilities().refuses_existing_folder) {
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().os_code(), EEXIST) << again.error().message();
    } else {
        EXPECT_TRUE(again) << again.error().message();
    }
    EXPECT_EQ(rows("new"), std::set<std::string>{"inner/"}) << "what it held stays";
    // This holds for the adapters that accept an existing folder too: they have to find out
    // whether the name belongs to a folder or a file.
    EXPECT_FALSE(storage().make_folder(at("file"))) << "a file of that name is no folder";
    EXPECT_EQ(read_all("file"), "x");
}

TEST_P(ContractWrite, RemovesOneFileOrEmptyFolderAndNothingElse) {
    // A copy, since kTree is shared by the tests and constant. "lone" is added as a folder that
    // holds nothing.
    auto seed = kTree;
    seed.push_back({"lone/", ""});
    m_bench->seed(seed);
    ASSERT_TRUE(storage().remove(at("top.txt")));
    expect_not_found("top.txt");
    ASSERT_TRUE(storage().remove(at("lone")));
    expect_not_found("lone");
    // Removing the same file again has to fail as "not found". S3 itself answers such a delete
    // with success, so that adapter has to find out whether the key was there.
    auto again = storage().remove(at("top.txt"));
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is_not_found()) << again.error().message();

    // The failure must come before anything is lost, which the deepest file of the tree shows
    // next.
    EXPECT_FALSE(storage().remove(at("A"))) << "a folder that holds something is not one item";
    EXPECT_EQ(read_all("A/deep/d.txt"), "ddd");
    EXPECT_EQ(rows(), (std::set<std::string>{"A/", "B/"}));
}

TEST_P(ContractWrite, RemovesATreeAndOnlyThatTree) {
    auto seed = kTree;
    // "A/empty/" is a folder without any file to lead to it. "AB" shares its first letter with
    // "A", so a removal by the bare prefix "A" would take it too.
    seed.insert(seed.end(), {{"A/empty/", ""}, {"AB/", ""}, {"AB/x.txt", "x"}});
    m_bench->seed(seed);
    auto removed = storage().remove_tree(at("A"));
    ASSERT_TRUE(removed) << removed.error().message();
    expect_not_found("A");
    // Checked apart from "A" itself, because a storage made of keys could lose the folder and
    // still keep a file below it.
    expect_not_found("A/deep/d.txt");
    EXPECT_EQ(rows(), (std::set<std::string>{"AB/", "B/", "top.txt:3"}));
    EXPECT_EQ(read_all("AB/x.txt"), "x");
    EXPECT_EQ(read_all("B/b.txt"), "bbbb");
}

TEST_P(ContractWrite, RenameNeverReplacesWhatIsThere) {
    m_bench->seed({{"from.txt", "from"}, {"taken.txt", "taken"}, {"A/", ""}, {"A/a.txt", "aa"}});
    // Both files are read afterwards: a refused rename must leave the source as well as the
    // target.
    auto refused = storage().rename(at("from.txt"), at("taken.txt"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code(), EEXIST) << refused.error().message();
    EXPECT_EQ(read_all("taken.txt"), "taken");
    EXPECT_EQ(read_all("from.txt"), "from");

    // A folder as the target is refused in the same way; the file must not be moved into it.
    auto onto_folder = storage().rename(at("from.txt"), at("A"));
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error().os_code(), EEXIST) << onto_folder.error().message();

    // The source is the one that was refused twice above, so this also shows that the refusals
    // left it usable.
    auto moved = storage().rename(at("from.txt"), at("new name.txt"));
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(read_all("new name.txt"), "from");
    auto folder = storage().rename(at("A"), at("C"));
    // An adapter that cannot rename a folder has to refuse before it moves anything: "A" with its
    // file stays and "C" doesn't appear.
    if (abilities().renames_folders) {
        ASSERT_TRUE(folder) << folder.error().message();
        EXPECT_EQ(rows(), (std::set<std::string>{"C/", "new name.txt:4", "taken.txt:5"}));
        EXPECT_EQ(read_all("C/a.txt"), "aa");
    } else {
        ASSERT_FALSE(folder);
        EXPECT_EQ(rows(), (std::set<std::string>{"A/", "new name.txt:4", "taken.txt:5"})) << "nothing half moved";
        EXPECT_EQ(read_all("A/a.txt"), "aa");
    }

    auto item = storage().item(at("new name.txt"));
    ASSERT_TRUE(item) << item.error().message();
    // The item has a rename of its own, which is told whether to replace. With Replace::No it
    // keeps to the same rule as the storage's rename.
    auto item_refused = (*item)->rename(at("taken.txt"), Replace::No);
    ASSERT_FALSE(item_refused);
    EXPECT_EQ(item_refused.error().os_code(), EEXIST) << item_refused.error().message();
    EXPECT_EQ(read_all("taken.txt"), "taken");
}

// Placed after the last test of the group, some of which stand below the group for told lengths.
// It runs them for the adapters whose row sets `write`.
INSTANTIATE_TEST_SUITE_P(Adapters, ContractWrite, testing::ValuesIn(making(&Abilities::write)), adapter_name);

// ---- Identity: the same text for one item however it is named, another for another item.

using ContractIdentity = Contract;

TEST_P(ContractIdentity, NamesOneItemOneWayAndTwoItemsApart) {
    m_bench->seed(kTree);
    auto a = storage().identity(at("A"));
    ASSERT_TRUE(a);
    // The trailing "/" reaches the storage as it is from the remote benches, so the identity has
    // to drop it.
    EXPECT_EQ(storage().identity(at("A/")), a);
    // A neighbour and an item inside the folder both need a text of their own, or two different
    // items would be taken for one.
    EXPECT_NE(storage().identity(at("B")), a);
    EXPECT_NE(storage().identity(at("A/a.txt")), a);
    // If "A" has the identity X, the missing item has X + "/not-there-yet". A place can therefore
    // be compared before anything is written there.
    EXPECT_EQ(storage().identity(at("A/not-there-yet")), *a + "/not-there-yet")
        << "an item not there yet: the nearest folder that is, and the names below";
}

INSTANTIATE_TEST_SUITE_P(Adapters, ContractIdentity, testing::ValuesIn(making(&Abilities::identity)),
                         adapter_name);

} // namespace
} // namespace qv::storage::contract
