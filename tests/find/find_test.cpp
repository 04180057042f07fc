// The search: name patterns, the walk, size and age limits, content search, the cap and cancelling.
#include "find/find.hpp"
#include "tree.hpp"

#include "../fs/fixture.hpp"

#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace qv::find {
namespace {

using test::Tree;

// Runs queries against real temporary trees and checks the hits, counts, progress calls and errors
// that come back. A walk test builds a Tree or Documents, forms a Query with by_name or by_text,
// adjusts its fields and hands it to search, which compiles it, walks the tree and gathers the
// results in this record. Tests of pattern handling stop after compile_query and look at the
// compiled patterns or the error. The tree object has to stay alive until the search ends, because
// its destructor deletes the folder.
struct Run {
    std::vector<FindHit> hits;
    // Starts as a success with default counts until search overwrites it. It holds either counts
    // or an error, so test it before reading through `->` or error().
    SearchOutcome outcome = SearchCounts{};
    // One path per progress call, in call order; its length is also what the next scanned number
    // is checked against.
    std::vector<std::string> progress_paths;

    // Hit paths relative to `root`, in the order found.
    std::vector<std::string> relative(const std::string& root) const {
        std::vector<std::string> out;
        // With root "/t/Documents", "/t/Documents/sub" becomes "sub", the extra 1 skipping the
        // slash. The root's own path lacks that slash, so it stays whole.
        for (const auto& hit : hits)
            out.push_back(hit.path.starts_with(root + "/") ? hit.path.substr(root.size() + 1) : hit.path);
        return out;
    }
    // For comparisons where sibling order must not matter, since a directory gives its entries in
    // no fixed order.
    std::vector<std::string> sorted(const std::string& root) const {
        auto out = relative(root);
        std::sort(out.begin(), out.end());
        return out;
    }
};

Run search(const Query& query, std::atomic<bool>* cancel = nullptr,
           const std::function<void(std::uint64_t, const CountedEntry&)>& also = nullptr) {
    // The query must compile, as the result is dereferenced below; tests of refused patterns call
    // compile_query themselves.
    auto compiled = compile_query(query);
    EXPECT_TRUE(compiled) << compiled.error().message();
    // Stands in when the caller passes no flag. Nothing sets it, so such a search runs to its end.
    std::atomic<bool> own{false};
    Run run;
    run.outcome = search_tree(
        *compiled, cancel ? *cancel : own, [&](FindHit hit) { run.hits.push_back(std::move(hit)); },
        [&](std::uint64_t scanned, const CountedEntry& entry) {
            // Checked before the path is added: on the first call the list is empty, so scanned
            // must be 1, and it must rise by one each time.
            EXPECT_EQ(scanned, run.progress_paths.size() + 1);
            run.progress_paths.push_back(entry.path());
            // Runs after the path is recorded, so an entry at which a test cancels is still in
            // progress_paths.
            if (also)
                also(scanned, entry);
        });
    return run;
}

// Sets no text or limits, so the name alone decides. An empty name gives no patterns and lets
// every entry through.
Query by_name(const std::string& root, const std::string& name) {
    Query query;
    query.root = root;
    query.name = name;
    return query;
}

// The one regex flag governs names as well as text, so a test that adds a name to this query gets
// both read the same way.
Query by_text(const std::string& root, const std::string& text, bool regex = false) {
    Query query;
    query.root = root;
    query.text = text;
    query.regex = regex;
    return query;
}

// Applies the name rule without a walk: no patterns means every name passes, otherwise one
// matching pattern is enough. PartialMatch looks anywhere in the name, so a whole-name match comes
// only from the ^ and $ in the pattern itself.
bool name_matches(const CompiledQuery& compiled, const std::string& name) {
    if (compiled.name_patterns.empty())
        return true;
    return std::any_of(compiled.name_patterns.begin(), compiled.name_patterns.end(),
                       [&](const auto& re) { return RE2::PartialMatch(name, *re); });
}

TEST(FindQuery, GlobsBecomeRegularExpressions) {
    // A wildcard makes the pattern cover the whole name, hence the anchors; the dot is escaped so
    // that it matches only a dot.
    EXPECT_EQ(glob_to_regex("*.pdf"), "^.*\\.pdf$");
    EXPECT_EQ(glob_to_regex("a?c"), "^a.c$");
    // Without * or ? there are no anchors, so the word is found anywhere in a name.
    EXPECT_EQ(glob_to_regex("report"), "report");
    // Brackets are not wildcards here: they are escaped and, on their own, bring no anchors.
    EXPECT_EQ(glob_to_regex("[x]"), "\\[x\\]");
    EXPECT_EQ(glob_to_regex("{a}*\\"), "^\\{a\\}.*\\\\$");
}

TEST(FindQuery, MatchesNamesByPatternOrExpression) {
    struct Case {
        // May hold several patterns separated by semicolons. Space around each is trimmed,
        // including the no-break space U+00A0 and the ideographic space U+3000 in one row.
        std::string pattern;
        // Off, "[x]" means those three characters and misses "box"; on, it is a class holding x
        // and matches it.
        bool regex;
        // Folding goes beyond ASCII: "ärger" finds "ÄRGER.txt" unless this is set.
        bool case_sensitive;
        // The "é" row shows that ? stands for one character, not one byte, as é takes two bytes in
        // UTF-8.
        std::string name;
        bool matches;
    } cases[] = {
        {"*.pdf", false, false, "Report.PDF", true},
        {"*.pdf", false, false, "report.pdf.bak", false},
        {"*.pdf", false, true, "Report.PDF", false},
        {"report", false, false, "Annual report 2024.pdf", true},
        {"a?c", false, false, "abc", true},
        {"a?c", false, false, "a.c", true},
        {"a?c", false, false, "ac", false},
        {"a?c", false, false, "abbc", false},
        {"?", false, false, "é", true},
        {"*", false, false, "anything at all", true},
        {"a.c", false, false, "xa.cx", true},
        {"a.c", false, false, "abc", false},
        {"[x]", false, false, "a[x]b", true},
        {"[x]", false, false, "box", false},
        {"[x]", true, false, "box", true},
        {"^a", true, false, "ba", false},
        {"^a", true, false, "Ab", true},
        {"*.txt; *.md", false, false, "notes.md", true},
        {"*.txt; *.md", false, false, "notes.rst", false},
        {"\u00A0report\u3000", false, false, "report.txt", true},
        {"ärger", false, false, "ÄRGER.txt", true},
        {"ärger", false, true, "ÄRGER.txt", false},
    };
    for (const auto& c : cases) {
        // Nothing is walked in this test, so the root is only a filler; compiling does not look at
        // it.
        Query query = by_name("/", c.pattern);
        query.regex = c.regex;
        query.case_sensitive = c.case_sensitive;
        auto compiled = compile_query(query);
        ASSERT_TRUE(compiled) << c.pattern;
        EXPECT_EQ(name_matches(*compiled, c.name), c.matches) << c.pattern << " vs " << c.name;
    }
}

TEST(FindQuery, EmptyPiecesGiveNoPatterns) {
    // Pieces that are empty after trimming are dropped. Kept as an empty expression, one would
    // match every name, so "a;;b" would no longer filter anything.
    for (const char* name : {"", ";; ;", " ; \u3000 ;"}) {
        auto compiled = compile_query(by_name("/", name));
        ASSERT_TRUE(compiled);
        EXPECT_TRUE(compiled->name_patterns.empty()) << name;
    }
}

TEST(FindQuery, RefusesAnInvalidPatternWithItsText) {
    struct Case {
        // In the " ok ; ( " row the message quotes only the failing piece, already trimmed, and
        // not the whole list.
        std::string name;
        // Where both name and text are invalid, the "a[" and "(" row, the name's error is the one
        // reported.
        std::string text;
        // Off, "(" and "a[" are taken literally and compile.
        bool regex;
        // Expected message, or nullopt where the query must compile. For the limit, "a;" plus
        // 65,534 letters is exactly 65,536 bytes and passes, while 65,537 bytes are refused.
        std::optional<std::string> error;
    } cases[] = {
        {"(", "", true, "\u201C(\u201D isn't a valid regular expression"},
        {" ok ; ( ", "", true, "\u201C(\u201D isn't a valid regular expression"},
        {"", "(", true, "The text to find isn't a valid regular expression"},
        {"a[", "(", true,
         "\u201C"
         "a[\u201D isn't a valid regular expression"},
        {"(", "(", false, std::nullopt},
        {"[x]", "a[", false, std::nullopt},
        // Long patterns are refused before compiling, whatever they hold; 64 KiB still compiles.
        {std::string(64 * 1024 + 1, 'n'), "", false, "The names to find are longer than 64 KiB"},
        {"a", std::string(64 * 1024 + 1, 't'), true, "The text to find is longer than 64 KiB"},
        {"a;" + std::string(64 * 1024 - 2, 'n'), std::string(64 * 1024, 't'), false, std::nullopt},
    };
    for (const auto& c : cases) {
        Query query = by_name("/", c.name);
        query.text = c.text;
        query.regex = c.regex;
        auto compiled = compile_query(query);
        if (!c.error) {
            // Cut to 20 bytes so that a failure on a 64 KiB pattern stays readable.
            EXPECT_TRUE(compiled) << c.name.substr(0, 20) << " / " << c.text.substr(0, 20);
            continue;
        }
        ASSERT_FALSE(compiled) << c.name.substr(0, 20);
        EXPECT_EQ(compiled.error().message(), *c.error);
    }
}

// root/Documents with files, a sub-folder, hidden entries and a link to a folder.
struct Documents {
    // Must be declared before root: members are initialised in this order, and root's initialiser
    // calls into the tree.
    Tree tree;
    std::string root = tree.folder("Documents");
    // Makes ten entries counting the root folder. Three of them, .hidden, .hidden/c.txt and
    // .dot.txt, drop out when hidden entries are off, which leaves seven; tests below rely on both
    // totals.
    Documents() {
        tree.file("Documents/a.txt", "alpha\n");
        tree.file("Documents/sub/b.txt", "beta\n");
        tree.file("Documents/sub/deep/d.txt", "delta\n");
        tree.file("Documents/.hidden/c.txt", "gamma\n");
        tree.file("Documents/.dot.txt", "dot\n");
        // The target is relative to the link's own folder, so it leads to Documents/sub. Its text
        // is three bytes long, which is the size the link is reported with.
        tree.link("Documents/link", "sub");
    }
};

TEST(FindWalk, RootFirstThenFoldersBeforeTheirContents) {
    Documents docs;
    auto run = search(by_name(docs.root, ""));
    ASSERT_TRUE(run.outcome) << run.outcome.error().message();
    // The root, a.txt, sub, sub/b.txt, sub/deep, sub/deep/d.txt and link.
    EXPECT_EQ(run.outcome->scanned, 7u);
    EXPECT_EQ(run.outcome->found, 7u);
    EXPECT_FALSE(run.outcome->capped);
    auto paths = run.relative(docs.root);
    ASSERT_EQ(paths.size(), 7u);
    // The root counts as an entry and comes first, under its full path, which relative leaves
    // uncut.
    EXPECT_EQ(paths[0], docs.root);
    // Position of a path in the order found. Only a folder and its contents are compared, since
    // the order among siblings is not fixed.
    auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    EXPECT_LT(at("sub"), at("sub/b.txt"));
    EXPECT_LT(at("sub"), at("sub/deep"));
    EXPECT_LT(at("sub/deep"), at("sub/deep/d.txt"));
    // The link is an entry of its own; what it points to is not walked through it.
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](auto& p) { return p.starts_with("link/"); }), 0);
    // Every entry counted is reported to the progress callback, in walk order.
    std::vector<std::string> hit_paths;
    // The empty name makes every entry a hit, so hits and progress calls must agree one for one.
    for (const auto& hit : run.hits)
        hit_paths.push_back(hit.path);
    EXPECT_EQ(run.progress_paths, hit_paths);
}

TEST(FindWalk, HiddenEntriesAndTheirSubtrees) {
    Documents docs;
    auto hidden_off = search(by_name(docs.root, "*.txt"));
    EXPECT_EQ(hidden_off.sorted(docs.root),
              (std::vector<std::string>{"a.txt", "sub/b.txt", "sub/deep/d.txt"}));
    Query query = by_name(docs.root, "*.txt");
    query.hidden = true;
    auto hidden_on = search(query);
    EXPECT_EQ(hidden_on.sorted(docs.root), (std::vector<std::string>{".dot.txt", ".hidden/c.txt", "a.txt",
                                                                     "sub/b.txt", "sub/deep/d.txt"}));
    ASSERT_TRUE(hidden_on.outcome);
    // Seven visible entries plus three hidden ones. Entries whose names don't match are counted
    // too, which is why this is higher than the five hits.
    EXPECT_EQ(hidden_on.outcome->scanned, 10u);
}

TEST(FindWalk, AHiddenRootIsSearched) {
    Tree tree;
    tree.file(".config/app/settings.txt", "x");
    tree.file(".config/.secret.txt", "x");
    // The hidden rule applies to entries below the root, not to the root: .config is entered
    // although its name starts with a dot, while .secret.txt inside it is left out.
    auto run = search(by_name(tree.path(".config"), "*.txt"));
    EXPECT_EQ(run.sorted(tree.path(".config")), (std::vector<std::string>{"app/settings.txt"}));
}

TEST(FindWalk, ReportsEachHitWithItsPathFolderAndTimes) {
    Documents docs;
    // Nanoseconds below a millisecond are cut: 1,700,000,000 s and 123,456,789 ns are reported as
    // 1,700,000,000,123 ms.
    docs.tree.set_mtime("Documents/a.txt", 1'700'000'000, 123'456'789);
    // One day before 1970, expected as 0. It is set once the folder is filled, because adding
    // entries would update the folder's time again.
    docs.tree.set_mtime("Documents/sub", -86'400);
    struct Case {
        std::string name;
        // For the root itself, dir is the folder above it, here the top of the temporary tree.
        std::string path, dir, hit_name;
        bool is_dir;
        // "alpha" and its line feed make 6. Folders give 0, and a link gives the length of its
        // target's text, not the size of what it leads to.
        std::uint64_t size;
        // -1 marks rows whose time the test doesn't set and so doesn't check.
        std::int64_t mtime_ms;
    } cases[] = {
        {"a.txt", docs.root + "/a.txt", docs.root, "a.txt", false, 6, 1'700'000'000'123},
        {"^sub$", docs.root + "/sub", docs.root, "sub", true, 0, 0},
        {"^link$", docs.root + "/link", docs.root, "link", false, 3, -1},
        {"Documents", docs.root, docs.tree.root(), "Documents", true, 0, -1},
    };
    for (const auto& c : cases) {
        Query query = by_name(docs.root, c.name);
        // Expressions are needed so that ^sub$ and ^link$ can each pick out exactly one entry.
        query.regex = true;
        auto run = search(query);
        ASSERT_EQ(run.hits.size(), 1u) << c.name;
        const FindHit& hit = run.hits[0];
        EXPECT_EQ(hit.path, c.path);
        EXPECT_EQ(hit.dir, c.dir);
        EXPECT_EQ(hit.name, c.hit_name);
        EXPECT_EQ(hit.is_dir, c.is_dir) << c.name;
        EXPECT_EQ(hit.size, c.size) << c.name;
        if (c.mtime_ms >= 0) {
            EXPECT_EQ(hit.mtime_ms, c.mtime_ms) << c.name;
        }
    }
}

TEST(FindWalk, FoldersAreHitsOnlyWithoutSizeOrText) {
    Documents docs;
    auto by_name_only = search(by_name(docs.root, "b"));
    EXPECT_EQ(by_name_only.sorted(docs.root), (std::vector<std::string>{"sub", "sub/b.txt"}));
    Query sized = by_name(docs.root, "b");
    // A minimum of 0 shuts out no file by size, yet merely having a limit removes folders: "sub"
    // is no longer a hit.
    sized.min_bytes = 0;
    EXPECT_EQ(search(sized).sorted(docs.root), (std::vector<std::string>{"sub/b.txt"}));
    // Both "beta" and "delta" contain an e, so it takes the name "b" to narrow the hits to one
    // file; the folder "sub" matches that name but has no text to search.
    Query texted = by_text(docs.root, "e");
    texted.name = "b";
    EXPECT_EQ(search(texted).sorted(docs.root), (std::vector<std::string>{"sub/b.txt"}));
}

TEST(FindWalk, GivesOneSeparatorWhateverTheRootsForm) {
    Documents docs;
    // A trailing separator gives one separator in the paths.
    auto trailing = search(by_name(docs.root + "/", "a.txt"));
    ASSERT_EQ(trailing.hits.size(), 1u);
    EXPECT_EQ(trailing.hits[0].path, docs.root + "/a.txt");
    // The folder is given without the trailing separator that the root was passed with.
    EXPECT_EQ(trailing.hits[0].dir, docs.root);

    // A link as the root is followed.
    docs.tree.link("to-docs", "Documents");
    auto linked = search(by_name(docs.tree.path("to-docs"), "b.txt"));
    ASSERT_EQ(linked.hits.size(), 1u);
    // Paths keep the link's name as the caller gave it and are not rewritten to the folder behind
    // it.
    EXPECT_EQ(linked.hits[0].path, docs.tree.path("to-docs") + "/sub/b.txt");

    // A relative root gives relative paths.
    auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back right after the search,
    // before an ASSERT can leave the test early.
    std::filesystem::current_path(docs.tree.root());
    auto relative = search(by_name("Documents", "b.txt"));
    std::filesystem::current_path(cwd);
    ASSERT_EQ(relative.hits.size(), 1u);
    EXPECT_EQ(relative.hits[0].path, "Documents/sub/b.txt");
    EXPECT_EQ(relative.hits[0].dir, "Documents/sub");
}

TEST(FindWalk, RootsThatAreNotFolders) {
    Documents docs;
    docs.tree.link("dangling", "nowhere");
    // The last root has a zero byte after a valid folder path. The length 5 is needed to keep that
    // byte and "/sub" in the string; cut at the zero, the path would name an existing folder and
    // the search would wrongly succeed.
    for (std::string root : {docs.root + "/a.txt", docs.tree.path("missing"), docs.tree.path("dangling"),
                             std::string(), docs.root + std::string("\0/sub", 5)}) {
        auto run = search(by_name(root, ""));
        ASSERT_FALSE(run.outcome) << root;
        // The message repeats the root exactly as given, so for the empty root it starts with a
        // space.
        EXPECT_EQ(run.outcome.error().message(), root + " isn't a folder here");
        // The refusal comes before any callback has run.
        EXPECT_TRUE(run.hits.empty());
        EXPECT_TRUE(run.progress_paths.empty());
    }
}

TEST(FindWalk, NamesThatAreNotUtf8KeepTheirBytesInTheNameForm) {
    Tree tree;
    // The byte 0xFF can't occur in UTF-8, so this name can't be passed on as it is.
    tree.file(std::string("bad-\xff-name.txt"));
    // The replaced byte counts as one character, so a single ? covers it.
    auto run = search(by_name(tree.root(), "bad-?-name.txt"));
    ASSERT_EQ(run.hits.size(), 1u);
    // 0xFF comes back as the private-use character U+F7FF, which keeps the name valid text and
    // still tells which byte it was.
    EXPECT_EQ(run.hits[0].name, "bad-\uF7FF-name.txt");
    EXPECT_EQ(run.hits[0].path, tree.root() + "/bad-\uF7FF-name.txt");
}

// 2,000 levels, far past the path length limit: every hit is found, names and contents alike.
TEST(FindWalk, TreesPastThePathLengthLimitAreWalkedWhole) {
    Tree tree;
    test::make_deep_tree(tree.root(), 2000, "needle\n");
    auto by_names = search(by_name(tree.root(), "f.txt"));
    ASSERT_TRUE(by_names.outcome);
    EXPECT_EQ(by_names.hits.size(), 2000u);
    // The name search needs no file opened, while this one has to open each file at its depth.
    Query query = by_text(tree.root(), "needle");
    auto by_content = search(query);
    ASSERT_TRUE(by_content.outcome);
    EXPECT_EQ(by_content.hits.size(), 2000u);
}

// Deeper than the walk keeps folder streams open: the far-up folders are read ahead and their
// remaining entries still reached, by name and by content.
TEST(FindWalk, DeepTreesAreWalkedWhole) {
    Tree tree;
    std::string relative;
    for (int depth = 0; depth < 70; ++depth) {
        // Builds "d0", then "d0/d1" and so on, so each level lies inside the one before.
        relative += (depth ? "/" : "") + std::string("d") + std::to_string(depth);
        for (int k = 0; k < 4; ++k)
            tree.file(relative + "/f" + std::to_string(k) + ".txt", "needle\n");
        // A hidden folder far down holding a file that would match: it must add neither a hit nor
        // a count, so the hidden rule has to hold at depth too.
        if (depth == 50)
            tree.file(relative + "/.skip/f.txt", "needle\n");
    }
    Query query = by_text(tree.root(), "needle");
    query.name = "*.txt";
    auto run = search(query);
    ASSERT_TRUE(run.outcome);
    // 70 levels with 4 files each.
    EXPECT_EQ(run.hits.size(), 280u);
    // The root, then one folder and four files per level: 351.
    EXPECT_EQ(run.outcome->scanned, 1u + 70u * 5u);
    for (const auto& hit : run.hits)
        EXPECT_EQ(hit.path.find(".skip"), std::string::npos);
}

TEST(FindLimits, SizesAndAge) {
    Tree tree;
    tree.file("empty.bin", "");
    tree.file("ten.bin", std::string(10, 'x'));
    tree.file("hundred.bin", std::string(100, 'x'));
    struct Case {
        // Unset means no limit on that side. Both bounds are inclusive: 10 to 10 keeps the
        // ten-byte file, and a minimum of 0 keeps the empty one.
        std::optional<std::uint64_t> min, max;
        std::vector<std::string> hits;
    } cases[] = {
        {10, 10, {"ten.bin"}},
        {11, std::nullopt, {"hundred.bin"}},
        {std::nullopt, 9, {"empty.bin"}},
        {0, std::nullopt, {"empty.bin", "hundred.bin", "ten.bin"}},
    };
    for (const auto& c : cases) {
        Query query = by_name(tree.root(), "*.bin");
        query.min_bytes = c.min;
        query.max_bytes = c.max;
        EXPECT_EQ(search(query).sorted(tree.root()), c.hits);
    }
}

TEST(FindLimits, WithinDaysCountsBackFromTheCompileTime) {
    Tree tree;
    // A fixed time handed to compile_query, so the result doesn't depend on the clock.
    const FileTime now{1'700'000'000, 500'000'000};
    struct File {
        std::string name;
        std::int64_t seconds;
        long nanoseconds;
    } files[] = {
        {"at-now.txt", now.seconds, 500'000'000},
        {"just-before.txt", now.seconds, 499'999'999},
        {"one-day.txt", now.seconds - 86'400, 500'000'000},
        {"one-day-and-a-second.txt", now.seconds - 86'401, 500'000'000},
        {"before-1970.txt", -1'000'000, 0},
    };
    for (const auto& f : files) {
        tree.file(f.name);
        tree.set_mtime(f.name, f.seconds, f.nanoseconds);
    }
    // Calls compile_query and search_tree directly because search has no way to pass the fixed
    // time.
    auto run_days = [&](std::uint32_t days) {
        Query query = by_name(tree.root(), "*.txt");
        query.within_days = days;
        auto compiled = compile_query(query, now);
        EXPECT_TRUE(compiled);
        std::atomic<bool> cancel{false};
        std::vector<std::string> names;
        auto outcome = search_tree(
            *compiled, cancel, [&](FindHit hit) { names.push_back(hit.name); },
            [](std::uint64_t, const CountedEntry&) {});
        EXPECT_TRUE(outcome);
        std::sort(names.begin(), names.end());
        return names;
    };
    // With 0 days the limit is now itself and is inclusive, so a file one nanosecond older is
    // already out.
    EXPECT_EQ(run_days(0), (std::vector<std::string>{"at-now.txt"}));
    // One day is 86,400 seconds: a file exactly that old, to the nanosecond, still passes, and one
    // a second older doesn't.
    EXPECT_EQ(run_days(1), (std::vector<std::string>{"at-now.txt", "just-before.txt", "one-day.txt"}));
    // The largest count reaches back before 1970 without overflowing: everything passes.
    EXPECT_EQ(run_days(4'294'967'295u).size(), 5u);
}

TEST(FindLimits, TimesBefore1970AreZero) {
    Tree tree;
    tree.file("old.txt");
    // Nanoseconds count forward, so this is 9.5 seconds before 1970; the hit must give 0 and not a
    // negative time.
    tree.set_mtime("old.txt", -10, 500'000'000);
    auto run = search(by_name(tree.root(), "old.txt"));
    ASSERT_EQ(run.hits.size(), 1u);
    EXPECT_EQ(run.hits[0].mtime_ms, 0);
}

// Puts one zero byte at exactly this offset, with the text to find after it. The table below shows
// the edge: a zero at offset 8,191, within the first 8,192 bytes, keeps the file from matching,
// and one at 8,192 or later doesn't.
std::string zero_at(std::size_t index) {
    std::string content(index, 'a');
    // Added as a single char, since a string literal would end at the zero and append nothing.
    content += '\0';
    content += "needle\n";
    return content;
}

TEST(FindContent, FindsTextInsideFilesOfEachKind) {
    struct Case {
        std::string label;
        // Very long lines are matched in pieces of 1,048,576 bytes. After 1,048,573 letters
        // "needle" is split into "nee" and "dle" and is missed; after 1,048,576 it starts the
        // second piece and is found, even by ^needle.
        std::string content;
        // Unlike names, the text keeps its spaces: two spaces match "a  b" but not "a b".
        std::string text;
        // Each line is matched on its own with its line feed included. That is why foo$ fails on
        // "foo" followed by a feed but matches an unended last line, and why foo\nbar can't match
        // across two lines.
        bool regex;
        bool case_sensitive;
        bool hit;
    } cases[] = {
        {"plain", "one\ntwo needle three\nfour\n", "needle", false, false, true},
        {"absent", "one\ntwo\n", "needle", false, false, false},
        {"empty file", "", "needle", false, false, false},
        {"letter case ignored", "A NEEDLE\n", "needle", false, false, true},
        {"letter case kept", "A NEEDLE\n", "needle", false, true, false},
        {"unicode folding", "ÄRGER\n", "ärger", false, false, true},
        {"zero at 8191", zero_at(8191), "needle", false, false, false},
        {"zero at 8192", zero_at(8192), "needle", false, false, true},
        {"zero at 8193", zero_at(8193), "needle", false, false, true},
        {"foo$ before a line feed", "foo\nbar\n", "foo$", true, false, false},
        {"foo$ at the very end", "bar\nfoo", "foo$", true, false, true},
        {"foo\\r?\\n with LF", "foo\n", "foo\\r?\\n", true, false, true},
        {"foo\\r?\\n with CRLF", "x\r\nfoo\r\n", "foo\\r?\\n", true, false, true},
        {"^ anchors at each line", "a needle\nneedle b\n", "^needle", true, false, true},
        {"^ needs a line start", "a needle\nb needle\n", "^needle", true, false, false},
        {"no match across lines", "foo\nbar\n", "foo\\nbar", true, false, false},
        {"literal metacharacters", "it costs $5 (net)\n", "$5 (net)", false, false, true},
        {"spaces are not trimmed", "a b\n", "  ", false, false, false},
        {"spaces are searched", "a  b\n", "  ", false, false, true},
        {"last line without feed", "one\ntwo\nthe needle", "needle", false, false, true},
        {"across a fill boundary", std::string(65'530, 'x') + "needle\n", "needle", false, false, true},
        {"line start past a fill", std::string(65'530, 'x') + "\nneedle\n", "^needle", true, false, true},
        {"long line in pieces", std::string(1'048'576 - 3, 'a') + "needle\n", "needle", false, false, false},
        {"long line, match in piece two", std::string(1'048'576, 'a') + "needle\n", "needle", false, false,
         true},
        {"piece two starts a line", std::string(1'048'576, 'a') + "needle\n", "^needle", true, false, true},
    };
    for (const auto& c : cases) {
        // A new tree for each row leaves just one file to search, so the hit count is 1 or 0.
        Tree tree;
        tree.file("f.txt", c.content);
        Query query = by_text(tree.root(), c.text, c.regex);
        query.case_sensitive = c.case_sensitive;
        auto run = search(query);
        ASSERT_TRUE(run.outcome) << c.label;
        EXPECT_EQ(run.hits.size(), c.hit ? 1u : 0u) << c.label;
    }
}

TEST(FindContent, OnlyRegularFilesAreRead) {
    Tree tree;
    tree.file("real.txt", "needle\n");
    tree.link("link.txt", "real.txt");
    ASSERT_EQ(mkfifo(tree.path("pipe.txt").c_str(), 0644), 0);
    // A FIFO with no writer would hold a blocking open or read for ever.
    auto run = search(by_text(tree.root(), "needle"));
    ASSERT_TRUE(run.outcome);
    // The link leads to a file that matches, yet it isn't read through, so there is one hit and
    // not two.
    EXPECT_EQ(run.sorted(tree.root()), (std::vector<std::string>{"real.txt"}));
    // The root, the file, the link and the pipe: entries that are never read still count as
    // scanned.
    EXPECT_EQ(run.outcome->scanned, 4u);
}

TEST(FindContent, NamesAndTextTogether) {
    Tree tree;
    tree.file("a.txt", "needle\n");
    tree.file("a.md", "needle\n");
    tree.file("b.txt", "hay\n");
    Query query = by_text(tree.root(), "needle");
    // Both conditions must hold: a.md fails on its name and b.txt on its content.
    query.name = "*.txt";
    EXPECT_EQ(search(query).sorted(tree.root()), (std::vector<std::string>{"a.txt"}));
}

TEST(FindCancel, CancelDuringALargeFileEndsBeforeItsNextLine) {
    Tree tree;
    std::string lines;
    // 200,000 lines of 16 bytes, 3.2 MB, with the only match after them. A search that looked at
    // the flag only between files would reach that match and report it.
    for (int i = 0; i < 200'000; ++i)
        lines += "hay hay hay hay\n";
    tree.file("large.txt", lines + "needle\n");
    std::atomic<bool> cancel{false};
    auto run = search(by_text(tree.root(), "needle"), &cancel, [&](std::uint64_t, const CountedEntry& entry) {
        // Progress is reported for a file before its content is searched, so the flag is already
        // set when reading would begin.
        if (entry.path().ends_with("large.txt"))
            cancel = true;
    });
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().message(), "cancelled");
    EXPECT_TRUE(run.hits.empty());
}

TEST(FindCancel, ASetFlagEndsTheSearchBeforeItsNextEntry) {
    Documents docs;
    std::atomic<bool> cancel{false};
    auto run = search(by_name(docs.root, ""), &cancel, [&](std::uint64_t scanned, const CountedEntry&) {
        // The second entry is still completed and reported as a hit; the third is never counted.
        if (scanned == 2)
            cancel = true;
    });
    ASSERT_FALSE(run.outcome);
    EXPECT_EQ(run.outcome.error().message(), "cancelled");
    EXPECT_EQ(run.progress_paths.size(), 2u);
    EXPECT_EQ(run.hits.size(), 2u);
}

TEST(FindCap, TheFiveThousandthHitEndsTheSearch) {
    Tree tree;
    // One file more than the cap, so the search has something left when it stops.
    for (int i = 0; i < 5'001; ++i)
        tree.file("hits/f" + std::to_string(i));
    // The pattern becomes ^f.*$, which the root folder "hits" doesn't match, so only the files
    // count as hits.
    auto run = search(by_name(tree.path("hits"), "f*"));
    ASSERT_TRUE(run.outcome);
    EXPECT_EQ(run.hits.size(), 5'000u);
    EXPECT_EQ(run.outcome->found, 5'000u);
    // Reaching the cap is a success with this mark set, not an error.
    EXPECT_TRUE(run.outcome->capped);
    std::set<std::string> unique;
    for (const auto& hit : run.hits)
        unique.insert(hit.path);
    // A set drops repeats, so an equal size shows that no path was reported twice.
    EXPECT_EQ(unique.size(), 5'000u);
}

TEST(FindCap, FewerHitsAreNotCapped) {
    Tree tree;
    for (int i = 0; i < 4'999; ++i)
        tree.file("hits/f" + std::to_string(i));
    auto run = search(by_name(tree.path("hits"), "f*"));
    ASSERT_TRUE(run.outcome);
    // One below the cap, so the walk ends by itself with every file found.
    EXPECT_EQ(run.outcome->found, 4'999u);
    EXPECT_FALSE(run.outcome->capped);
}

} // namespace
} // namespace qv::find
