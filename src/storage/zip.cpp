// A zip archive as a read-only storage: its folders, members and reads, built on the archive reader.
#include "storage/zip.hpp"

#include "archive/archive.hpp"
#include "base/text.hpp"
#include "storage/walk_clock.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

namespace qv::storage {

// Answers listings, lookups, reads and walks of a zip archive by matching member names against the
// inner path, and refuses changes with one shared error. The storage object keeps no state, so
// each call reads the archive named by the place again. Listing, stat and the plain walk work from
// the entry list alone, while reads and the item walk open the archive and decompress members.
// Members decompress only forwards: a reader from open_read starts over to go back, and one handed
// out during an item walk refuses any jump.
static constexpr std::size_t kSkipBuffer = 64 * 1024;

static ListEntry folder_row(const std::string& name) {
    ListEntry row;
    row.name = name;
    row.is_dir = true;
    row.hidden = name.starts_with('.');
    return row;
}

static Result<Listing> list_folder(const Place& folder) {
    // Started before the archive is read, so the reported time includes reading the entries.
    WalkClock clock;
    auto entries = TRY(archive::list_zip_entries(folder.file));

    // The slash keeps siblings apart: for folder "a" the prefix is "a/", which "ab/x" does not
    // match. The archive's root has an empty prefix, which every name matches.
    std::string prefix = folder.inner.empty() ? "" : folder.inner + "/";
    // A set because a folder can turn up many times, once from its own entry and again from each
    // deeper name.
    std::set<std::string> folders; // std::string orders bytewise, as unsigned bytes
    std::vector<ListEntry> files;
    for (const auto& entry : entries) {
        std::string_view name = without_trailing_slashes(entry.name);
        // The size test also drops the folder's own entry: "a/" is trimmed to "a", which is
        // shorter than the prefix "a/".
        if (name.size() <= prefix.size() || !name.starts_with(prefix))
            continue;
        std::string_view rest = name.substr(prefix.size());
        // A slash left in the rest means the member lies deeper, so only its first part counts.
        // Listing "a", the member "a/b/c.txt" leaves "b/c.txt" and adds the folder "b", whether or
        // not "a/b/" has an entry.
        if (auto slash = rest.find('/'); slash != std::string_view::npos) {
            folders.emplace(rest.substr(0, slash));
            continue;
        }
        if (entry.is_dir) {
            folders.emplace(rest);
            continue;
        }
        // Files are not merged by name, so two members of the same name give two rows.
        ListEntry& row = files.emplace_back();
        row.name = std::string(rest);
        row.ext = extension_of(row.name);
        row.size = entry.size;
        row.hidden = rest.starts_with('.');
    }

    Listing listing;
    listing.path = place_text(folder);
    listing.parent = parent_text(folder);
    listing.entries.reserve(folders.size() + files.size());
    for (const auto& name : folders)
        listing.entries.push_back(folder_row(name));
    std::move(files.begin(), files.end(), std::back_inserter(listing.entries));
    listing.walk_ms = clock.elapsed_ms();
    return listing;
}

namespace {

// Reads until `out` is full or the member ends; answers how much was read.
Result<std::size_t> fill(archive::MemberReader& reader, std::span<std::byte> out) {
    // One read may return fewer bytes than asked for, so it repeats until the buffer is full. A
    // result below out.size() therefore means the member ended, and an empty buffer returns 0
    // without reading.
    std::size_t filled = 0;
    while (filled < out.size()) {
        std::size_t n = TRY(reader.read(out.subspan(filled)));
        if (n == 0)
            break;
        filled += n;
    }
    return filled;
}

// A member read from its start; a read before the position reached starts again from the start.
class MemberWindowReader final : public Reader {
  public:
    MemberWindowReader(archive::ZipArchive zip, std::string inner, archive::MemberReader reader)
        : m_zip(std::move(zip)), m_inner(std::move(inner)), m_reader(std::move(reader)) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        // The new reader is in place before the position goes back to 0; if opening fails, the old
        // reader and its position still belong together.
        if (offset < m_position) {
            m_reader = TRY(archive::open_named_member(m_zip, m_inner));
            m_position = 0;
        }
        // An offset past the end is no error: the skip stops at the end, fill then finds nothing,
        // and the answer is 0 bytes.
        TRY(skip_to(offset));
        std::size_t filled = TRY(fill(m_reader, out));
        m_position += filled;
        return filled;
    }

  private:
    Result<void> skip_to(std::uint64_t offset) {
        if (m_position >= offset)
            return {};
        std::vector<std::byte> piece(kSkipBuffer);
        while (m_position < offset) {
            // The minimum is taken in 64 bits, before narrowing to size_t. With full reads,
            // skipping from 0 to 100000 takes one piece of 65536 and one of 34464, so it never
            // reads beyond the offset.
            auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), offset - m_position));
            std::size_t n = TRY(m_reader.read(std::span(piece).first(wanted)));
            if (n == 0)
                return {};
            m_position += n;
        }
        return {};
    }

    // Kept so that the member can be opened again. Members are destroyed in reverse order, so the
    // reader goes before the archive.
    archive::ZipArchive m_zip;
    std::string m_inner;
    archive::MemberReader m_reader;
    std::uint64_t m_position = 0;
};

Error read_only() { return Error("Zip archives are read-only"); }

// One member read once from its start, as a copy reads it.
class MemberReader final : public Reader {
  public:
    MemberReader(archive::MemberReader reader, std::uint64_t size) : m_reader(std::move(reader)), m_size(size) {}

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> out) override {
        // Unlike MemberWindowReader this one never reopens or skips: each offset must equal the
        // sum of the bytes returned so far.
        if (offset != m_position)
            return fail(Error::from_errno(ESPIPE));
        std::size_t filled = TRY(fill(m_reader, out));
        m_position += filled;
        return filled;
    }
    std::optional<Opened> opened() const override { return Opened{ItemType::File, m_size, 0666}; }

  private:
    archive::MemberReader m_reader;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
};

// A member (or, for the root of a walk, the folder its name implies) of an archive opened once.
class MemberItem final : public Item {
  public:
    MemberItem(const archive::ZipArchive& zip, std::optional<std::size_t> index) : m_zip(zip), m_index(index) {}

    Result<Info> stat(Follow) override {
        // No index stands for the walk's root folder, which needs no entry of its own in the
        // archive.
        if (!m_index)
            return Info{ItemType::Folder, 0, 0};
        const auto& entry = m_zip.entry(*m_index);
        return Info{entry.is_dir() ? ItemType::Folder : ItemType::File, entry.is_dir() ? 0 : entry.size, 0};
    }
    Result<std::unique_ptr<Reader>> open_read() override {
        if (!m_index || m_zip.entry(*m_index).is_dir())
            return fail(Error::from_errno(EISDIR));
        auto reader = TRY(m_zip.open_member(*m_index));
        return std::make_unique<MemberReader>(std::move(reader), m_zip.entry(*m_index).size);
    }
    Result<void> rename(const Place&, Replace) override { return fail(read_only()); }
    bool is(const Place&) override { return false; }
    bool holds(const Place&) override { return false; }
    Result<void> remove_empty_folder() override { return fail(read_only()); }
    Result<void> remove_moved() override { return fail(read_only()); }

  private:
    // Borrowed from walk_items, whose local archive it is, so an item must not be used after the
    // walk returns.
    const archive::ZipArchive& m_zip;
    std::optional<std::size_t> m_index;
};

// The member names below `inner`, in archive order, with "\\" read as "/".
struct Matched {
    // The index, not the name, identifies the member, so each of several members with the same
    // name can be opened.
    std::size_t index;
    std::string rest;
};

// The slashes are changed in a copy of the name, and the rest is stored as its own string because
// that copy ends with each turn of the loop.
std::vector<Matched> members_below(const archive::ZipArchive& zip, const std::string& inner) {
    std::vector<Matched> found;
    for (std::size_t index = 0; index < zip.count(); ++index) {
        std::string name = zip.entry(index).name;
        std::replace(name.begin(), name.end(), '\\', '/');
        if (auto rest = archive::relative_to(name, inner))
            found.push_back(Matched{index, std::string(*rest)});
    }
    return found;
}

class ZipStorage final : public Storage {
  public:
    Result<Listing> list(const Place& folder) override { return list_folder(folder); }

    Result<Info> stat(const Place& item, Follow) override {
        // Read before the root is answered, so an archive that cannot be listed fails even for its
        // root.
        auto entries = TRY(archive::list_zip_entries(item.file));
        if (item.inner.empty())
            return Info{ItemType::Folder, 0, 0};
        // Other means nothing has matched yet. A deeper name proves a folder: "a/b.txt" makes "a"
        // one. The loop still goes on, because a file named exactly "a" wins wherever it stands in
        // the archive.
        Info found{ItemType::Other, 0, 0};
        for (const auto& entry : entries) {
            auto rest = archive::relative_to(entry.name, item.inner);
            if (!rest)
                continue;
            if (rest->empty() && !entry.is_dir)
                return Info{ItemType::File, entry.size, 0};
            found.type = ItemType::Folder;
        }
        if (found.type == ItemType::Other)
            return fail(Error("Not found in archive: " + item.inner, ENOENT));
        return found;
    }

    Result<std::unique_ptr<Reader>> open_read(const Place& file) override {
        auto zip = TRY(archive::open_zip(file.file));
        auto reader = TRY(archive::open_named_member(zip, file.inner));
        return std::make_unique<MemberWindowReader>(std::move(zip), file.inner, std::move(reader));
    }

    // Every member below the folder; folders implied by deeper names are not reported, and members
    // below a folder the visitor does not enter are left out.
    Result<void> walk(const Place& root, const WalkVisitor& visit) override {
        auto entries = TRY(archive::list_zip_entries(root.file));
        std::vector<std::string> skipped; // folders not entered, "/" at their end
        for (const auto& entry : entries) {
            auto rest = archive::relative_to(entry.name, root.inner);
            if (!rest || rest->empty())
                continue;
            // The slash at the end of each skipped folder matters: refusing "docs" leaves out
            // "docs/x" but keeps "docs2/x". Only entries after the refused one in archive order
            // are affected.
            if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return rest->starts_with(s); }))
                continue;
            auto slash = rest->rfind('/');
            // Splits at the last slash: "a/b/c.txt" gives the folder "a/b" and the name "c.txt",
            // and a name without a slash gets an empty folder.
            std::string_view folder = slash == std::string_view::npos ? std::string_view() : rest->substr(0, slash);
            std::string_view name = slash == std::string_view::npos ? *rest : rest->substr(slash + 1);
            ItemType type = entry.is_dir ? ItemType::Folder : ItemType::File;
            if (visit(WalkItem{folder, name, Info{type, entry.is_dir ? 0 : entry.size, 0}}) == Enter::No)
                skipped.push_back(std::string(*rest) + "/");
        }
        return {};
    }

    // The archive is opened once and every member must open before the first is visited, as for a
    // listing. A root that is a file member is visited once per member of that name; one that
    // matches nothing is not visited at all.
    Result<void> walk_items(const Place& root, const ItemVisitor& visit) override {
        auto zip = TRY(archive::open_zip(root.file));
        TRY(zip.check_members());
        auto matched = members_below(zip, root.inner);
        // One deeper name or one folder entry is enough to treat the root as a folder. Without
        // either, the matches are file members named exactly like the root, or there are none and
        // the loop below does nothing.
        bool folder = std::any_of(matched.begin(), matched.end(), [&](const Matched& m) {
            return !m.rest.empty() || zip.entry(m.index).is_dir();
        });
        if (!folder) {
            for (const auto& m : matched) {
                MemberItem member(zip, m.index);
                TRY(visit(WalkItem{{}, {}, TRY(member.stat(Follow::No))}, member));
            }
            return {};
        }
        MemberItem top(zip, std::nullopt);
        // The root comes before its contents, and refusing it ends the walk successfully.
        if (TRY(visit(WalkItem{{}, {}, Info{ItemType::Folder, 0, 0}}, top)) == Enter::No)
            return {};
        std::vector<std::string> skipped; // folders not entered, "/" at their end
        for (const auto& m : matched) {
            std::string_view rest = m.rest;
            // An empty rest is the root itself, which has already been visited.
            if (rest.empty())
                continue;
            if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return rest.starts_with(s); }))
                continue;
            auto slash = rest.rfind('/');
            std::string_view in = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
            std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
            // Lives for one turn of the loop, so the visitor has to finish with the item before it
            // returns.
            MemberItem member(zip, m.index);
            Info info = TRY(member.stat(Follow::No));
            if (TRY(visit(WalkItem{in, name, info}, member)) == Enter::No)
                skipped.push_back(m.rest + "/");
        }
        return {};
    }

    // Files are listed and walked once per member, so equal names can appear side by side.
    bool may_repeat_names() const override { return true; }

    Result<std::unique_ptr<Writer>> create(const Place&, mode_t) override { return fail(read_only()); }
    Result<void> make_folder(const Place&) override { return fail(read_only()); }
    Result<void> remove(const Place&) override { return fail(read_only()); }
    Result<void> rename(const Place&, const Place&) override { return fail(read_only()); }
};

} // namespace

std::unique_ptr<Storage> zip_storage() { return std::make_unique<ZipStorage>(); }

} // namespace qv::storage
