// A WebDAV connection's storage from its saved facts.
#include "storage/webdav/webdav.hpp"

namespace qv::storage {

// Turns a connection's saved endpoint, user, root and secret into adapter settings, from which the
// storage is then built.
WebdavSettings webdav_settings(const Reach& reach, const std::string& secret) {
    WebdavSettings settings;
    settings.endpoint = reach.endpoint;
    // Without a user the secret is dropped too, and requests carry no credentials; a user with an
    // empty secret is sent with an empty password.
    if (!reach.user.empty()) {
        settings.username = reach.user;
        if (!secret.empty())
            settings.password = secret;
    }
    settings.root = reach.root;
    return settings;
}

Result<std::shared_ptr<Storage>> open_webdav_storage(const Reach& reach, const Secret& secret) {
    return webdav_storage(webdav_settings(reach, secret.text));
}

} // namespace qv::storage
