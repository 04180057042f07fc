// The strict reader on Boost.JSON's event parser, and the writer of our own exact layouts.
#include "base/strict_json.hpp"

#include "base/json_text.hpp"
#include "base/text.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>

#include <cstdio>
#include <sstream>

namespace qv::json {

std::string ReadError::located() const {
    if (line == 0)
        return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The path is empty for a fault in the outermost value and for a syntax fault; then the message
// stands without a prefix.
std::string ReadError::text() const {
    return path.empty() ? located() : path + ": " + located();
}

namespace detail {

namespace {

// NOTE: 128 levels of arrays and objects are refused; the parser counts the outermost as one.
constexpr std::size_t kMaxDepth = 127;

std::string quoted(std::string_view text) {
    std::string out;
    json_text::append_string(out, text);
    return out;
}

// Takes an integer that fits N. Another kind of value is a type fault, while a negative or too
// large integer is a value fault: 70000 for a 16-bit target gives "invalid value: integer `70000`,
// expected u16".
template <class N> class UnsignedSlot final : public Slot {
  public:
    UnsignedSlot(N& target, std::string_view name) : m_target(target), m_name(name) {}
    std::string expected() const override { return std::string(m_name); }
    Step<void> scalar(const Scalar& value) override {
        // Must come before the range test: both readers give a negative integer by its text alone
        // and leave `number` unset.
        if (value.kind == Scalar::Kind::Negative)
            return std::unexpected(invalid_value(value.describe(), expected()));
        if (value.kind != Scalar::Kind::Unsigned)
            return std::unexpected(invalid_type(value.describe(), expected()));
        // Compared before the cast, which would wrap 65536 to 0 in a 16-bit target.
        if (value.number > std::numeric_limits<N>::max())
            return std::unexpected(invalid_value(value.describe(), expected()));
        m_target = static_cast<N>(value.number);
        return {};
    }

  private:
    N& m_target;
    // A view, not a copy: make_slot passes string literals, which outlive the slot.
    std::string_view m_name;
};

class StringSlot final : public Slot {
  public:
    explicit StringSlot(std::string& target) : m_target(target) {}
    std::string expected() const override { return "a string"; }
    Step<void> scalar(const Scalar& value) override {
        if (value.kind != Scalar::Kind::String)
            return std::unexpected(invalid_type(value.describe(), expected()));
        // Copied because the view can point into Handler's buffer, which is cleared right after
        // this call.
        m_target.assign(value.text);
        return {};
    }

  private:
    std::string& m_target;
};

// Takes only the literals true and false; 0, 1 and the string "true" are type faults.
class BoolSlot final : public Slot {
  public:
    explicit BoolSlot(bool& target) : m_target(target) {}
    std::string expected() const override { return "a boolean"; }
    Step<void> scalar(const Scalar& value) override {
        if (value.kind != Scalar::Kind::Bool)
            return std::unexpected(invalid_type(value.describe(), expected()));
        m_target = value.boolean;
        return {};
    }

  private:
    bool& m_target;
};

// Stands for an object or array whose content is dropped. The same slot serves each value in it,
// and no place is added, so a path never leads further than the value being skipped.
class SkipFrame final : public Frame {
  public:
    Step<Slot*> value() override { return &m_skip; }
    void append_place(std::string&) const override {}

  private:
    SkipSlot m_skip;
};

// Any JSON value, kept as it is, for files whose keys are not all ours.
class ValueSlot final : public Slot {
  public:
    explicit ValueSlot(boost::json::value& target) : m_target(target) {}
    std::string expected() const override { return "any value"; }
    Step<void> scalar(const Scalar& value) override {
        switch (value.kind) {
        case Scalar::Kind::Null:
            m_target = nullptr;
            break;
        case Scalar::Kind::Bool:
            m_target = value.boolean;
            break;
        case Scalar::Kind::String:
            m_target = value.text;
            break;
        case Scalar::Kind::Unsigned:
            // Stored as an unsigned 64-bit number, so values above the signed maximum keep their
            // exact value.
            m_target = value.number;
            break;
        // A negative number arrives as text only, so it is parsed here. Both readers use this kind
        // only for numbers that fit a signed 64-bit integer, so stoll does not run out of range.
        case Scalar::Kind::Negative:
            // NOTE: "-0" is kept as the floating-point number it means, so nothing takes it for a
            // plain integer.
            if (value.text == "-0")
                m_target = -0.0;
            else
                m_target = std::stoll(std::string(value.text));
            break;
        case Scalar::Kind::Float:
            // strtod needs a closing NUL, which a view does not promise, hence the std::string in
            // between.
            m_target = std::strtod(std::string(value.text).c_str(), nullptr);
            break;
        }
        return {};
    }
    // Defined below the two frame classes, because it builds them and they build ValueSlots in
    // turn.
    Step<std::unique_ptr<Frame>> object() override;
    Step<std::unique_ptr<Frame>> array() override;

  private:
    boost::json::value& m_target;
};

class ValueObjectFrame final : public Frame {
  public:
    explicit ValueObjectFrame(boost::json::object& target) : m_target(target) {}
    Step<void> key(std::string_view key) override {
        m_key.assign(key);
        // Indexing adds a null member or finds the one already there, so the last value of a
        // repeated key wins. A later insertion may move the members, but this slot is replaced at
        // that moment, and any frame opened inside the old value has been closed by then.
        m_member = std::make_unique<ValueSlot>(m_target[m_key]);
        return {};
    }
    Step<Slot*> value() override { return m_member.get(); }
    // The dot goes only between parts: "b" inside "a" gives "a.b", and "k" inside the first
    // element of an outermost array gives "[0].k".
    void append_place(std::string& path) const override { path += (path.empty() ? "" : ".") + m_key; }

  private:
    boost::json::object& m_target;
    std::string m_key;
    std::unique_ptr<Slot> m_member;
};

class ValueArrayFrame final : public Frame {
  public:
    explicit ValueArrayFrame(boost::json::array& target) : m_target(target) {}
    Step<Slot*> value() override {
        // The null is a placeholder for the slot to overwrite. Growing the array may move its
        // elements, which is why a new slot is made each time and the former one is dropped.
        m_target.emplace_back(nullptr);
        m_element = std::make_unique<ValueSlot>(m_target.back());
        return m_element.get();
    }
    void append_place(std::string& path) const override {
        // The element is added before it is filled, so the last index is the current one: a fault
        // in the third element gives "[2]". This relies on value() having been called before.
        path += "[" + std::to_string(m_target.size() - 1) + "]";
    }

  private:
    boost::json::array& m_target;
    std::unique_ptr<Slot> m_element;
};

Step<std::unique_ptr<Frame>> ValueSlot::object() {
    // Whatever the target held is replaced by an empty object, and the frame fills that object in
    // place.
    return std::make_unique<ValueObjectFrame>(m_target.emplace_object());
}

Step<std::unique_ptr<Frame>> ValueSlot::array() {
    return std::make_unique<ValueArrayFrame>(m_target.emplace_array());
}

// Feeds the parser's events to the frames; stops at the first fault and remembers where it lies.
class Handler {
  public:
    // basic_parser takes its size limits from the handler; the largest size_t leaves no practical
    // limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit Handler(Slot& root) : m_root(root) {}

    std::optional<Fault> fault;
    std::string fault_path;
    // How many bytes of the value that failed lie past where the parser stopped: it reports a
    // string before its closing quote, a literal before its first letter and a bracket before
    // the bracket itself.
    std::size_t fault_tail = 0;

    // These events carry nothing to store; returning true lets the parser go on.
    bool on_document_begin(boost::json::error_code&) { return true; }
    bool on_document_end(boost::json::error_code&) { return true; }
    bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

    bool on_object_begin(boost::json::error_code& ec) { return open(ec, &Slot::object); }
    bool on_array_begin(boost::json::error_code& ec) { return open(ec, &Slot::array); }
    bool on_object_end(std::size_t, boost::json::error_code& ec) { return close(ec); }
    bool on_array_end(std::size_t, boost::json::error_code& ec) { return close(ec); }

    // A key or string may arrive in several parts, for instance around an escape, so the parts
    // gather in m_text until the final event adds the last one.
    bool on_key_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        m_text.append(part.data(), part.size());
        return true;
    }
    bool on_key(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        m_text.append(part.data(), part.size());
        // A key comes only inside an open object, so there is a last frame. It gets a view of
        // m_text, which is cleared next, so a frame that needs the key later has to copy it, as
        // ValueObjectFrame does.
        auto keyed = m_frames.back()->key(m_text);
        m_text.clear();
        // The last frame is left out of the path: a refused key is a fault of the object itself,
        // not of one of its members.
        if (!keyed)
            return stop(ec, std::move(keyed).error(), m_frames.size() - 1, 1);
        return true;
    }
    bool on_string_part(boost::json::string_view part, std::size_t, boost::json::error_code&) {
        m_text.append(part.data(), part.size());
        return true;
    }
    bool on_string(boost::json::string_view part, std::size_t, boost::json::error_code& ec) {
        m_text.append(part.data(), part.size());
        bool going = give(ec, Scalar{.kind = Scalar::Kind::String, .text = m_text}, 1);
        // Cleared only after give() returns, since the scalar is a view of this buffer.
        m_text.clear();
        return going;
    }
    bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
    bool on_int64(std::int64_t value, boost::json::string_view text, boost::json::error_code& ec) {
        std::string_view written(text.data(), text.size());
        // NOTE: the parser hands over every integer that fits 63 bits here; only a written sign
        // makes it negative, "-0" included.
        if (written.starts_with('-'))
            return give(ec, Scalar{.kind = Scalar::Kind::Negative, .text = written}, 0);
        return give(ec,
                    Scalar{.kind = Scalar::Kind::Unsigned,
                           .number = static_cast<std::uint64_t>(value),
                           .text = written},
                    0);
    }
    // Reached by integers above the signed 64-bit maximum; they join the smaller ones as Unsigned,
    // so a slot sees one kind for both.
    bool on_uint64(std::uint64_t value, boost::json::string_view text, boost::json::error_code& ec) {
        return give(
            ec, Scalar{.kind = Scalar::Kind::Unsigned, .number = value, .text = {text.data(), text.size()}},
            0);
    }
    // The parsed double is dropped and the written text passed on, so that messages can quote the
    // number as it stands; ValueSlot converts the text itself.
    bool on_double(double, boost::json::string_view text, boost::json::error_code& ec) {
        return give(ec, Scalar{.kind = Scalar::Kind::Float, .text = {text.data(), text.size()}}, 0);
    }
    bool on_bool(bool value, boost::json::error_code& ec) {
        std::string_view written = value ? "true" : "false";
        return give(ec, Scalar{.kind = Scalar::Kind::Bool, .boolean = value, .text = written},
                    written.size());
    }
    bool on_null(boost::json::error_code& ec) {
        return give(ec, Scalar{.kind = Scalar::Kind::Null, .text = "null"}, 4);
    }

  private:
    // The outermost value goes to the root slot and any other to the innermost open frame, which
    // may refuse to take one.
    Step<Slot*> next_slot() {
        if (m_frames.empty())
            return &m_root;
        return m_frames.back()->value();
    }

    bool give(boost::json::error_code& ec, const Scalar& value, std::size_t tail) {
        auto slot = next_slot();
        // Only an open frame can refuse here, as the root slot is always given, so the size minus
        // one cannot fall below zero.
        if (!slot)
            return stop(ec, std::move(slot).error(), m_frames.size() - 1, tail);
        // A slot's refusal counts all open frames, so the path includes the member or index the
        // value belongs to.
        if (auto taken = (*slot)->scalar(value); !taken)
            return stop(ec, std::move(taken).error(), m_frames.size(), tail);
        return true;
    }

    // `opener` is Slot::object or Slot::array. The frame it returns goes on the stack only when it
    // succeeded, and from then on takes the keys and values up to the matching close.
    bool open(boost::json::error_code& ec, Step<std::unique_ptr<Frame>> (Slot::*opener)()) {
        auto slot = next_slot();
        if (!slot)
            return stop(ec, std::move(slot).error(), m_frames.size() - 1, 1);
        auto frame = ((*slot)->*opener)();
        if (!frame)
            return stop(ec, std::move(frame).error(), m_frames.size(), 1);
        m_frames.push_back(std::move(*frame));
        return true;
    }

    bool close(boost::json::error_code& ec) {
        // end() lets a frame refuse the object or array as a whole even though each of its values
        // was taken. It runs before the pop, while the frame still exists, and its fault is placed
        // at the container itself.
        if (auto ended = m_frames.back()->end(); !ended)
            return stop(ec, std::move(ended).error(), m_frames.size() - 1, 1);
        m_frames.pop_back();
        return true;
    }

    // `depth` frames lead to the place of the fault.
    bool stop(boost::json::error_code& ec, Fault found, std::size_t depth, std::size_t tail) {
        // Goes from the outermost frame inwards: an object at "items" and an array at its third
        // element give "items[2]".
        for (std::size_t i = 0; i < depth; ++i)
            m_frames[i]->append_place(fault_path);
        fault = std::move(found);
        fault_tail = tail;
        ec = boost::json::error::extra_data; // any code: the fault itself is kept above
        return false;
    }

    Slot& m_root;
    // Owns the open frames, the innermost last; empty before the outermost container opens and
    // after it closes.
    std::vector<std::unique_ptr<Frame>> m_frames;
    std::string m_text;
};

// JSON allows just these four; isspace would also take a vertical tab and a form feed.
bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string syntax_message(std::string_view text, std::size_t at, boost::json::error_code ec) {
    // Tested first, because for too deep a nesting the character at the stopping point is not what
    // is wrong.
    if (ec == boost::json::error::too_deep)
        return "recursion limit exceeded";
    if (at >= text.size())
        return "EOF while parsing a value";
    auto c = static_cast<unsigned char>(text[at]);
    // The longer message has 24 characters, so it fits with its closing NUL.
    char buffer[32];
    // Only printable ASCII is shown as itself: one byte of a longer UTF-8 sequence would make the
    // message invalid text.
    if (c >= 0x20 && c < 0x7f)
        std::snprintf(buffer, sizeof buffer, "unexpected character `%c`", c);
    else
        std::snprintf(buffer, sizeof buffer, "unexpected byte 0x%02x", c);
    return buffer;
}

// Where byte `end` closes: its line and its column, both counted from 1 (column 0 before the
// first byte of a line).
ReadError located(FaultKind kind, std::string path, std::string message, std::string_view text,
                  std::size_t end) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    end = std::min(end, text.size());
    return ReadError{kind, std::move(path), std::move(message), line, end - line_start};
}

// Gives the members of a value already parsed to the frames, as the parser's events would.
class Walker {
  public:
    std::optional<Fault> fault;
    std::string fault_path;

    bool give(const boost::json::value& value, Slot& slot) {
        switch (value.kind()) {
        case boost::json::kind::object: {
            auto frame = slot.object();
            if (!frame)
                return stop(std::move(frame).error(), m_frames.size());
            // The unique_ptr stays in this call and the stack gets a plain pointer, so the frame
            // lives exactly as long as the walk through its members.
            m_frames.push_back(frame->get());
            for (const auto& member : value.get_object()) {
                auto keyed = (*frame)->key(std::string_view(member.key().data(), member.key().size()));
                if (!keyed)
                    return stop(std::move(keyed).error(), m_frames.size() - 1);
                if (!element(member.value(), **frame))
                    return false;
            }
            return close(**frame);
        }
        case boost::json::kind::array: {
            auto frame = slot.array();
            if (!frame)
                return stop(std::move(frame).error(), m_frames.size());
            // The number of elements is known before the first one here, so the frame is told it;
            // Handler cannot do this, since the parser gives the count only at the end.
            m_frames.push_back(frame->get());
            (*frame)->sized(value.get_array().size());
            for (const auto& item : value.get_array()) {
                if (!element(item, **frame))
                    return false;
            }
            return close(**frame);
        }
        case boost::json::kind::null:
            return scalar(slot, Scalar{.kind = Scalar::Kind::Null, .text = "null"});
        case boost::json::kind::bool_:
            return scalar(slot, Scalar{.kind = Scalar::Kind::Bool,
                                       .boolean = value.get_bool(),
                                       .text = value.get_bool() ? "true" : "false"});
        case boost::json::kind::string: {
            const auto& text = value.get_string();
            return scalar(slot, Scalar{.kind = Scalar::Kind::String, .text = {text.data(), text.size()}});
        }
        case boost::json::kind::int64: {
            // Held in a local string because Scalar keeps only a view, which has to last through
            // the call.
            std::string text = std::to_string(value.get_int64());
            if (value.get_int64() < 0)
                return scalar(slot, Scalar{.kind = Scalar::Kind::Negative, .text = text});
            // Zero and above are passed as Unsigned though they are stored signed, so the slots
            // get the same kind from Walker as from Handler.
            return scalar(slot, Scalar{.kind = Scalar::Kind::Unsigned,
                                       .number = static_cast<std::uint64_t>(value.get_int64()),
                                       .text = text});
        }
        case boost::json::kind::uint64: {
            std::string text = std::to_string(value.get_uint64());
            return scalar(slot, Scalar{.kind = Scalar::Kind::Unsigned, .number = value.get_uint64(), .text = text});
        }
        case boost::json::kind::double_: {
            std::ostringstream text;
            text << value.get_double();
            std::string written = text.str();
            return scalar(slot, Scalar{.kind = Scalar::Kind::Float, .text = written});
        }
        }
        return true;
    }

  private:
    bool element(const boost::json::value& value, Frame& frame) {
        auto slot = frame.value();
        // The frame itself refused to take a value, so it is left out of the path; a fault deeper
        // in the value has already been recorded by the nested give().
        if (!slot)
            return stop(std::move(slot).error(), m_frames.size() - 1);
        return give(value, **slot);
    }

    bool scalar(Slot& slot, const Scalar& value) {
        if (auto taken = slot.scalar(value); !taken)
            return stop(std::move(taken).error(), m_frames.size());
        return true;
    }

    bool close(Frame& frame) {
        // Popped only on success; after a fault the walk ends and the stack is not used again.
        if (auto ended = frame.end(); !ended)
            return stop(std::move(ended).error(), m_frames.size() - 1);
        m_frames.pop_back();
        return true;
    }

    // `depth` frames lead to the place of the fault.
    bool stop(Fault found, std::size_t depth) {
        for (std::size_t i = 0; i < depth; ++i)
            m_frames[i]->append_place(fault_path);
        fault = std::move(found);
        return false;
    }

    // Not owned: the frames belong to the give() calls still running. stop() reads them before
    // those calls return, so the path has to be built there and not later.
    std::vector<Frame*> m_frames;
};

} // namespace

ReadResult<void> read_into(const boost::json::value& value, Slot& root) {
    Walker walker;
    // give() returns false only by way of stop(), which sets the fault, so it can be dereferenced
    // below.
    if (walker.give(value, root))
        return {};
    return std::unexpected(
        ReadError{walker.fault->kind, std::move(walker.fault_path), std::move(walker.fault->message), 0, 0});
}

// Words the found value for a fault message, quoting numbers by the text they were given with.
// Both integer kinds read "integer", as a negative one shows its own sign.
std::string Scalar::describe() const {
    switch (kind) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean `" + std::string(text) + "`";
    case Kind::String:
        return "string " + quoted(text);
    case Kind::Unsigned:
    case Kind::Negative:
        return "integer `" + std::string(text) + "`";
    case Kind::Float:
        return "floating point `" + std::string(text) + "`";
    }
    return {};
}

// For a value of the wrong kind, such as a string where a number belongs; invalid_value is for the
// right kind with a value that does not fit. Both are Content faults, apart from the Syntax faults
// of text that is no JSON.
Fault invalid_type(std::string_view found, std::string_view expected) {
    return Fault{FaultKind::Content,
                 "invalid type: " + std::string(found) + ", expected " + std::string(expected)};
}

Fault invalid_value(std::string_view found, std::string_view expected) {
    return Fault{FaultKind::Content,
                 "invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

// Each nested object or array gets a frame of its own, even though its content is dropped, because
// the reader pops one frame at each close.
Step<std::unique_ptr<Frame>> SkipSlot::object() {
    return std::make_unique<SkipFrame>();
}
Step<std::unique_ptr<Frame>> SkipSlot::array() {
    return std::make_unique<SkipFrame>();
}

// The type of the target picks the overload and with it the check. The slot keeps a reference, so
// the target has to outlive it and stay where it is.
std::unique_ptr<Slot> make_slot(std::string& target) {
    return std::make_unique<StringSlot>(target);
}
std::unique_ptr<Slot> make_slot(bool& target) {
    return std::make_unique<BoolSlot>(target);
}
// The short name is what a fault message gives as the expected type.
std::unique_ptr<Slot> make_slot(std::uint64_t& target) {
    return std::make_unique<UnsignedSlot<std::uint64_t>>(target, "u64");
}
std::unique_ptr<Slot> make_slot(std::uint32_t& target) {
    return std::make_unique<UnsignedSlot<std::uint32_t>>(target, "u32");
}
std::unique_ptr<Slot> make_slot(std::uint16_t& target) {
    return std::make_unique<UnsignedSlot<std::uint16_t>>(target, "u16");
}
std::unique_ptr<Slot> make_slot(boost::json::value& target) {
    return std::make_unique<ValueSlot>(target);
}

ReadResult<void> read_into(std::string_view text, Slot& root) {
    if (!is_valid_utf8(text))
        return std::unexpected(ReadError{FaultKind::Syntax, {}, "stream did not contain valid UTF-8", 1, 0});
    boost::json::parse_options options;
    options.max_depth = kMaxDepth;
    // The parser builds the handler itself from the arguments after the options, here the root
    // slot.
    boost::json::basic_parser<Handler> parser(options, root);
    boost::json::error_code ec;
    // The false says that no more text will follow, so a document cut short is an error and not a
    // pause. The count returned tells where the parser stopped.
    std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    auto& handler = parser.handler();
    // Asked before `ec`, because stop() sets an error code too and a content fault would otherwise
    // be reported as a syntax error.
    if (handler.fault) {
        // For the text "ab" in quotes read into a boolean, the parser stops before the closing
        // quote at 3, and the tail of 1 puts the end at 4, past the whole string.
        auto end = used + handler.fault_tail;
        return std::unexpected(located(handler.fault->kind, std::move(handler.fault_path),
                                       std::move(handler.fault->message), text, end));
    }
    if (ec) {
        // A syntax fault lies on the byte the parser could not take.
        auto end = used < text.size() ? used + 1 : used;
        return std::unexpected(located(FaultKind::Syntax, {}, syntax_message(text, used, ec), text, end));
    }
    // Only whitespace may follow the document. In "{} x" the search stops at index 3, so the fault
    // is reported at column 4.
    auto rest = std::find_if(text.begin() + used, text.end(), [](char c) { return !is_json_space(c); });
    if (rest != text.end()) {
        auto at = static_cast<std::size_t>(rest - text.begin());
        return std::unexpected(located(FaultKind::Syntax, {}, "trailing characters", text, at + 1));
    }
    return {};
}

void append_value(std::string& out, const std::string& value) {
    json_text::append_string(out, value);
}
// Among these overloads a plain string literal would land here, since a pointer converts to bool
// before a std::string is built from it; pass a std::string.
void append_value(std::string& out, bool value) {
    out += value ? "true" : "false";
}
void append_value(std::string& out, std::uint64_t value) {
    out += std::to_string(value);
}
void append_value(std::string& out, std::uint32_t value) {
    out += std::to_string(value);
}
void append_value(std::string& out, std::uint16_t value) {
    out += std::to_string(value);
}

// Each second part is finished JSON text and is copied as it is; only the keys are written as
// strings here. The caller therefore has to have escaped and laid out nested values already.
void append_members(std::string& out, const std::vector<std::pair<std::string_view, std::string>>& members,
                    std::string_view indent) {
    // `indent` is the object's own indentation and an empty one asks for the compact form. With
    // two spaces, members start after four and the closing brace after two; an empty object still
    // puts its braces on separate lines.
    bool indented = !indent.empty();
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i)
            out += ',';
        if (indented) {
            out += '\n';
            out += indent;
            out += "  ";
        }
        json_text::append_string(out, members[i].first);
        out += indented ? ": " : ":";
        out += members[i].second;
    }
    if (indented) {
        out += '\n';
        out += indent;
    }
    out += '}';
}

} // namespace detail

namespace {

void append_sorted(std::string& out, const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::object: {
        std::vector<std::pair<std::string_view, std::string>> members;
        for (const auto& member : value.get_object()) {
            std::string text;
            append_sorted(text, member.value());
            // The key is a view into `value`, which outlives this list, while the member's text is
            // owned.
            members.emplace_back(std::string_view(member.key().data(), member.key().size()), std::move(text));
        }
        // Keys within one object are unique, so they alone decide the order. It goes by bytes,
        // which puts "B" before "a".
        std::sort(members.begin(), members.end());
        detail::append_members(out, members, {});
        return;
    }
    case boost::json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value.get_array()) {
            if (!first)
                out += ',';
            // Elements keep their order, as it is part of an array's meaning; only objects nested
            // in them are sorted.
            first = false;
            append_sorted(out, element);
        }
        out += ']';
        return;
    }
    case boost::json::kind::string:
        json_text::append_string(out, std::string_view(value.get_string().data(), value.get_string().size()));
        return;
    case boost::json::kind::null:
    case boost::json::kind::bool_:
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
        out += boost::json::serialize(value);
        return;
    }
}

} // namespace

// Sorted keys and no spacing give objects that differ only in the order of their members the same
// text: {"b":1,"a":[2]} is written {"a":[2],"b":1}.
std::string write_sorted(const boost::json::value& value) {
    std::string out;
    append_sorted(out, value);
    return out;
}

} // namespace qv::json
