// Telling a transfer's paths apart, and the checks a source passes before anything is written.
#include "xfer/sources.hpp"

#include "storage/storage.hpp"
#include "xfer/runner.hpp"

namespace qv::xfer {

static bool is_remote_path(std::string_view path) {
    return place_kind(path) == PlaceKind::Remote;
}

bool is_remote_request(const std::vector<std::string>& sources, const std::string& dest_dir) {
    for (const auto& source : sources)
        if (is_remote_path(source))
            return true;
    return is_remote_path(dest_dir);
}

Result<std::vector<Place>> source_places(const std::vector<std::string>& sources) {
    std::vector<Place> places;
    places.reserve(sources.size());
    for (const auto& source : sources)
        places.push_back(source.empty() ? Place{} : TRY(parse_place(source)));
    return places;
}

Result<Place> destination_folder(const std::string& dest_dir) {
    auto place = parse_place(dest_dir);
    if (!place || place->kind != PlaceKind::Local)
        return fail("Destination is not a directory: " + dest_dir);
    return *place;
}

JobStorages::~JobStorages() = default;

Result<storage::Storage*> JobStorages::of(const Place& place) {
    for (auto& entry : m_storages)
        if (entry.kind == place.kind && entry.connection == place.connection)
            return entry.storage.get();
    std::shared_ptr<storage::Storage> made = TRY(storage::storage_for(place));
    m_storages.push_back({place.kind, place.connection, std::move(made)});
    return m_storages.back().storage.get();
}

void JobStorages::add(const Place& place, std::shared_ptr<storage::Storage> storage) {
    for (auto& entry : m_storages)
        if (entry.kind == place.kind && entry.connection == place.connection)
            return;
    m_storages.push_back({place.kind, place.connection, std::move(storage)});
}

// Checked where source and destination share a storage, the one case in which a target can be the
// source itself or lie inside it.
static Result<void> refuse_into_itself(const Place& source, const Place& dest, const Place& target,
                                       storage::Storage& storage) {
    bool same_text = source.kind == PlaceKind::Local ? same_path_text(source.file, target.file)
                                                     : source.inner == target.inner;
    if (same_text)
        return fail("Source and destination are the same");
    auto item = TRY(storage.item(source));
    auto info = item->stat(storage::Follow::No);
    // A source that cannot be read is reported by the walk that reads it.
    if (!info)
        return {};
    // NOTE: by what the storage says the items are, so another spelling of the path, a link or a
    // second mount of the same folder is caught too: the runner would otherwise replace the source
    // with itself, or copy a folder into its own copy without end.
    if (item->is(target))
        return fail("Source and destination are the same");
    if (info->type != storage::ItemType::Folder)
        return {};
    if (item->holds(dest))
        return fail(into_itself(source));
    auto there = storage.stat(target, storage::Follow::No);
    if (there && there->type == storage::ItemType::Link && item->holds(target))
        return fail(into_itself(source));
    return {};
}

// The source's name in the destination's own form: bytes in a local folder, text elsewhere.
static std::string name_in(const Place& dest, const Place& source) {
    if (source.kind == PlaceKind::Local)
        return dest.kind == PlaceKind::Local ? split_path(source.file).name : base_name(source);
    std::string name = base_name(source);
    return dest.kind == PlaceKind::Local ? name_bytes(name) : name;
}

// Places on connections, compared where the servers say they are: two connections to one server, a
// link on the server, or another spelling of one path lead to the same item.
static Result<void> refuse_same_item(const Place& source, const Place& dest, const Place& target,
                                     storage::Storage& from, storage::Storage& to) {
    auto self = from.identity(source);
    if (!self)
        return {};
    if (auto there = to.identity(target); there && *there == *self)
        return fail("Source and destination are the same");
    auto info = from.stat(source, storage::Follow::No);
    if (!info || info->type != storage::ItemType::Folder)
        return {};
    auto into = to.identity(dest);
    if (into && (*into == *self || into->starts_with(*self + "/")))
        return fail(into_itself(source));
    return {};
}

Result<Place> target_of(const Place& source, const Place& dest, JobStorages& storages) {
    if (source.kind == PlaceKind::Archive) {
        if (source.inner.empty())
            return fail("Select items inside the archive");
        return child_place(dest, source.inner.substr(source.inner.rfind('/') + 1));
    }
    if (source.kind == PlaceKind::Remote && base_name(source).empty())
        return fail("Cannot transfer a connection root");
    std::string name = name_in(dest, source);
    if ((source.kind != PlaceKind::Local && source.kind != PlaceKind::Remote) || name.empty())
        return fail("bad source path: " + shown(source));
    Place target = child_place(dest, name);
    auto* from = TRY(storages.of(source));
    auto* to = TRY(storages.of(dest));
    if (from == to)
        TRY(refuse_into_itself(source, dest, target, *from));
    if (source.kind == PlaceKind::Remote && dest.kind == PlaceKind::Remote)
        TRY(refuse_same_item(source, dest, target, *from, *to));
    return target;
}

} // namespace qv::xfer
