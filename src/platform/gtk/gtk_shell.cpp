// GTK 4 window with one WebKit view; the page talks to the program through one message handler.
#include "platform/gtk/gtk_shell.hpp"

#include "platform/gtk/desktop_gtk.hpp"
#include "platform/gtk/page_scripts.hpp"
#include "platform/gtk/range_stream.hpp"
#include "platform/gtk/window_position.hpp"

#include "platform/asset_files.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "platform/posix.hpp"
#include "platform/waiting_answers.hpp"
#include "base/text.hpp"
#include "platform/window_state.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <gio/gunixinputstream.h>
#include <sys/utsname.h>

#include <algorithm>
#include <deque>
#include <span>

namespace qv::gtk {

static constexpr const char* kScheme = "quorvel";
static constexpr const char* kOrigin = "quorvel://app";
// JSON answers from this size on travel to the page as text (see GtkReply::deliver).
static constexpr std::size_t kJsonAsTextFrom = 64 * 1024;
// Carried texts from this size on are fetched by the page rather than passed in the reply (see
// GtkReply::return_carried_text).
static constexpr std::size_t kFetchedFrom = 4 * 1024 * 1024;
// Where the page's relay fetches a large answer, by the name the reply gave.
static constexpr const char* kAnswerPath = "/.answer/";
// Answers from this size on leave enough freed memory behind to be worth handing back.
static constexpr std::size_t kTrimAfter = 1024 * 1024;

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    std::shared_ptr<desktop::WindowServices> services;
    std::string identifier;
    ShellSpec spec;
    Dispatch dispatch;
    Setup setup;
    GtkApplication* application = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitNetworkSession* session = nullptr;
    std::shared_ptr<const CallingWindow> calling_window;
    // Counts page loads, so an answer meant for a page that has since reloaded is dropped.
    std::uint64_t generation = 0;
    bool started = false;
    // Calls that came before the window and the setup step existed, held in the order they came.
    bool set_up = false;
    std::deque<Call> early_calls;
    guint save_timer = 0;
    // The last place seen while the window was neither maximized nor on a display that hides it,
    // so that maximizing, or a run on Wayland, keeps the place the window goes back to.
    std::optional<WindowPosition> position;
    // Large answers waiting for the page to fetch them (main thread only).
    WaitingAnswers waiting_answers;
};

namespace {

bool is_app_uri(std::string_view uri) {
    return uri.starts_with(std::string(kOrigin) + "/") || uri == kOrigin;
}

// Texts handed to the engine end at their first NUL, so a NUL shows as U+FFFD like any byte that is
// not UTF-8, and nothing after it is lost.
std::string valid_text(std::string text) {
    if (is_plain_ascii(text))
        return text;
    for (auto at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
        text.replace(at, 1, "\uFFFD");
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
        return text;
    return lossy_utf8(text);
}

// NOTE: the engine keeps a text of ASCII alone at one byte a character, and one character past it
// makes the whole text two bytes a character: making the page's string of a 9 MB listing then took 52
// ms instead of 5, and every copy on the way to the page doubled. A JSON answer says the same in ASCII.
std::string page_json(std::string json) {
    if (is_plain_ascii(json))
        return json;
    return json_as_ascii(json);
}

std::string base64_of(const Bytes& bytes) {
    g_autofree char* text = g_base64_encode(bytes.data(), bytes.size());
    return text;
}

void invoke_on_main(std::function<void()> work) {
    auto* boxed = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The page's side of one call: answered once, on the main thread, if the page is still the same.
class GtkReply final : public Reply {
public:
    GtkReply(GtkShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context)
        : m_impl(impl), m_reply(webkit_script_message_reply_ref(reply)),
          m_context(JSC_CONTEXT(g_object_ref(context))), m_generation(impl->generation) {}

    ~GtkReply() override {
        if (!m_reply)
            return;
        auto* reply = m_reply;
        auto* context = m_context;
        invoke_on_main([reply, context] {
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    void send(Answer answer) override {
        auto* reply = std::exchange(m_reply, nullptr);
        auto* context = std::exchange(m_context, nullptr);
        if (!reply)
            return;
        auto* impl = m_impl;
        auto generation = m_generation;
        // NOTE: the text is checked here, on the caller's thread: for a large listing that is a pass
        // over tens of megabytes the main thread no longer makes.
        if (answer.kind == Answer::Kind::Json)
            answer.text = page_json(std::move(answer.text));
        if (answer.kind == Answer::Kind::Failure)
            answer.text = valid_text(std::move(answer.text));
        // The base64 text of a byte answer is made here too; `deliver` finds it in the text.
        if (answer.kind == Answer::Kind::Bytes)
            answer.text = base64_of(std::exchange(answer.bytes, {}));
        invoke_on_main([impl, reply, context, generation, answer = std::move(answer)]() mutable {
            const bool large = answer.text.size() >= kTrimAfter || answer.bytes.size() >= kTrimAfter;
            if (generation == impl->generation)
                deliver(impl, reply, context, std::move(answer));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            // The answer and the records it came from are gone now; their pages go back to the system.
            if (large)
                posix::trim_heap();
        });
    }

private:
    // A text carried whole, {mark: text} in the reply, or, from kFetchedFrom on, {mark + "At": name}:
    // the page's relay then fetches the text by that name from the program's own scheme.
    // NOTE: a text made into a value of the calls' shared context stays there until that context next
    // collects, which may be never while the page is quiet: twice the text's size held on, 200 MB after
    // a folder of a million entries, 40 MB after two panels of 100,000. A context made for one large
    // answer and dropped after its reply broke the engine's heap (pages saw texts of NULs or garbage,
    // and the engine aborted on a free). A fetched text is freed as soon as the engine has read it, and
    // reaches the page as soon as in a reply (10 MB) or sooner (100 MB). Small texts stay in the reply,
    // which spares them the fetch's round trip.
    static void return_carried_text(GtkShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context,
                                    std::string_view mark, std::string text) {
        g_autoptr(JSCValue) value = jsc_value_new_object(context, nullptr, nullptr);
        if (text.size() < kFetchedFrom) {
            g_autoptr(GBytes) bytes = g_bytes_new_static(text.data(), text.size());
            g_autoptr(JSCValue) string = jsc_value_new_string_from_bytes(context, bytes);
            jsc_value_object_set_property(value, std::string(mark).c_str(), string);
            webkit_script_message_reply_return_value(reply, value);
            return;
        }
        auto name = impl->waiting_answers.put(std::move(text));
        if (!name) {
            webkit_script_message_reply_return_error_message(
                reply, valid_text("The answer cannot be passed to the page: " + name.error().message()).c_str());
            return;
        }
        g_autoptr(JSCValue) string = jsc_value_new_string(context, name->c_str());
        jsc_value_object_set_property(value, (std::string(mark) + "At").c_str(), string);
        webkit_script_message_reply_return_value(reply, value);
    }

    static void deliver(GtkShell::Impl* impl, WebKitScriptMessageReply* reply, JSCContext* context, Answer answer) {
        switch (answer.kind) {
        case Answer::Kind::Failure:
            webkit_script_message_reply_return_error_message(reply, answer.text.c_str());
            return;
        case Answer::Kind::Json: {
            // NOTE: copying a large graph of objects to the page costs seconds (ten for a listing of
            // 100,000 entries); the same answer as one text that the page's transport parses costs
            // milliseconds. Small answers stay plain values.
            if (answer.text.size() < kJsonAsTextFrom) {
                g_autoptr(JSCValue) value = jsc_value_new_from_json(context, answer.text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                return;
            }
            return_carried_text(impl, reply, context, "$qvJson", std::move(answer.text));
            return;
        }
        case Answer::Kind::Bytes:
            // Reply values reach the page as JSON-like copies, so bytes travel as base64 in a marked
            // object that the page's transport turns back into a Uint8Array.
            return_carried_text(impl, reply, context, "$qvBytes", std::move(answer.text));
            return;
        }
    }

    GtkShell::Impl* m_impl;
    WebKitScriptMessageReply* m_reply;
    JSCContext* m_context;
    std::uint64_t m_generation;
};

// The call's JSON text, every byte of it (a NUL included).
std::string call_text(JSCValue* message) {
    if (!jsc_value_is_string(message))
        return {};
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data ? data : "", size);
}

void run_call(GtkShell::Impl* impl, Call call) {
    call.window = impl->calling_window;
    auto answer = call.reply;
    std::string name = call.name;
    if (!impl->dispatch(std::move(call)))
        answer->send(Answer::failure("Command " + name + " not found"));
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    // Only the program's own page may call commands.
    const char* page = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (!page || !is_app_uri(page)) {
        webkit_script_message_reply_return_error_message(reply, "Calls are accepted only from the program's page");
        return TRUE;
    }
    auto text = read_call(call_text(message));
    if (!text) {
        webkit_script_message_reply_return_error_message(reply, valid_text(text.error().message()).c_str());
        return TRUE;
    }
    Call call;
    call.name = std::move(text->name);
    call.args = std::move(text->args);
    call.reply = std::make_shared<GtkReply>(impl, reply, jsc_value_get_context(message));
    if (!impl->set_up) {
        impl->early_calls.push_back(std::move(call));
        return TRUE;
    }
    run_call(impl, std::move(call));
    return TRUE;
}

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A whole body that the engine may neither sniff nor keep; a page also gets its security policy.
void finish_with_body(WebKitURISchemeRequest* request, GBytes* body, const char* mime, const char* policy = nullptr) {
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, mime);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // NOTE: headers set here replace the content type given above; without it, nosniff makes the
    // engine refuse the page's style sheets.
    soup_message_headers_append(headers, "Content-Type", mime);
    if (policy)
        soup_message_headers_append(headers, "Content-Security-Policy", policy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

// A large answer the relay fetches by the name its reply gave; served once.
void serve_waiting_answer(GtkShell::Impl* impl, WebKitURISchemeRequest* request, std::string_view name) {
    auto answer = impl->waiting_answers.take(name);
    if (!answer) {
        finish_not_found(request);
        return;
    }
    auto* text = new std::string(std::move(*answer));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(text->data(), text->size(), [](gpointer p) {
        auto* freed = static_cast<std::string*>(p);
        const bool large = freed->size() >= kTrimAfter;
        delete freed;
        // The answer and the records it came from are gone now; their pages go back to the system.
        if (large)
            posix::trim_heap();
    }, text);
    finish_with_body(request, body, "text/plain; charset=utf-8");
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* given = webkit_uri_scheme_request_get_path(request);
    std::string_view path = given ? given : "";
    if (path.starts_with(kAnswerPath)) {
        serve_waiting_answer(impl, request, path.substr(std::string_view(kAnswerPath).size()));
        return;
    }
    std::optional<PageFile> file = impl->spec.serve(path);
    if (!file) {
        finish_not_found(request);
        return;
    }
    auto* bytes = new Bytes(std::move(file->data));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                       [](gpointer p) { delete static_cast<Bytes*>(p); }, bytes);
    finish_with_body(request, body, file->mime.c_str(), impl->spec.content_security_policy.c_str());
}

// The viewer's local files: only those the page registered, ranges honoured, streamed from the file.
struct AssetJob {
    std::string uri_path;
    std::optional<std::string> range;
    assets::Response answer;
};

void finish_asset_request(WebKitURISchemeRequest* request, assets::Response answer) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (answer.file) {
        length = static_cast<gint64>(answer.body_range.length);
        stream = range_stream_new(std::move(answer.file), answer.body_range.first, answer.body_range.length);
    } else {
        stream = g_memory_input_stream_new_from_data(g_strdup(answer.text.c_str()), -1, g_free);
        length = static_cast<gint64>(answer.text.size());
    }
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// NOTE: opening the file may wait on a slow disk, so the answer is made on a worker thread and sent
// from the main thread; the body is read as the engine asks (see range_stream.hpp).
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri_path = webkit_uri_scheme_request_get_path(request);
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
    auto* job = new AssetJob{uri_path ? uri_path : "", range ? std::optional<std::string>(range) : std::nullopt, {}};
    GTask* task = g_task_new(
        nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            auto* job = static_cast<AssetJob*>(g_task_get_task_data(G_TASK(result)));
            finish_asset_request(WEBKIT_URI_SCHEME_REQUEST(data), std::move(job->answer));
            g_object_unref(data);
        },
        g_object_ref(request));
    g_task_set_task_data(task, job, +[](gpointer data) { delete static_cast<AssetJob*>(data); });
    g_task_run_in_thread(task, +[](GTask* task, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<AssetJob*>(data);
        job->answer = assets::respond(assets::allowed_files(), assets::path_of(job->uri_path), job->range);
        g_task_return_boolean(task, TRUE);
    });
    g_object_unref(task);
}

// A primary-button link click that asks for a new window (target "_blank", Ctrl or Shift) on a web,
// mail or telephone address goes to the default application; nothing else leaves the program.
void open_link_outside(WebKitNavigationAction* action, bool new_window) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return;
    if (webkit_navigation_action_get_mouse_button(action) != 1)
        return;
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    if (modifiers & (GDK_ALT_MASK | GDK_META_MASK | GDK_SUPER_MASK))
        return;
    if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)))
        return;
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    for (const char* scheme : {"http:", "https:", "mailto:", "tel:"}) {
        if (g_ascii_strncasecmp(uri.c_str(), scheme, strlen(scheme)) == 0) {
            (void)opener::open_url(uri);
            return;
        }
    }
}

// The viewer's frames load registered files of the file scheme; nothing else of it.
bool is_previewed_file(std::string_view uri) {
    std::string prefix = std::string(assets::kScheme) + "://localhost";
    if (!uri.starts_with(prefix))
        return false;
    std::string_view rest = uri.substr(prefix.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    return assets::allowed_files().contains(assets::path_of(rest));
}

// Frames load registered files; the top frame never leaves the program's page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // NOTE: a navigation's policy does not say which frame it is for; a response does. Ignoring the
        // response ends that load before anything replaces the page.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || is_app_uri(uri ? uri : ""))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    std::string_view target = uri ? uri : "";
    // NOTE: no "about:" address is let through: one in the top frame would replace the page without a
    // response to refuse, and the viewer's frames never need one.
    if (!new_window && (is_app_uri(target) || is_previewed_file(target))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    open_link_outside(action, new_window);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto* impl = static_cast<GtkShell::Impl*>(data);
    ++impl->generation;
    // Answers the page that went will never fetch.
    impl->waiting_answers.clear();
}

// Facts about the system that the page reads at load, as plain values (no call needed).
std::string os_facts_script() {
    utsname names{};
    uname(&names);
    boost::json::object facts{{"platform", "linux"}, {"family", "unix"},        {"os_type", "linux"},
                              {"arch", names.machine}, {"version", names.release}, {"exe_extension", ""}};
    const char* const* languages = g_get_language_names();
    facts["locale"] = languages && languages[0] ? languages[0] : "C";
    return "Object.defineProperty(window, '__qvOs', {value: Object.freeze(" +
           boost::json::serialize(facts) + ")});";
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkShell::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

WindowState current_window_state(GtkShell::Impl* impl) {
    WindowState state;
    gtk_window_get_default_size(impl->window, &state.width, &state.height);
    state.maximized = gtk_window_is_maximized(impl->window);
    if (!state.maximized && !gtk_window_is_fullscreen(impl->window))
        if (auto position = window_position::read(impl->window))
            impl->position = position;
    state.position = impl->position;
    return state;
}

void save_window_state_now(GtkShell::Impl* impl) {
    if (impl->save_timer) {
        g_source_remove(impl->save_timer);
        impl->save_timer = 0;
    }
    auto dir = impl->self->config_dir();
    if (!dir)
        return;
    if (auto saved = save_window_state(*dir, current_window_state(impl)); !saved)
        g_warning("window state not saved: %s", saved.error().message().c_str());
}

void schedule_window_state_save(GtkShell::Impl* impl) {
    if (impl->save_timer)
        g_source_remove(impl->save_timer);
    impl->save_timer = g_timeout_add(
        500,
        +[](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkShell::Impl*>(data);
            impl->save_timer = 0;
            save_window_state_now(impl);
            return G_SOURCE_REMOVE;
        },
        impl);
}

// The engine's processes are the slowest part of start-up, so the page starts loading as soon as GTK
// is up, and they start while the window is made.
void create_view_and_load(GtkShell::Impl* impl) {
    impl->context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(impl->context, kScheme, on_app_request, impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(impl->context, assets::kScheme, on_asset_request, impl, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, assets::kScheme);
    if (impl->spec.automation) {
        webkit_web_context_set_automation_allowed(impl->context, TRUE);
        g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started), impl);
    }

    // A persistent session, so the page's local storage survives restarts.
    auto config = impl->self->config_dir();
    std::string data_dir = config ? (*config / "webview").string() : std::string();
    std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + impl->identifier;
    impl->session = config ? webkit_network_session_new(data_dir.c_str(), cache_dir.c_str())
                           : webkit_network_session_new_ephemeral();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // NOTE: the handler lives in a script world of its own, which frames never get; the page reaches it
    // through the relay in the top frame (see page_scripts.hpp).
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke", kCommandWorld);
    g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke), impl);
    std::string facts = os_facts_script() + kPageBridgeScript;
    for (auto* script : {webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
                         webkit_user_script_new_for_world(kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kCommandWorld,
                                                          nullptr, nullptr),
                         webkit_user_script_new(kPdfViewerScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kPdfViewerFrames,
                                                nullptr)}) {
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_caret_browsing(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, impl->spec.automation);
    if (impl->spec.drawing == Drawing::Software)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    impl->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "network-session",
                                              impl->session, "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", impl->spec.automation, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(impl->view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
    g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl);
    g_signal_connect(impl->view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, gpointer) -> gboolean {
                         return TRUE; // the page shows its own menus
                     }), nullptr);
    g_signal_connect(impl->view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr; // no second window
                     }), nullptr);
    // NOTE: said in the program's output, the one trace a page that vanished leaves for whoever looks.
    g_signal_connect(impl->view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                         const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                               ? "it passed its memory limit"
                                               : "it was told to end";
                         g_warning("the page's process ended: %s", why);
                     }),
                     nullptr);

    std::string page = std::string(kOrigin) + "/" + impl->spec.window.page;
    webkit_web_view_load_uri(impl->view, page.c_str());
}

void create_window(GtkShell::Impl* impl) {
    const WindowSpec& spec = impl->spec.window;
    auto config = impl->self->config_dir();
    impl->window = GTK_WINDOW(gtk_application_window_new(impl->application));
    gtk_window_set_title(impl->window, spec.title.c_str());
    // Installed into the icon theme under the application's identifier (with its desktop entry).
    gtk_window_set_icon_name(impl->window, impl->identifier.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(impl->window), spec.min_width, spec.min_height);
    WindowState state = config ? load_window_state(*config) : WindowState{};
    int width = state.width >= spec.min_width ? state.width : spec.width;
    int height = state.height >= spec.min_height ? state.height : spec.height;
    gtk_window_set_default_size(impl->window, width, height);
    if (state.maximized)
        gtk_window_maximize(impl->window);
    gtk_window_set_child(impl->window, GTK_WIDGET(impl->view));
    impl->position = state.position;
    // The window has a place on the screen only once it has a surface, and it is put there before it
    // shows. GTK itself never tells of a move, so the display's own notices are watched for one.
    g_signal_connect(impl->window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* impl = static_cast<GtkShell::Impl*>(data);
                         int width = 0;
                         int height = 0;
                         gtk_window_get_default_size(impl->window, &width, &height);
                         if (impl->position)
                             window_position::place(GTK_WINDOW(widget), *impl->position, width, height);
                         window_position::watch(GTK_WINDOW(widget), [impl] { schedule_window_state_save(impl); });
                     }), impl);
    // The state is written shortly after each change, so it survives however the process ends.
    for (const char* property : {"notify::default-width", "notify::default-height", "notify::maximized"})
        g_signal_connect(impl->window, property, G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                             schedule_window_state_save(static_cast<GtkShell::Impl*>(data));
                         }), impl);
    g_signal_connect(impl->window, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer data) -> gboolean {
                         save_window_state_now(static_cast<GtkShell::Impl*>(data));
                         return FALSE;
                     }), impl);
    impl->calling_window = std::make_shared<CallingWindow>(CallingWindow{spec.label, impl->window});
    gtk_window_present(impl->window);
}

void finish_start(GtkShell::Impl* impl) {
    create_window(impl);
    impl->setup();
    // NOTE: the held calls go first and new ones wait behind them until none is left, so no call
    // overtakes another, even one made while a held call runs.
    while (!impl->early_calls.empty()) {
        Call call = std::move(impl->early_calls.front());
        impl->early_calls.pop_front();
        run_call(impl, std::move(call));
    }
    impl->set_up = true;
}

void on_activate(GtkApplication* application, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    if (impl->started) {
        if (impl->window)
            gtk_window_present(impl->window);
        return;
    }
    impl->started = true;
    if (impl->spec.setup_delay_ms == 0) {
        finish_start(impl);
        return;
    }
    // Held, or the application would end for want of a window.
    g_application_hold(G_APPLICATION(application));
    g_timeout_add(
        impl->spec.setup_delay_ms,
        +[](gpointer data) -> gboolean {
            auto* impl = static_cast<GtkShell::Impl*>(data);
            finish_start(impl);
            g_application_release(G_APPLICATION(impl->application));
            return G_SOURCE_REMOVE;
        },
        impl);
}

bool has_render_node() {
    auto names = posix::list_folder("/dev/dri");
    return names &&
           std::ranges::any_of(*names, [](const std::string& name) { return name.starts_with("renderD"); });
}

} // namespace

// NOTE: without a GPU, GL is emulated in software. Showing the window through it took about 100 ms
// longer, and the page's first rows reached the screen about 130 ms later than drawn without it.
Drawing choose_drawing() {
    if (has_render_node())
        return Drawing::Gpu;
    g_setenv("GSK_RENDERER", "cairo", FALSE); // a renderer the user chose stays
    return Drawing::Software;
}

GtkShell::GtkShell(std::string identifier) : m_impl(std::make_unique<Impl>()) {
    m_impl->self = this;
    m_impl->identifier = std::move(identifier);
    m_impl->services = make_window_services();
}

std::shared_ptr<desktop::WindowServices> GtkShell::window_services() { return m_impl->services; }

GtkShell::~GtkShell() {
    if (m_impl->application)
        g_object_unref(m_impl->application);
}

Result<int> GtkShell::run(ShellSpec spec, Dispatch dispatch, Setup setup) {
    m_impl->spec = std::move(spec);
    m_impl->dispatch = std::move(dispatch);
    m_impl->setup = std::move(setup);
    if (!gtk_init_check())
        return fail("cannot open the display");
    create_view_and_load(m_impl.get());
    m_impl->application = gtk_application_new(m_impl->identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(m_impl->application, "activate", G_CALLBACK(on_activate), m_impl.get());
    return g_application_run(G_APPLICATION(m_impl->application), 0, nullptr);
}

void GtkShell::for_each_web_view(const std::function<void(WebKitWebView*)>& visit) {
    if (m_impl->view)
        visit(m_impl->view);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    if (!is_valid_event_name(event))
        return;
    invoke_on_main([impl = m_impl.get(), name = std::string(event), payload = valid_text(std::move(payload_json))] {
        impl->self->for_each_web_view([&](WebKitWebView* view) {
            GVariantBuilder args;
            g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
            g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
            webkit_web_view_call_async_javascript_function(
                view, "if (typeof window.__qvEvent === 'function') window.__qvEvent(name, payload);", -1,
                g_variant_builder_end(&args), nullptr, nullptr, nullptr, nullptr, nullptr);
        });
    });
}

void GtkShell::run_on_main(std::function<void()> work) { invoke_on_main(std::move(work)); }

Result<std::filesystem::path> GtkShell::config_dir() { return folders::ensure_config_dir(m_impl->identifier); }

Result<std::filesystem::path> GtkShell::data_dir() { return folders::ensure_config_dir(m_impl->identifier); }

} // namespace qv::gtk
