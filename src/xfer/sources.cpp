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
    for (auto& [kind, storage] : m_storages)
        if (kind == place.kind)
            return storage.get();
    auto made = TRY(storage::storage_for(place));
    m_storages.emplace_back(place.kind, std::move(made));
    return m_storages.back().second.get();
}

// Checked where source and destination share a storage, the one case in which a target can be the
// source itself or lie inside it.
static Result<void> refuse_into_itself(const Place& source, const Place& dest, const Place& target,
                                       storage::Storage& storage) {
    if (same_path_text(source.file, target.file))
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

Result<Place> target_of(const Place& source, const Place& dest, JobStorages& storages) {
    if (source.kind == PlaceKind::Archive) {
        if (source.inner.empty())
            return fail("Select items inside the archive");
        return child_place(dest, source.inner.substr(source.inner.rfind('/') + 1));
    }
    std::string name = split_path(source.file).name;
    if (source.kind != PlaceKind::Local || name.empty())
        return fail("bad source path: " + shown(source));
    Place target = child_place(dest, name);
    auto* from = TRY(storages.of(source));
    auto* to = TRY(storages.of(dest));
    if (from == to)
        TRY(refuse_into_itself(source, dest, target, *from));
    return target;
}

} // namespace qv::xfer
