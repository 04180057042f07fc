// The rescue store and the photos bridge as the whole run shares them.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace qv {

class Store {
  public:
    void set_path(std::filesystem::path path) {
        std::lock_guard lock(m_path_mutex);
        m_path = std::move(path);
    }
    std::optional<std::filesystem::path> path() {
        std::lock_guard lock(m_path_mutex);
        return m_path;
    }
    std::uint64_t revision() const { return m_revision.load(); }

  private:
    std::mutex m_path_mutex;
    std::optional<std::filesystem::path> m_path;
    std::atomic<std::uint64_t> m_revision{0};
    std::atomic<bool> m_filing{false};
};

class Bridge {
  public:
    struct Info {
        bool running = false;
        std::uint16_t port = 0;
        std::string token;
    };
    Info info() {
        std::lock_guard lock(m_mutex);
        return {m_running.load(), m_port, m_token};
    }

  private:
    std::mutex m_mutex;
    std::string m_token;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_running{false};
};

} // namespace qv
