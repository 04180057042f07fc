// search_tree: each entry counted, tested from the cheapest test to the dearest, hits handed on.
#include "find/find.hpp"

#include "find/content.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "storage/local_walk.hpp"

#include <fcntl.h>
#include <re2/re2.h>

#include <limits>

namespace qv::find {

using storage::StepKind;
using storage::WalkEntry;

// The parent as text, with "no parent" kept apart from an empty one: "/a/b/" gives "/a", "/a"
// gives "/", a bare "a" gives an empty string, and "/" gives nothing.
static std::optional<std::string> parent_of(std::string_view path) {
    std::string_view trimmed = without_trailing_slashes(path);
    if (trimmed.empty())
        return std::nullopt; // empty, or the root of the file system
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return std::string();
    std::string_view parent = without_trailing_slashes(trimmed.substr(0, slash));
    if (parent.empty())
        return std::string("/");
    return std::string(parent);
}

// Folds both cases into an empty string, for callers that don't need to tell a bare name from the
// root.
std::string parent_text(std::string_view path) {
    return parent_of(path).value_or(std::string());
}

// The root's own name; a root with none, such as "/" or "..", goes by its whole text.
static std::string root_name(std::string_view root) {
    std::string_view trimmed = without_trailing_slashes(root);
    if (trimmed.empty())
        return std::string(root);
    // Without a slash rfind gives npos, and adding 1 wraps it to 0, so the whole text is the name.
    std::string_view name = trimmed.substr(trimmed.rfind('/') + 1);
    if (name == "." || name == "..")
        return std::string(root);
    return std::string(name);
}

std::string CountedEntry::path() const {
    if (!m_folder)
        return name_text(m_name);
    return name_text(join_path(*m_folder, m_name));
}

// An entry without a parent, such as "/", stands as its own folder, while a bare relative name
// gives an empty string.
std::string CountedEntry::folder() const {
    std::string own = path();
    return parent_of(own).value_or(own);
}

// Overflow is always pinned to the largest value, which is right only for a product above zero.
// mtime_ms returns early for negative seconds before it calls this.
static std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_mul_overflow(a, b, &out))
        return std::numeric_limits<std::int64_t>::max();
    return out;
}

// Whole milliseconds since 1970, truncated; 0 for anything earlier.
static std::int64_t mtime_ms(const struct stat& metadata) {
    if (metadata.st_mtim.tv_sec < 0)
        return 0;
    std::int64_t ms = saturating_mul(metadata.st_mtim.tv_sec, 1000);
    std::int64_t sum;
    // A product already pinned to the maximum can overflow again when the milliseconds are added,
    // so the sum is checked too. As an example, 1 s and 999,600,000 ns give 1000 + 999 = 1999.
    if (__builtin_add_overflow(ms, metadata.st_mtim.tv_nsec / 1'000'000, &sum))
        return std::numeric_limits<std::int64_t>::max();
    return sum;
}

// One matching pattern is enough, and an empty list lets every name through.
static bool name_passes(const CompiledQuery& query, std::string_view name) {
    if (query.name_patterns.empty())
        return true;
    re2::StringPiece text(name.data(), name.size());
    for (const auto& pattern : query.name_patterns) {
        // The match is unanchored, so plain names are found anywhere in the text, while globs
        // bring their own anchors. Asking for no submatches spares RE2 the work of locating them.
        if (pattern->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0))
            return true;
    }
    return false;
}

// Size and age limits, and the rule that keeps folders out of searches by size or text.
static bool metadata_passes(const CompiledQuery& query, const struct stat& metadata) {
    bool is_folder = S_ISDIR(metadata.st_mode);
    if (is_folder && (query.min_bytes || query.max_bytes || query.text_pattern))
        return false;
    std::uint64_t size = is_folder ? 0 : static_cast<std::uint64_t>(metadata.st_size);
    if (query.min_bytes && size < *query.min_bytes)
        return false;
    if (query.max_bytes && size > *query.max_bytes)
        return false;
    // The comparison is strict, so an entry changed exactly at the cutoff still passes.
    if (query.cutoff && FileTime{metadata.st_mtim.tv_sec, metadata.st_mtim.tv_nsec} < *query.cutoff)
        return false;
    return true;
}

// Only regular files are read, and never through a link; a FIFO or a device that takes the
// place of the file after it was looked at cannot hold the search, as the open does not wait.
static bool content_passes(detail::ContentSearch& content, const WalkEntry& entry,
                           const struct stat& metadata) {
    if (!S_ISREG(metadata.st_mode) || entry.is_root())
        return false;
    auto fd = posix::open_at(entry.dir_fd, entry.at_name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!fd)
        return false;
    // The type is checked again on the open descriptor, since the earlier metadata describes
    // whatever had the name at that time.
    auto opened = posix::stat_fd(fd->get());
    if (!opened || !S_ISREG(opened->st_mode))
        return false;
    return content.file_matches(fd->get());
}

static FindHit make_hit(const WalkEntry& entry, const struct stat& metadata) {
    FindHit hit;
    if (entry.is_root()) {
        hit.path = name_text(entry.name);
        hit.name = root_name(hit.path);
    } else {
        hit.path = name_text(join_path(entry.folder->path, entry.name));
        hit.name = name_text(entry.name);
    }
    // Empty both for a root without a parent and for a bare relative name.
    hit.dir = parent_text(hit.path);
    hit.is_dir = S_ISDIR(metadata.st_mode);
    hit.size = hit.is_dir ? 0 : static_cast<std::uint64_t>(metadata.st_size);
    hit.mtime_ms = mtime_ms(metadata);
    return hit;
}

// Walks the tree and calls on_progress for each entry before any test, and on_hit for each entry
// that passes all of them. Both callbacks run inside the loop, so a slow one slows the walk.
// Cancelling gives an error instead of counts, even though hits may already have been handed on.
SearchOutcome search_tree(const CompiledQuery& query, const std::atomic<bool>& cancel,
                          const HitCallback& on_hit, const ProgressCallback& on_progress) {
    auto hidden = query.hidden ? storage::Hidden::Walked : storage::Hidden::Skipped;
    auto walk = TRY(storage::LocalWalk::open(name_bytes(query.root), hidden, storage::PseudoFileSystems::Walked));
    // Set up once and used for every file, and only when there is a text to find; without it the
    // content test is skipped.
    std::optional<detail::ContentSearch> content;
    if (query.text_pattern)
        content.emplace(*query.text_pattern, query.text_fits_many_lines, cancel);

    SearchCounts counts;
    WalkEntry entry;
    std::string lossy_name;
    for (;;) {
        if (cancel.load())
            return fail(Error::cancelled());
        StepKind step = walk.next_visible_entry(entry);
        if (step == StepKind::End)
            break;
        // A step that fails is passed over without being counted, so one unreadable folder doesn't
        // end the search.
        if (step == StepKind::Error)
            continue;
        ++counts.scanned;
        on_progress(counts.scanned,
                    CountedEntry(entry.is_root() ? nullptr : &entry.folder->path, entry.name));

        // The patterns work on UTF-8, so a name with invalid bytes is matched in its lossy form.
        // `name` may then point into `lossy_name`, which is declared outside the loop and so
        // outlives the tests.
        std::string_view name = entry.name;
        if (entry.is_root()) {
            lossy_name = root_name(lossy_utf8(name));
            name = lossy_name;
        } else if (!is_valid_utf8(name)) {
            lossy_name = lossy_utf8(name);
            name = lossy_name;
        }
        if (!name_passes(query, name))
            continue;

        // Asked for only after the name has matched, so entries refused by name don't need their
        // metadata here. An entry whose metadata can't be had is dropped, though it stays in
        // `scanned`.
        const struct stat* read = entry.read_metadata();
        if (!read)
            continue;
        const struct stat& metadata = *read;
        if (!metadata_passes(query, metadata))
            continue;
        if (content && !content_passes(*content, entry, metadata))
            continue;

        on_hit(make_hit(entry, metadata));
        // The hit that reaches the limit has already been delivered. `capped` means the limit was
        // reached, not that more matches are known to exist.
        if (++counts.found == kMaxHits) {
            counts.capped = true;
            break;
        }
    }
    // Catches a cancel that arrives during the last entry, which would otherwise be reported as a
    // finished search.
    if (cancel.load())
        return fail(Error::cancelled());
    return counts;
}

} // namespace qv::find
