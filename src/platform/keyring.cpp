// Secret Service items through libsecret, each call bounded in time.
#include "platform/keyring.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qv::keyring {

namespace {

// Reads, checks, writes and removes secrets through libsecret's blocking calls. Each public
// function makes a Deadline, opens the service and then works on the items that match the key's
// target; write uses the full attributes when it creates an item. The Deadline's thread cancels
// the shared GCancellable when time is up, the pending call then fails, and message_of words that
// as a timeout. GLib objects are held by small owning types, so early returns release them.
const SecretSchema kSchema = {
    "com.halvane.quorvel.Connection",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Cancels the calls made with `cancellable()` once the time limit has passed.
class Deadline {
public:
    // The limit covers all calls under one Deadline together: if opening the service takes 15 of
    // the 20 seconds, 5 are left for the rest. The predicate is constantly false, so the wait ends
    // by timeout or by a stop request, and stop_requested tells the two apart.
    Deadline() : m_cancellable(g_cancellable_new()) {
        m_watch = std::jthread([this](std::stop_token stop) {
            std::unique_lock lock(m_mutex);
            if (!m_stopped.wait_for(lock, stop, kTimeLimit, [] { return false; }))
                if (!stop.stop_requested())
                    g_cancellable_cancel(m_cancellable);
        });
    }
    // The thread must have ended before the cancellable is released, as it may be about to cancel
    // it. The stop request wakes it at once, so a quick call does not sit out the limit.
    ~Deadline() {
        m_watch.request_stop();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    // The thread holds `this`, so the object must stay where it is.
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }

private:
    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable_any m_stopped;
    std::jthread m_watch;
};

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Items of a search, unreferenced with the list.
struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
    // The item is borrowed from the list and must not be used after the ItemList is gone.
    SecretItem* first() const { return items ? SECRET_ITEM(items->data) : nullptr; }
};

// Cancelling comes only from the Deadline here, so it is reported as a timeout. A null error
// matches nothing and ends as "unknown error".
std::string message_of(const GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return "the secret service did not answer within " + std::to_string(kTimeLimit.count()) + " seconds";
    return error && error->message ? error->message : "unknown error";
}

// Takes ownership of the error and frees it once its message has been copied.
std::unexpected<Error> platform_failure(GError* raw) {
    ErrorPtr error(raw);
    return fail("Platform failure: " + message_of(error.get()));
}

Result<ServicePtr> open_service(const Deadline& deadline) {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &raw);
    if (!service) {
        ErrorPtr error(raw);
        return fail("Couldn't access platform storage: " + message_of(error.get()));
    }
    return ServicePtr(service);
}

// The table stores bare pointers into the key's strings and frees none of them, so the key must
// outlive it.
Attributes target_only(const Key& key) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("target"), const_cast<char*>(key.target.c_str()));
    return attributes;
}

Attributes all_attributes(const Key& key) {
    Attributes attributes = target_only(key);
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(key.service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(key.user.c_str()));
    return attributes;
}

// Success is judged by the error, not by the list: a null list without an error means nothing
// matched. The schema's flag leaves its name out of the match, so an item stored under another
// schema name is found too.
Result<void> search(SecretService* service, const Key& key, SecretSearchFlags flags, const Deadline& deadline,
                    ItemList& found) {
    GError* raw = nullptr;
    found.items = secret_service_search_sync(service, &kSchema, target_only(key).get(), flags,
                                             deadline.cancellable(), &raw);
    if (raw)
        return platform_failure(raw);
    return {};
}

} // namespace

Result<std::optional<std::string>> read(const Key& key) {
    Deadline deadline;
    auto service = TRY(open_service(deadline));
    ItemList found;
    TRY(search(service.get(), key,
               static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), deadline,
               found));
    if (!found.first())
        return std::nullopt;
    // An item can be found and still have no secret loaded, for instance when it stayed locked;
    // that reads as none.
    ValuePtr value(secret_item_get_secret(found.first()));
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Built with the length, so a secret containing zero bytes comes back whole.
    return std::string(bytes, length);
}

Result<bool> exists(const Key& key) {
    Deadline deadline;
    auto service = TRY(open_service(deadline));
    ItemList found;
    TRY(search(service.get(), key, SECRET_SEARCH_NONE, deadline, found));
    return found.first() != nullptr;
}

// Searches first, because storing directly would compare all three attributes and could add a
// second item beside one with the same target but another user.
Result<void> write(const Key& key, std::string_view label, std::string_view secret) {
    Deadline deadline;
    auto service = TRY(open_service(deadline));
    ItemList found;
    TRY(search(service.get(), key, SECRET_SEARCH_UNLOCK, deadline, found));
    // NOTE: libsecret copies the bytes into memory it wipes when the value is released.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    GError* raw = nullptr;
    if (SecretItem* item = found.first()) {
        if (!secret_item_set_secret_sync(item, value.get(), deadline.cancellable(), &raw))
            return platform_failure(raw);
        return {};
    }
    // A string_view need not end in a zero byte, which the C call needs.
    std::string label_text(label);
    if (!secret_service_store_sync(service.get(), &kSchema, all_attributes(key).get(), SECRET_COLLECTION_DEFAULT,
                                   label_text.c_str(), value.get(), deadline.cancellable(), &raw))
        return platform_failure(raw);
    return {};
}

Result<void> remove(const Key& key) {
    Deadline deadline;
    auto service = TRY(open_service(deadline));
    GError* raw = nullptr;
    // The result is not used: it is also false when nothing matched, which is no failure. Only a
    // set error counts.
    secret_service_clear_sync(service.get(), &kSchema, target_only(key).get(), deadline.cancellable(), &raw);
    if (raw)
        return platform_failure(raw);
    return {};
}

} // namespace qv::keyring
