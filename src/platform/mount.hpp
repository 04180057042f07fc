// Network shares (SMB, NFS) connected through the desktop's virtual file system, so that a panel
// then reaches them as ordinary folders under its FUSE mount.
#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// A share split into its name and the folder inside it: "/media/photos/" gives "media" and
// "photos"; "\" counts as "/" and separators at both ends are dropped.
struct SharePath {
    std::string name;
    std::string sub;
};
SharePath split_share(std::string_view share);

// The location GVfs mounts, "<scheme>://<host>/<share>[/<sub>]", built from its parts (the host
// trimmed of white space, the port only when not 0); no user and never a password in it.
std::string mount_location(std::string_view scheme, std::string_view host, std::uint16_t port, std::string_view share);

// Whether one GVfs mount, named as its FUSE folder is ("smb-share:server=nas,share=media,user=x"),
// is the share `share` (its first folder only) of `host`. Host and share are compared whole and
// without regard to case, so "media" never matches a mount of "media2".
bool mount_matches(std::string_view mount_name, std::string_view host, std::string_view share);

// Among the folder names under the FUSE root, the first that matches: the FUSE root, that name and
// the share's sub-path joined.
std::optional<std::string> find_mount_in(const std::string& fuse_root, const std::vector<std::string>& mount_names,
                                         std::string_view host, std::string_view share);

// The folder at which the share is mounted now, or nothing.
std::optional<std::string> find_existing_mount(std::string_view host, std::string_view share);

// The folder under which GVfs shows its mounts ("$XDG_RUNTIME_DIR/gvfs").
std::string gvfs_fuse_root();

// Whether the path is the FUSE root of GVfs or the top folder of one of its mounts: such a folder
// stands for a whole share, which delete, rename and transfers leave alone.
bool is_network_mount_root(const std::string& path);

// Makes the share usable and answers the local folder through which it is reached. Blocks while
// the server answers (at most 60 s), so callers run it on the blocking pool. `kind` is "smb" or
// "nfs"; `port` 0 is the protocol's own; `user` may be "DOMAIN\user"; an empty user and password
// ask for anonymous access.
Result<std::string> mount_volume(std::string_view kind, std::string_view host, std::uint16_t port, std::string_view share,
                                 std::string_view user, std::string_view password);

} // namespace qv::platform
