// Reading our own files and peers' bodies into records with exact refusals, and writing them back
// byte for byte.
#pragma once

#include <boost/describe/members.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv::json {

// Why a text was refused: not JSON at all, or JSON that does not fit the record.
enum class FaultKind { Syntax, Content };

struct ReadError {
    FaultKind kind = FaultKind::Syntax;
    // Where in the value the fault stands ("items[3].size_bytes"); empty for the value as a whole.
    std::string path;
    std::string message;
    std::size_t line = 0; // 0: a value already parsed, which has no lines
    std::size_t column = 0;

    // "<message> at line <line> column <column>", or the message alone without a line.
    std::string located() const;
    // The same with "<path>: " in front when the fault lies inside the value.
    std::string text() const;
};

template <class T> using ReadResult = std::expected<T, ReadError>;

// How refusals name the kinds of value. Files and peers' bodies use the words of their own format
// ("array", "a list", "struct Item"); the page's command arguments keep the words it has always
// been shown ("sequence", "a sequence", "a map").
enum class Wording { Records, Arguments };

// What a record is called in refusals and which of its fields must be present, in the order they
// are looked for. Specialised beside each record that files, peers or its array form use; a record
// without one is read from an object alone, and needs each member that is not optional.
template <class T> struct RecordInfo;

// The JSON words of an enumeration, indexed by its value. Specialised beside each enumeration.
template <class E> struct EnumWords;

namespace detail {

// One JSON scalar as the text gave it.
struct Scalar {
    enum class Kind { Null, Bool, String, Unsigned, Negative, Float };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t number = 0; // Unsigned only
    std::string_view text;    // the decoded string, or the number as written
    // How refusals name the value: "string \"x\"", "integer `-5`", "floating point `1.5`".
    std::string describe() const;
};

struct Fault {
    FaultKind kind = FaultKind::Content;
    std::string message;
};
template <class T> using Step = std::expected<T, Fault>;

Fault invalid_type(std::string_view found, std::string_view expected);
Fault invalid_value(std::string_view found, std::string_view expected);

class Frame;

// Where one JSON value goes.
class Slot {
  public:
    virtual ~Slot() = default;
    virtual std::string expected() const = 0;
    virtual Step<void> scalar(const Scalar& value) {
        return std::unexpected(invalid_type(value.describe(), expected()));
    }
    virtual Step<std::unique_ptr<Frame>> object() {
        return std::unexpected(invalid_type(wording == Wording::Arguments ? "map" : "object", expected()));
    }
    virtual Step<std::unique_ptr<Frame>> array() {
        return std::unexpected(invalid_type(wording == Wording::Arguments ? "sequence" : "array", expected()));
    }

    // Set once by `worded`, before the first value arrives; the slots below take it over.
    Wording wording = Wording::Records;
};

inline std::unique_ptr<Slot> worded(std::unique_ptr<Slot> slot, Wording wording) {
    slot->wording = wording;
    return slot;
}

// An object or array being read: hands out the slot of each member and checks the whole at its end.
class Frame {
  public:
    virtual ~Frame() = default;
    // A key of an object; arrays never get one.
    virtual Step<void> key(std::string_view) { return {}; }
    // The slot of the next value: the member whose key came last, or the next element.
    virtual Step<Slot*> value() = 0;
    virtual Step<void> end() { return {}; }
    // How many elements an array holds, told before the first when the whole value is known.
    virtual void sized(std::size_t) {}
    // Appends where the member being read stands: ".key" (or "key" first) or "[index]".
    virtual void append_place(std::string& path) const = 0;
};

// Takes any well-formed value and keeps nothing.
class SkipSlot final : public Slot {
  public:
    std::string expected() const override { return "any value"; }
    Step<void> scalar(const Scalar&) override { return {}; }
    Step<std::unique_ptr<Frame>> object() override;
    Step<std::unique_ptr<Frame>> array() override;
};

std::unique_ptr<Slot> make_slot(std::string& target);
std::unique_ptr<Slot> make_slot(bool& target);
std::unique_ptr<Slot> make_slot(std::uint64_t& target);
std::unique_ptr<Slot> make_slot(std::uint32_t& target);
std::unique_ptr<Slot> make_slot(std::uint16_t& target);
std::unique_ptr<Slot> make_slot(boost::json::value& target);

template <class T> std::unique_ptr<Slot> make_slot(std::optional<T>& target);
template <class T> std::unique_ptr<Slot> make_slot(std::vector<T>& target);
template <class T> std::unique_ptr<Slot> make_slot(std::map<std::string, T>& target);
template <class T>
requires std::is_enum_v<T> std::unique_ptr<Slot> make_slot(T& target);
template <class T>
requires boost::describe::has_describe_members<T>::value std::unique_ptr<Slot> make_slot(T& target);

template <class T> class OptionalSlot final : public Slot {
  public:
    explicit OptionalSlot(std::optional<T>& target) : m_target(target) {}
    std::string expected() const override { return inner()->expected(); }
    Step<void> scalar(const Scalar& value) override {
        if (value.kind == Scalar::Kind::Null) {
            m_target.reset();
            return {};
        }
        return inner()->scalar(value);
    }
    Step<std::unique_ptr<Frame>> object() override { return inner()->object(); }
    Step<std::unique_ptr<Frame>> array() override { return inner()->array(); }

  private:
    Slot* inner() const {
        if (!m_inner) {
            m_target.emplace();
            m_inner = worded(make_slot(*m_target), wording);
        }
        return m_inner.get();
    }
    std::optional<T>& m_target;
    mutable std::unique_ptr<Slot> m_inner;
};

template <class E> class EnumSlot final : public Slot {
  public:
    explicit EnumSlot(E& target) : m_target(target) {}
    std::string expected() const override {
        std::string text = "one of ";
        for (std::size_t i = 0; i < EnumWords<E>::words.size(); ++i)
            text += (i ? ", `" : "`") + std::string(EnumWords<E>::words[i]) + "`";
        return text;
    }
    Step<void> scalar(const Scalar& value) override {
        if (value.kind != Scalar::Kind::String)
            return std::unexpected(invalid_type(value.describe(), expected()));
        const auto& words = EnumWords<E>::words;
        auto found = std::find(words.begin(), words.end(), value.text);
        if (found == words.end())
            return std::unexpected(Fault{FaultKind::Content, "unknown variant `" + std::string(value.text) +
                                                                 "`, expected " + expected()});
        m_target = static_cast<E>(found - words.begin());
        return {};
    }

  private:
    E& m_target;
};

template <class T> class ListFrame final : public Frame {
  public:
    ListFrame(std::vector<T>& target, Wording wording) : m_target(target), m_wording(wording) {}
    Step<Slot*> value() override {
        m_target.emplace_back();
        m_element = worded(make_slot(m_target.back()), m_wording);
        return m_element.get();
    }
    void append_place(std::string& path) const override {
        path += "[" + std::to_string(m_target.size() - 1) + "]";
    }

  private:
    std::vector<T>& m_target;
    Wording m_wording;
    std::unique_ptr<Slot> m_element;
};

template <class T> class ListSlot final : public Slot {
  public:
    explicit ListSlot(std::vector<T>& target) : m_target(target) {}
    std::string expected() const override { return wording == Wording::Arguments ? "a sequence" : "a list"; }
    Step<std::unique_ptr<Frame>> array() override {
        m_target.clear();
        return std::make_unique<ListFrame<T>>(m_target, wording);
    }

  private:
    std::vector<T>& m_target;
};

// An object whose keys are data rather than member names; a key given twice keeps its last value.
template <class T> class MapFrame final : public Frame {
  public:
    MapFrame(std::map<std::string, T>& target, Wording wording) : m_target(target), m_wording(wording) {}
    Step<void> key(std::string_view key) override {
        m_key.assign(key);
        auto& member = m_target[m_key];
        member = T{};
        m_member = worded(make_slot(member), m_wording);
        return {};
    }
    Step<Slot*> value() override { return m_member.get(); }
    void append_place(std::string& path) const override { path += (path.empty() ? "" : ".") + m_key; }

  private:
    std::map<std::string, T>& m_target;
    Wording m_wording;
    std::string m_key;
    std::unique_ptr<Slot> m_member;
};

template <class T> class MapSlot final : public Slot {
  public:
    explicit MapSlot(std::map<std::string, T>& target) : m_target(target) {}
    std::string expected() const override { return "a map"; }
    Step<std::unique_ptr<Frame>> object() override {
        m_target.clear();
        return std::make_unique<MapFrame<T>>(m_target, wording);
    }

  private:
    std::map<std::string, T>& m_target;
};

template <class T> using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
template <class T> constexpr std::size_t kMemberCount = boost::mp11::mp_size<Members<T>>::value;

// A member for which null means the same as no member at all: it keeps its default. A record
// names such members in `RecordInfo<T>::null_as_absent`.
class NullAsAbsentSlot final : public Slot {
  public:
    explicit NullAsAbsentSlot(std::unique_ptr<Slot> inner) : m_inner(std::move(inner)) {
        wording = m_inner->wording;
    }
    std::string expected() const override { return m_inner->expected(); }
    Step<void> scalar(const Scalar& value) override {
        if (value.kind == Scalar::Kind::Null)
            return {};
        return m_inner->scalar(value);
    }
    Step<std::unique_ptr<Frame>> object() override { return m_inner->object(); }
    Step<std::unique_ptr<Frame>> array() override { return m_inner->array(); }

  private:
    std::unique_ptr<Slot> m_inner;
};

template <class T> constexpr bool null_as_absent(std::string_view name) {
    if constexpr (requires { RecordInfo<T>::null_as_absent; }) {
        for (std::string_view member : RecordInfo<T>::null_as_absent)
            if (member == name)
                return true;
    }
    return false;
}

// The slot of member `index` of a record, or none when the record has fewer members.
template <class T> std::unique_ptr<Slot> member_slot(T& record, std::size_t index, Wording wording) {
    std::unique_ptr<Slot> slot;
    std::size_t at = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        if (at++ != index)
            return;
        slot = worded(make_slot(record.*member.pointer), wording);
        if (null_as_absent<T>(member.name))
            slot = std::make_unique<NullAsAbsentSlot>(std::move(slot));
    });
    return slot;
}

template <class T> std::optional<std::size_t> member_index(std::string_view name) {
    std::optional<std::size_t> found;
    std::size_t at = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        if (!found && name == member.name)
            found = at;
        ++at;
    });
    return found;
}

template <class T> std::string_view member_name(std::size_t index) {
    std::string_view name;
    std::size_t at = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        if (at++ == index)
            name = member.name;
    });
    return name;
}

template <class T> constexpr bool kDescribed = requires { RecordInfo<T>::required; };

template <class T> constexpr bool kOptional = false;
template <class T> constexpr bool kOptional<std::optional<T>> = true;

template <class T> std::string record_expected() {
    if constexpr (kDescribed<T>)
        return "struct " + std::string(RecordInfo<T>::name);
    else
        return "a map";
}

// The first required member not seen, in the order of `RecordInfo<T>::required` or else declared.
template <class T, std::size_t N> std::optional<std::string_view> first_missing(const std::bitset<N>& seen) {
    if constexpr (kDescribed<T>) {
        for (std::string_view required : RecordInfo<T>::required)
            if (!seen.test(*member_index<T>(required)))
                return required;
        return std::nullopt;
    } else {
        std::optional<std::string_view> missing;
        std::size_t at = 0;
        boost::mp11::mp_for_each<Members<T>>([&](auto member) {
            using Field = std::remove_cvref_t<decltype(std::declval<T&>().*member.pointer)>;
            if (!missing && !kOptional<Field> && !seen.test(at))
                missing = member.name;
            ++at;
        });
        return missing;
    }
}

// A record in its object form: members by key, in any order, unknown keys skipped.
template <class T> class RecordFrame final : public Frame {
  public:
    RecordFrame(T& target, Wording wording) : m_target(target), m_wording(wording) {}
    Step<void> key(std::string_view key) override {
        m_key.assign(key);
        auto index = member_index<T>(key);
        if (!index) {
            m_member = std::make_unique<SkipSlot>();
            return {};
        }
        if (m_seen.test(*index))
            return std::unexpected(Fault{FaultKind::Content, "duplicate field `" + m_key + "`"});
        m_seen.set(*index);
        m_member = member_slot(m_target, *index, m_wording);
        return {};
    }
    Step<Slot*> value() override { return m_member.get(); }
    Step<void> end() override {
        if (auto missing = first_missing<T>(m_seen))
            return std::unexpected(Fault{FaultKind::Content, "missing field `" + std::string(*missing) + "`"});
        return {};
    }
    void append_place(std::string& path) const override { path += (path.empty() ? "" : ".") + m_key; }

  private:
    T& m_target;
    Wording m_wording;
    std::string m_key;
    std::bitset<kMemberCount<T>> m_seen;
    std::unique_ptr<Slot> m_member;
};

// A record in its array form: the members' values in declared order, trailing defaults left out.
template <class T> class RecordArrayFrame final : public Frame {
  public:
    RecordArrayFrame(T& target, Wording wording) : m_target(target), m_wording(wording) {}
    void sized(std::size_t count) override { m_given = count; }
    Step<Slot*> value() override {
        if (m_count == kMemberCount<T>) {
            // NOTE: a text ends the record where its members end; a value already whole is
            // refused for its length.
            if (!m_given)
                return std::unexpected(Fault{FaultKind::Syntax, "trailing characters"});
            return std::unexpected(invalid_length(*m_given));
        }
        m_member = member_slot(m_target, m_count++, m_wording);
        return m_member.get();
    }
    Step<void> end() override {
        std::size_t needed = 0;
        for (std::string_view required : RecordInfo<T>::required)
            needed = std::max(needed, *member_index<T>(required) + 1);
        // NOTE: the page's array form gives every optional member, null where it has no value.
        if (m_wording == Wording::Arguments) {
            std::size_t at = 0;
            boost::mp11::mp_for_each<Members<T>>([&](auto member) {
                using Field = std::remove_cvref_t<decltype(std::declval<T&>().*member.pointer)>;
                ++at;
                if (kOptional<Field>)
                    needed = std::max(needed, at);
            });
        }
        if (m_count >= needed)
            return {};
        return std::unexpected(invalid_length(m_count));
    }
    void append_place(std::string& path) const override {
        path += path.empty() ? "" : ".";
        path += member_name<T>(m_count - 1);
    }

  private:
    static Fault invalid_length(std::size_t given) {
        auto count = kMemberCount<T>;
        return Fault{FaultKind::Content, "invalid length " + std::to_string(given) + ", expected " +
                                             record_expected<T>() + " with " + std::to_string(count) +
                                             (count == 1 ? " element" : " elements")};
    }

    T& m_target;
    Wording m_wording;
    std::size_t m_count = 0;
    std::optional<std::size_t> m_given;
    std::unique_ptr<Slot> m_member;
};

template <class T> class RecordSlot final : public Slot {
  public:
    explicit RecordSlot(T& target) : m_target(target) {}
    std::string expected() const override {
        return wording == Wording::Arguments ? "a map" : record_expected<T>();
    }
    Step<std::unique_ptr<Frame>> object() override {
        return std::make_unique<RecordFrame<T>>(m_target, wording);
    }
    Step<std::unique_ptr<Frame>> array() override {
        if constexpr (kDescribed<T>)
            return std::make_unique<RecordArrayFrame<T>>(m_target, wording);
        else
            return Slot::array();
    }

  private:
    T& m_target;
};

template <class T> std::unique_ptr<Slot> make_slot(std::optional<T>& target) {
    return std::make_unique<OptionalSlot<T>>(target);
}
template <class T> std::unique_ptr<Slot> make_slot(std::vector<T>& target) {
    return std::make_unique<ListSlot<T>>(target);
}
template <class T> std::unique_ptr<Slot> make_slot(std::map<std::string, T>& target) {
    return std::make_unique<MapSlot<T>>(target);
}
template <class T>
requires std::is_enum_v<T> std::unique_ptr<Slot> make_slot(T& target) {
    return std::make_unique<EnumSlot<T>>(target);
}
template <class T>
requires boost::describe::has_describe_members<T>::value std::unique_ptr<Slot> make_slot(T& target) {
    return std::make_unique<RecordSlot<T>>(target);
}

// Runs the parser over the whole text into the slot.
ReadResult<void> read_into(std::string_view text, Slot& root);
// Gives a value already parsed to the slot, member by member in the object's own order. A refusal
// has no line or column; a double is named as a C++ stream writes it ("1.5", "5").
ReadResult<void> read_into(const boost::json::value& value, Slot& root);

// Writing.
void append_value(std::string& out, const std::string& value);
void append_value(std::string& out, bool value);
void append_value(std::string& out, std::uint64_t value);
void append_value(std::string& out, std::uint32_t value);
void append_value(std::string& out, std::uint16_t value);
template <class T> void append_value(std::string& out, const std::optional<T>& value);
template <class T> void append_value(std::string& out, const std::vector<T>& value);
template <class T>
requires std::is_enum_v<T>
void append_value(std::string& out, T value);
template <class T>
requires boost::describe::has_describe_members<T>::value void append_value(std::string& out, const T& value);

template <class T> void append_value(std::string& out, const std::optional<T>& value) {
    if (!value) {
        out += "null";
        return;
    }
    append_value(out, *value);
}
template <class T> void append_value(std::string& out, const std::vector<T>& value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i)
            out += ',';
        append_value(out, value[i]);
    }
    out += ']';
}
template <class T>
requires std::is_enum_v<T>
void append_value(std::string& out, T value) {
    append_value(out, std::string(EnumWords<T>::words[static_cast<std::size_t>(value)]));
}

// Each member as (key, written value), in declared order.
template <class T> std::vector<std::pair<std::string_view, std::string>> written_members(const T& record) {
    std::vector<std::pair<std::string_view, std::string>> members;
    boost::mp11::mp_for_each<Members<T>>([&](auto member) {
        std::string text;
        append_value(text, record.*member.pointer);
        members.emplace_back(member.name, std::move(text));
    });
    return members;
}

void append_members(std::string& out, const std::vector<std::pair<std::string_view, std::string>>& members,
                    std::string_view indent);

template <class T>
requires boost::describe::has_describe_members<T>::value void append_value(std::string& out, const T& value) {
    append_members(out, written_members(value), {});
}

} // namespace detail

// Reads the whole text as one `T`: optional white space, one value, optional white space. The text
// must be valid UTF-8, nest arrays and objects fewer than 128 levels deep, and write no "-0".
template <class T> ReadResult<T> read(std::string_view text) {
    T value{};
    auto slot = detail::make_slot(value);
    auto done = detail::read_into(text, *slot);
    if (!done)
        return std::unexpected(std::move(done).error());
    return value;
}

// Reads a value already parsed (a command argument) as one `T`, by the same rules and refusals as
// the text, worded as asked.
template <class T> ReadResult<T> read(const boost::json::value& json, Wording wording) {
    T value{};
    auto slot = detail::worded(detail::make_slot(value), wording);
    auto done = detail::read_into(json, *slot);
    if (!done)
        return std::unexpected(std::move(done).error());
    return value;
}

// A JSON text as compact as it goes: records with their members in declared order.
template <class T> std::string write_compact(const T& value) {
    std::string out;
    detail::append_value(out, value);
    return out;
}

// A record compact, its keys in ascending byte order.
template <class T> std::string write_sorted(const T& record) {
    auto members = detail::written_members(record);
    std::sort(members.begin(), members.end());
    std::string out;
    detail::append_members(out, members, {});
    return out;
}

// Any value compact, the keys of every object in ascending byte order.
std::string write_sorted(const boost::json::value& value);

// A list of records for a file people may open: "[]" when empty, else one record a block indented
// by two spaces with one member a line indented by four, and no line end after the final "]".
template <class T> std::string write_indented_list(const std::vector<T>& records) {
    if (records.empty())
        return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        out += i ? ",\n  " : "\n  ";
        detail::append_members(out, detail::written_members(records[i]), "  ");
    }
    out += "\n]";
    return out;
}

} // namespace qv::json
