// The viewer's audio and video over loopback HTTP: the engine's media player reads http, never a
// scheme of the program's own.
#pragma once

#include "base/error.hpp"
#include "platform/asset_files.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qv::assets {

// NOTE: the engine opens a handful of connections per host; more than this at once is not the page.
inline constexpr std::size_t kMaxMediaConnections = 16;

struct MediaExecutors {
    // Sockets and time-outs.
    boost::asio::any_io_executor network;
    // Opening and reading the files, so a slow disk never holds a network thread.
    boost::asio::any_io_executor disk;
};

// Serves the files of `allowed` that were given an address here, on 127.0.0.1 at a port the system
// chose, each under a random name that holds for this run; GET and HEAD only, byte ranges honoured.
class MediaServer {
  public:
    static Result<std::shared_ptr<MediaServer>> start(MediaExecutors executors, const Allowed& allowed);
    ~MediaServer();
    MediaServer(const MediaServer&) = delete;
    MediaServer& operator=(const MediaServer&) = delete;

    // "http://127.0.0.1:<port>": the one origin the page may play media from.
    const std::string& origin() const;
    // The address `path` plays from; the same for every call in this run. The file must also be in
    // the allowed set to be served.
    Result<std::string> address_of(const std::string& path);
    // Takes no new connection; open ones end at their next request.
    void stop();

    struct State;

  private:
    explicit MediaServer(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// The server the window's media play from, once start-up made it; null before, or when none could
// be started.
void install_media_server(std::shared_ptr<MediaServer> server);
std::shared_ptr<MediaServer> media_server();

} // namespace qv::assets
