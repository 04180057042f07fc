// Search of a local folder tree by name patterns, size, age and text inside files.
#pragma once

#include "base/error.hpp"
#include "base/strict_json.hpp"

#include <boost/describe.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qv::find {

// A search as the page asks for it. Only `root` must be given; every other field keeps its
// default when absent.
struct Query {
    std::string root;
    std::string name;
    std::string text;
    bool regex = false;
    bool case_sensitive = false;
    bool hidden = false;
    std::optional<std::uint64_t> min_bytes;
    std::optional<std::uint64_t> max_bytes;
    std::optional<std::uint32_t> within_days;
};
BOOST_DESCRIBE_STRUCT(Query, (),
                      (root, name, text, regex, case_sensitive, hidden, min_bytes, max_bytes, within_days))

// One entry that passed every test of a search.
struct FindHit {
    std::string path;
    std::string dir;
    std::string name;
    bool is_dir = false;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
};
BOOST_DESCRIBE_STRUCT(FindHit, (), (path, dir, name, is_dir, size, mtime_ms))

// A moment as the file system keeps it: seconds since 1970 and the nanoseconds after them.
struct FileTime {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    auto operator<=>(const FileTime&) const = default;
};

// A query made ready to run: every pattern compiled once.
struct CompiledQuery {
    std::string root;
    std::vector<std::unique_ptr<re2::RE2>> name_patterns; // empty: every name passes
    std::unique_ptr<re2::RE2> text_pattern;               // none: no content search
    // NOTE: true when a match of the text pattern inside one line is also a match inside any run of
    // whole lines holding it, so a file's buffer can be tested at once before single lines are.
    bool text_fits_many_lines = false;
    std::optional<std::uint64_t> min_bytes;
    std::optional<std::uint64_t> max_bytes;
    std::optional<FileTime> cutoff;
    bool hidden = false;
    std::string name;
    std::string text;
    bool regex = false;
    bool case_sensitive = false;

    CompiledQuery();
    CompiledQuery(CompiledQuery&&) noexcept;
    CompiledQuery& operator=(CompiledQuery&&) noexcept;
    ~CompiledQuery();
};

// Compiles the query, the cutoff counted back from `now`. Fails with the message for the first
// pattern that does not compile, names before text.
Result<CompiledQuery> compile_query(const Query& query, FileTime now);
// The same, counted back from the current time.
Result<CompiledQuery> compile_query(const Query& query);

// The regular expression for one name pattern typed without the regex option.
std::string glob_to_regex(std::string_view pattern);

inline constexpr std::uint64_t kMaxHits = 5000;

struct SearchCounts {
    std::uint64_t scanned = 0;
    std::uint64_t found = 0;
    bool capped = false;
};
// The end of a search: its counts, or one message text; a cancelled error for a search stopped by its flag.
using SearchOutcome = Result<SearchCounts>;

// The entry the walk has just counted; its texts are built only when asked for.
class CountedEntry {
public:
    CountedEntry(const std::string* folder, std::string_view name) : m_folder(folder), m_name(name) {}
    // The entry's path text, as a hit would carry it.
    std::string path() const;
    // The folder that holds the entry, or the entry's own path when it has none.
    std::string folder() const;

private:
    const std::string* m_folder; // none for the root
    std::string_view m_name;     // the root text for the root
};

using HitCallback = std::function<void(FindHit)>;
using ProgressCallback = std::function<void(std::uint64_t scanned, const CountedEntry& entry)>;

// Walks the query's root depth first and hands every hit to `on_hit` as it is found; both callbacks
// run on the calling thread and the walk waits for them.
SearchOutcome search_tree(const CompiledQuery& query, const std::atomic<bool>& cancel,
                          const HitCallback& on_hit, const ProgressCallback& on_progress);

// The parent folder's text of a path, or empty when it has none.
std::string parent_text(std::string_view path);

} // namespace qv::find

namespace qv::json {

template <> struct RecordInfo<find::Query> {
    static constexpr std::string_view name = "Query";
    static constexpr std::array<std::string_view, 1> required{"root"};
};

} // namespace qv::json
