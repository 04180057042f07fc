// The command table: names to bodies, with generic argument binding and one answer per call.
#pragma once

#include "app/app.hpp"
#include "app/binding.hpp"
#include "base/json_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qv {

// What an asynchronous body may return instead of a plain result: a coroutine.
template <class T>
using Task = boost::asio::awaitable<Result<T>>;

// Tells which registrar added the command: a Sync body has finished when dispatch_invoke returns,
// an Async one is spawned on the runtime and may answer later.
enum class Mode { Sync, Async };

// What a synchronous body returns when it starts work that reports to the page: the dispatcher
// sends the answer first and runs `then` after it, so nothing the work reports can overtake it.
template <class T>
struct AnswerThen {
    // The answer may be a failure and `then` still runs if it is set, so a body that fails should
    // leave it empty.
    Result<T> answer;
    std::function<void()> then;
};

namespace detail {

// Values a body receives from the call or the shell rather than from the argument object.
template <class P>
struct Param {
    using Stored = std::remove_cvref_t<P>;
    // The default for a body parameter: its value comes from the argument object and uses up one
    // key. The specialisations below match the exact parameter type, so a const reference to a
    // shared_ptr state object would land here and be treated as an argument.
    static constexpr bool from_json = true;
};
// A reference cannot be kept in the std::optional slots of Bound, so inject stores a pointer and
// use turns it back into the reference the body declared.
template <>
struct Param<App&> {
    using Stored = App*;
    static constexpr bool from_json = false;
    static Result<Stored> inject(App& app, const Call&) { return &app; }
    static App& use(Stored s) { return *s; }
};
template <>
struct Param<const CallingWindow&> {
    using Stored = const CallingWindow*;
    static constexpr bool from_json = false;
    // The pointer is borrowed from the call, so the Call has to stay alive for as long as the body
    // uses the window.
    static Result<Stored> inject(App&, const Call& call) {
        if (!call.window)
            return fail("the calling webview is not a window's webview");
        return call.window.get();
    }
    static const CallingWindow& use(Stored s) { return *s; }
};
template <>
struct Param<Transfers&> {
    using Stored = Transfers*;
    static constexpr bool from_json = false;
    static Result<Stored> inject(App& app, const Call&) { return &app.transfers(); }
    static Transfers& use(Stored s) { return *s; }
};
template <>
struct Param<Finds&> {
    using Stored = Finds*;
    static constexpr bool from_json = false;
    static Result<Stored> inject(App& app, const Call&) { return &app.finds(); }
    static Finds& use(Stored s) { return *s; }
};
// The body receives its own shared_ptr copy and can pass it to work that outlives the call.
template <class S>
struct SharedParam {
    using Stored = std::shared_ptr<S>;
    static constexpr bool from_json = false;
    static Stored use(Stored s) { return s; }
};
template <>
struct Param<std::shared_ptr<Registry>> : SharedParam<Registry> {
    static Result<Stored> inject(App& app, const Call&) { return app.registry(); }
};
template <>
struct Param<std::shared_ptr<Store>> : SharedParam<Store> {
    static Result<Stored> inject(App& app, const Call&) { return app.store(); }
};
template <>
struct Param<std::shared_ptr<Bridge>> : SharedParam<Bridge> {
    static Result<Stored> inject(App& app, const Call&) { return app.bridge(); }
};

// Reads the parameter list off a lambda's call operator, const or mutable, or off a function
// pointer. A generic lambda or an overloaded call operator has no single signature and does not
// compile here.
template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Return = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Args = std::tuple<A...>;
};

// Unwraps what a body returns and tells whether it must be awaited. Having no general definition,
// it turns any other return type into a compile error.
template <class T>
struct ResultOf;
template <class T>
struct ResultOf<Result<T>> {
    using Value = T;
    static constexpr bool coroutine = false;
};
template <class T>
struct ResultOf<Task<T>> {
    using Value = T;
    static constexpr bool coroutine = true;
};
template <class T>
struct ResultOf<AnswerThen<T>> {
    using Value = T;
    static constexpr bool coroutine = false;
};

template <class Args>
constexpr std::size_t json_param_count() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((Param<std::tuple_element_t<I, Args>>::from_json ? 1 : 0) + ... + 0);
    }(std::make_index_sequence<std::tuple_size_v<Args>>{});
}

// Position in the key list of parameter N, found by counting the argument-object parameters before
// it. For (App&, std::string, Finds&, int) the string gets key 0 and the int key 1.
template <class Args, std::size_t N>
constexpr std::size_t json_index() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return ((Param<std::tuple_element_t<I, Args>>::from_json ? 1 : 0) + ... + 0);
    }(std::make_index_sequence<N>{});
}

// A failure carries only its message. Bytes go out raw and Written is already JSON text, so
// neither passes through the serialiser; a void success becomes "null" because there is no value
// to write.
template <class T>
Answer to_answer(Result<T> result) {
    if (!result)
        return Answer::failure(result.error().message());
    if constexpr (std::is_void_v<T>)
        return Answer::json("null");
    else if constexpr (std::is_same_v<T, Bytes>)
        return Answer::raw(std::move(*result));
    else if constexpr (std::is_same_v<T, json_text::Written>)
        return Answer::json(std::move(result->text));
    else
        return Answer::json(json_text::to_text(*result));
}

// Binds every argument in declared order; the first one that fails ends the call.
template <class Args>
struct Bound {
    template <class P>
    using StoredOf = typename Param<P>::Stored;
    // Declared for its type alone: it maps the parameter list to one optional slot each, so stored
    // types need no default constructor.
    template <class... P>
    static std::tuple<std::optional<StoredOf<P>>...> storage(std::tuple<P...>*);
    using Storage = decltype(storage(static_cast<Args*>(nullptr)));

    Storage values;

    // The fold over && stops at the first false, leaving later slots empty. Call invoke only when
    // this returns no error, since use reads each slot unchecked.
    std::optional<std::string> bind(App& app, const Call& call, const std::vector<std::string>& keys) {
        std::optional<std::string> error;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (void)((bind_one<I>(app, call, keys, error)) && ...);
        }(std::make_index_sequence<std::tuple_size_v<Args>>{});
        return error;
    }

    template <std::size_t I>
    bool bind_one(App& app, const Call& call, const std::vector<std::string>& keys,
                  std::optional<std::string>& error) {
        using P = std::tuple_element_t<I, Args>;
        using Stored = StoredOf<P>;
        // The key index stays in range because CommandTable::add has compared the number of keys
        // with the number of such parameters.
        Result<Stored> value = [&]() -> Result<Stored> {
            if constexpr (Param<P>::from_json)
                return binding::bind<Stored>(call.args, keys[json_index<Args, I>()], call.name);
            else
                return Param<P>::inject(app, call);
        }();
        if (!value) {
            error = value.error().message();
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }

    // Call it once per bind: values from the argument object are handed over as rvalues and may be
    // moved out of their slots.
    template <class F>
    decltype(auto) invoke(F& body) {
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
            return body(use<I>()...);
        }(std::make_index_sequence<std::tuple_size_v<Args>>{});
    }

    template <std::size_t I>
    decltype(auto) use() {
        using P = std::tuple_element_t<I, Args>;
        if constexpr (Param<P>::from_json)
            return static_cast<StoredOf<P>&&>(*std::get<I>(values));
        else
            return Param<P>::use(*std::get<I>(values));
    }
};

// The call, keys and body are taken by value so that they live in the coroutine frame. References
// into the bound values, and the captures of a coroutine lambda, thus stay valid while the body is
// suspended.
template <class F>
boost::asio::awaitable<void> run_async(App& app, Call call, std::vector<std::string> keys, F body) {
    using Sig = Signature<F>;
    Bound<typename Sig::Args> bound;
    if (auto error = bound.bind(app, call, keys)) {
        call.reply->send(Answer::failure(*error));
        co_return;
    }
    if constexpr (ResultOf<typename Sig::Return>::coroutine)
        call.reply->send(to_answer(co_await bound.invoke(body)));
    else
        call.reply->send(to_answer(bound.invoke(body)));
}

} // namespace detail

class CommandTable {
public:
    // A body that runs on the main thread inside the dispatcher.
    template <class F>
    void sync(std::string name, std::initializer_list<std::string> keys, F body) {
        // The key list is copied into a vector because the initializer_list's array does not
        // outlive the registration. The runner is mutable and keeps one body for all calls, so
        // state captured by a mutable lambda carries over from call to call.
        add<F>(name, Mode::Sync, keys,
               [body = std::move(body), keys = std::vector<std::string>(keys)](App& app, Call call) mutable {
                   run_sync(app, std::move(call), keys, body);
               });
    }

    // A body that runs as a task of the asynchronous runtime and answers from there.
    template <class F>
    void async(std::string name, std::initializer_list<std::string> keys, F body) {
        add<F>(name, Mode::Async, keys, [body = std::move(body), keys = std::vector<std::string>(keys)](App& app, Call call) {
            // Copied out before the call is moved into the coroutine, so the completion handler
            // can still answer if the body throws. Without an exception it sends nothing, as
            // run_async has already replied.
            auto reply = call.reply;
            boost::asio::co_spawn(app.runtime().async(), detail::run_async(app, std::move(call), keys, body),
                                  [reply](std::exception_ptr error) {
                                      if (error)
                                          reply->send(
                                              Answer::failure(exception_text(error, "internal error")));
                                  });
        });
    }

    // Finds the command by its exact name and runs it. False for an unknown name, which
    // the caller answers with "Command <name> not found".
    bool dispatch_invoke(App& app, Call call) const;

    bool contains(std::string_view name) const { return m_entries.contains(std::string(name)); }
    std::size_t size() const { return m_entries.size(); }
    std::optional<Mode> mode(std::string_view name) const;

private:
    struct Entry {
        Mode mode;
        std::function<void(App&, Call)> run;
    };

    template <class F>
    void add(const std::string& name, Mode mode, std::initializer_list<std::string> keys,
             std::function<void(App&, Call)> run) {
        using Args = typename detail::Signature<F>::Args;
        static_assert(detail::json_param_count<Args>() > 0 || true);
        // Checked while the table is being filled, so a wrong key list shows up at registration
        // and not when the page first calls the command. App, window and state parameters need no
        // key.
        if (keys.size() != detail::json_param_count<Args>())
            throw std::logic_error("command " + name + ": keys do not match the body's arguments");
        // emplace does not overwrite: the first registration stays and the second throws.
        if (!m_entries.emplace(name, Entry{mode, std::move(run)}).second)
            throw std::logic_error("command " + name + " registered twice");
    }

    template <class F>
    static void run_sync(App& app, Call call, const std::vector<std::string>& keys, F& body) {
        using Sig = detail::Signature<F>;
        static_assert(!detail::ResultOf<typename Sig::Return>::coroutine, "a sync body cannot be a coroutine");
        // Declared outside the try block because it runs after the bound arguments are destroyed.
        // A body's `then` must therefore own what it uses and not refer to its parameters.
        std::function<void()> then;
        try {
            detail::Bound<typename Sig::Args> bound;
            // A binding failure is the whole answer: the body does not run and no follow-up is
            // set.
            if (auto error = bound.bind(app, call, keys)) {
                call.reply->send(Answer::failure(*error));
                return;
            }
            auto result = bound.invoke(body);
            // Only an AnswerThen result has a `then` member; plain results take the other branch.
            if constexpr (requires { result.then; }) {
                call.reply->send(detail::to_answer(std::move(result.answer)));
                then = std::move(result.then);
            } else {
                call.reply->send(detail::to_answer(std::move(result)));
            }
        } catch (...) {
            call.reply->send(Answer::failure(exception_text(std::current_exception(), "internal error")));
        }
        // Runs after the answer has been sent, and outside the try block, so an exception from it
        // cannot cause a second reply to the same call.
        if (then)
            then();
    }

    std::unordered_map<std::string, Entry> m_entries;
};

// The reply for an unknown command name.
std::string command_not_found(std::string_view name);

} // namespace qv
