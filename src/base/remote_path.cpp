// Splitting, building and joining remote and located path texts; pure, no input or output.
#include "base/remote_path.hpp"

#include "base/paths.hpp"
#include "base/text.hpp"

namespace qv {

namespace {

constexpr std::string_view kScheme = "qv://";

// Visits empty pieces too: "a//b/" gives "a", "", "b" and "", and an empty path gives one empty
// piece.
template <class Visit>
void for_each_piece(std::string_view path, Visit visit) {
    for (;;) {
        auto slash = path.find('/');
        visit(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return;
        path.remove_prefix(slash + 1);
    }
}

bool has_parent_piece(std::string_view path) {
    bool found = false;
    // Compares whole pieces, so names such as "a..b" or "..." pass.
    for_each_piece(path, [&](std::string_view piece) { found = found || piece == ".."; });
    return found;
}

} // namespace

bool is_remote_path(std::string_view text) { return text.starts_with(kScheme); }

std::optional<Result<RemotePath>> parse_remote_path(std::string_view text) {
    if (!is_remote_path(text))
        return std::nullopt;
    auto rest = text.substr(kScheme.size());
    auto slash = rest.find('/');
    RemotePath path;
    path.id = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos)
        path.inner = std::string(rest.substr(slash + 1));
    if (has_parent_piece(path.inner))
        return Result<RemotePath>(fail("Malformed remote path"));
    return Result<RemotePath>(std::move(path));
}

std::string remote_path(std::string_view id, std::string_view inner) {
    std::string out(kScheme);
    out += id;
    out += '/';
    out += without_leading_slashes(inner);
    return out;
}

bool names_connection_top(std::string_view inner) {
    bool top = true;
    for_each_piece(inner, [&](std::string_view piece) { top = top && (piece.empty() || piece == "."); });
    return top;
}

std::optional<std::string> remote_parent(std::string_view text) {
    auto parsed = parse_remote_path(text);
    // The first test catches a text that is not remote, the second one that the parser refused.
    if (!parsed || !*parsed)
        return std::nullopt;
    const auto& [id, inner] = **parsed;
    if (names_connection_top(inner))
        return std::nullopt;
    auto trimmed = without_trailing_slashes(inner);
    auto slash = trimmed.rfind('/');
    if (slash == std::string_view::npos)
        return remote_path(id, "");
    return remote_path(id, std::string(trimmed.substr(0, slash)) + "/");
}

std::string remote_full_path(std::string_view root, std::string_view inner) {
    auto r = without_trailing_slashes(root);
    auto i = without_leading_slashes(inner);
    // NOTE: a root of "/" is the server's top, not the login folder the empty root stands for.
    if (r.empty() && !root.empty())
        return "/" + std::string(i);
    // The slashes at the joint were trimmed from both sides, so "srv/" and "/a" give "srv/a".
    if (!r.empty() && !i.empty())
        return std::string(r) + "/" + std::string(i);
    if (!r.empty())
        return std::string(r);
    if (!i.empty())
        return std::string(i);
    return ".";
}

std::string server_path_text(std::string_view root, std::string_view inner) {
    const std::string full = remote_full_path(root, inner);
    // joined_pieces drops a leading "/" as well, so whether the path is absolute is read from
    // `full` and put back: "/srv//./a" becomes "/srv/a", while an empty root with "a" becomes
    // "./a".
    const std::string out = joined_pieces(full);
    if (full.starts_with('/'))
        return "/" + out;
    return out.empty() ? "." : "./" + out;
}

std::string remote_join(std::string_view path, std::string_view name) {
    auto base = without_trailing_slashes(path);
    if (base.empty())
        return std::string(name);
    return std::string(base) + "/" + std::string(name);
}

std::string remote_file_name(std::string_view path) {
    auto trimmed = without_trailing_slashes(path);
    auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string local_join(std::string_view path, std::string_view name) { return join_path(path, name); }

std::string local_file_name(std::string_view path) {
    // NOTE: "." pieces are no names of their own: "a/." and "a/.//" both end in "a".
    for (;;) {
        path = without_trailing_slashes(path);
        if (path == ".")
            return ".";
        if (!path.ends_with("/."))
            break;
        // Takes only the "." and leaves the "/" for the next round's trimming: "a/." becomes "a/",
        // then "a".
        path.remove_suffix(1);
    }
    auto slash = path.rfind('/');
    auto last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..")
        return "";
    return lossy_utf8(last);
}

} // namespace qv
