// The cache of opened connections, by connection id.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

struct Backend; // an opened connection; defined with the storage back-ends

class Registry {
public:
    std::shared_ptr<Backend> find(const std::string& id) {
        std::lock_guard lock(m_mutex);
        auto it = m_backends.find(id);
        return it == m_backends.end() ? nullptr : it->second;
    }
    void insert(const std::string& id, std::shared_ptr<Backend> backend) {
        std::lock_guard lock(m_mutex);
        m_backends[id] = std::move(backend);
    }
    void drop(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_backends.erase(id);
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Backend>> m_backends;
};

} // namespace qv
