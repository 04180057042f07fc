// A stand-in program for the restart test: prints its version; given a feed, its key and a CA file,
// installs the update over its own file and restarts into it.
#include "platform/opener.hpp"
#include "update/update.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    std::printf("%s\n", QV_PROBE_VERSION);
    std::fflush(stdout);
    if (argc < 4)
        return 0;
    qv::update::Settings settings;
    settings.feed = argv[1];
    settings.pubkey = argv[2];
    settings.ca_file = argv[3];
    settings.current_version = QV_PROBE_VERSION;
    qv::update::Updater updater(settings);
    auto found = updater.check();
    if (!found || !found->has_value()) {
        std::fprintf(stderr, "check: %s\n", found ? "no update" : found.error().message().c_str());
        return 2;
    }
    auto installed = updater.download_and_install((*found)->rid, {});
    if (!installed) {
        std::fprintf(stderr, "install: %s\n", installed.error().message().c_str());
        return 3;
    }
    auto restarted = qv::opener::restart_process();
    std::fprintf(stderr, "restart: %s\n", restarted.error().message().c_str());
    return 4;
}
