// An item's three written forms byte for byte, its capture-date label and the day numbering.
#include "rescue/item.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace qv {
namespace {

// Gives each field a value other than its default, so a writer that drops or swaps one changes the
// text. The two largest unsigned values, 64-bit for size_bytes and 32-bit for attempts, would show
// rounding or sign errors.
Item full_item() {
    Item item;
    item.media_key = "AF1Qip/x";
    // Mixes the characters JSON has short escapes for, two control bytes without one, 0x7F and
    // multi-byte UTF-8. The space after \x7f also ends that hex escape.
    item.label = "say \"hi\" \\ \n\t\b\f\r\x01\x1f\x7f caf\xc3\xa9 \xe6\x97\xa5";
    item.size_text = "2.1 MB";
    item.size_bytes = 18446744073709551615u;
    item.taken_ms = 1714572189000;
    item.taken_has_time = true;
    item.state = ItemState::Verified;
    item.local_path = "/home/u/Pictures/a.jpg";
    item.downloaded_bytes = 2100000;
    item.verdict = verdict_item_text(rescue::Verdict::SizeMismatch);
    item.detail = "d";
    item.approved = true;
    item.dest_dir = "/home/u/Pictures";
    item.delete_after = true;
    item.attempts = 4294967295u;
    item.file_error = "e";
    item.seq = 3;
    return item;
}

const std::string kLabelJson = R"("say \"hi\" \\ \n\t\b\f\r\u0001\u001f)"
                               "\x7f"
                               " caf\xc3\xa9 \xe6\x97\xa5\"";

TEST(Item, WritesTheFileFormByteForByte) {
    Item bare;
    bare.media_key = "k2";
    // The untouched second item fixes the defaults: an absent state is null, whereas the other
    // empty texts stay "". There is no newline after the closing bracket.
    const std::string expected = "[\n"
                                 "  {\n"
                                 "    \"media_key\": \"AF1Qip/x\",\n"
                                 "    \"label\": " +
                                 kLabelJson +
                                 ",\n"
                                 "    \"size_text\": \"2.1 MB\",\n"
                                 "    \"size_bytes\": 18446744073709551615,\n"
                                 "    \"taken_ms\": 1714572189000,\n"
                                 "    \"taken_has_time\": true,\n"
                                 "    \"state\": \"verified\",\n"
                                 "    \"local_path\": \"/home/u/Pictures/a.jpg\",\n"
                                 "    \"downloaded_bytes\": 2100000,\n"
                                 "    \"verdict\": \"sizemismatch\",\n"
                                 "    \"detail\": \"d\",\n"
                                 "    \"approved\": true,\n"
                                 "    \"dest_dir\": \"/home/u/Pictures\",\n"
                                 "    \"delete_after\": true,\n"
                                 "    \"attempts\": 4294967295,\n"
                                 "    \"file_error\": \"e\",\n"
                                 "    \"seq\": 3\n"
                                 "  },\n"
                                 "  {\n"
                                 "    \"media_key\": \"k2\",\n"
                                 "    \"label\": \"\",\n"
                                 "    \"size_text\": \"\",\n"
                                 "    \"size_bytes\": 0,\n"
                                 "    \"taken_ms\": 0,\n"
                                 "    \"taken_has_time\": false,\n"
                                 "    \"state\": null,\n"
                                 "    \"local_path\": \"\",\n"
                                 "    \"downloaded_bytes\": 0,\n"
                                 "    \"verdict\": \"\",\n"
                                 "    \"detail\": \"\",\n"
                                 "    \"approved\": false,\n"
                                 "    \"dest_dir\": \"\",\n"
                                 "    \"delete_after\": false,\n"
                                 "    \"attempts\": 0,\n"
                                 "    \"file_error\": \"\",\n"
                                 "    \"seq\": 0\n"
                                 "  }\n"
                                 "]";
    EXPECT_EQ(items_file_text({full_item(), bare}), expected);
    // An empty list has no line break between its brackets, unlike a filled one.
    EXPECT_EQ(items_file_text({}), "[]");

    // Reading starts from the literal text and not from the writer's output, so an error made
    // alike in both directions cannot cancel out.
    auto back = read_items(expected);
    ASSERT_TRUE(back) << back.error().text();
    ASSERT_EQ(back->size(), 2u);
    // Equal bytes after a second writing show that 18446744073709551615 survived reading; passing
    // it through a double would have rounded it.
    EXPECT_EQ(items_file_text(*back), expected);
    EXPECT_EQ((*back)[0].label, full_item().label);
    // A null state must come back as no state, not as some first enum value.
    EXPECT_FALSE((*back)[1].state.has_value());
}

TEST(Item, WritesTheAnswerAndValueFormsCompact) {
    Item item = full_item();
    item.state = ItemState::Queued;
    // Same field order as the file form, but with no whitespace.
    const std::string answer =
        R"({"media_key":"AF1Qip/x","label":)" + kLabelJson +
        R"(,"size_text":"2.1 MB","size_bytes":18446744073709551615,"taken_ms":1714572189000,)"
        R"("taken_has_time":true,"state":"queued","local_path":"/home/u/Pictures/a.jpg","downloaded_bytes":2100000,)"
        R"("verdict":"sizemismatch","detail":"d","approved":true,"dest_dir":"/home/u/Pictures","delete_after":true,)"
        R"("attempts":4294967295,"file_error":"e","seq":3})";
    // Two items are needed to show the separator, a comma with no space.
    EXPECT_EQ(items_answer_text({item, item}), "[" + answer + "," + answer + "]");
    EXPECT_EQ(items_answer_text({}), "[]");

    // The single-item form sorts its keys alphabetically, so "approved" comes first and
    // "media_key" moves to the middle. Code that compares these texts cannot mix the two forms.
    const std::string value =
        R"({"approved":true,"attempts":4294967295,"delete_after":true,"dest_dir":"/home/u/Pictures","detail":"d",)"
        R"("downloaded_bytes":2100000,"file_error":"e","label":)" +
        kLabelJson +
        R"(,"local_path":"/home/u/Pictures/a.jpg","media_key":"AF1Qip/x","seq":3,"size_bytes":18446744073709551615,)"
        R"("size_text":"2.1 MB","state":"queued","taken_has_time":true,"taken_ms":1714572189000,)"
        R"("verdict":"sizemismatch"})";
    EXPECT_EQ(item_value_text(item), value);
}

TEST(Item, KeepsVerdictsInLowerCaseUnlikeTheMediaReport) {
    using rescue::Verdict;
    struct Case {
        Verdict verdict;
        std::string_view item_text, report_word;
    };
    // Only SizeMismatch differs between the two spellings: items drop the underscore that the
    // report keeps.
    const Case cases[] = {
        {Verdict::Ok, "ok", "ok"},
        {Verdict::Truncated, "truncated", "truncated"},
        {Verdict::Unknown, "unknown", "unknown"},
        {Verdict::SizeMismatch, "sizemismatch", "size_mismatch"},
        {Verdict::Unreadable, "unreadable", "unreadable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdict_item_text(c.verdict), c.item_text);
        EXPECT_EQ(rescue::verdict_word(c.verdict), c.report_word);
    }
}

// Runs with the process's time zone set to `zone`, and back to what it was after.
class ZoneScope {
  public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive a change to the environment. tzset then makes the C library take up the new
    // zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was unset is removed again and not set to "", which the C library would
    // treat differently. The last tzset applies the restored zone.
    ~ZoneScope() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was not set at all.
    std::optional<std::string> m_old;
};

TEST(Item, LabelsTheLocalCaptureDate) {
    struct Case {
        const char* zone;
        std::uint64_t taken_ms;
        bool has_time;
        std::optional<std::string> label;
    };
    // POSIX zone strings count hours west of UTC, so JST-9 is nine hours ahead and EST5 five
    // behind. 1714521600000 is midnight UTC on May 1, hence 19:00 on April 30 under EST5. Zero
    // means no date, 253402207200000 is the last instant that gets a label, and an unknown zone
    // name reads as UTC.
    const Case cases[] = {
        {"UTC0", 0, true, std::nullopt},
        {"UTC0", 1714572189000, true, "2024-05-01 14:03:09"},
        {"UTC0", 1714572189999, false, "2024-05-01"},
        {"JST-9", 1714572189000, true, "2024-05-01 23:03:09"},
        {"JST-9", 1714579200000, false, "2024-05-02"}, // 15:00 UTC is the next day there
        {"EST5", 1714521600000, false, "2024-04-30"},
        {"UTC0", 253402207200000, true, "9999-12-30 22:00:00"},
        {"UTC0", 253402207200001, true, std::nullopt},
        {"Nowhere/Unknown", 1714572189000, true, "2024-05-01 14:03:09"},
    };
    for (const auto& c : cases) {
        // Built inside the loop, so the old zone is back before the next case sets its own.
        ZoneScope zone(c.zone);
        EXPECT_EQ(taken_label(c.taken_ms, c.has_time), c.label) << c.zone << " " << c.taken_ms;
    }
}

TEST(Item, NumbersEachCaptureDateAfterItsHighestNumber) {
    // Pins the zone so that the instants below fall on the same dates on any machine.
    ZoneScope zone("UTC0");
    // kMay1Later is 47 minutes after kMay1's 14:03:09 on the same day; kMay2 is exactly 24 hours
    // after kMay1.
    constexpr std::uint64_t kMay1 = 1714572189000, kMay1Later = 1714575000000, kMay2 = 1714658589000;
    auto item = [](std::uint64_t taken_ms, bool has_time, std::uint32_t seq) {
        Item made;
        made.taken_ms = taken_ms;
        made.taken_has_time = has_time;
        made.seq = seq;
        return made;
    };
    // A seq of 0 means not numbered yet. The two items with taken_ms 0 form one group whatever
    // their has_time flag says, and get 1 and 2.
    std::vector<Item> items = {
        item(kMay1, false, 1), item(kMay1Later, false, 0), item(kMay1, false, 3),
        item(kMay2, false, 0), item(0, false, 0),          item(0, true, 0),
        item(kMay1, true, 0),  item(kMay1, true, 0),       item(kMay1Later, false, 0),
    };
    // Numbers are given in list order within a group: the second item takes 4 and the last one 5,
    // because the highest number already present on May 1 is 3, even though that item comes later
    // than the second.
    assign_day_seq(items);
    std::vector<std::uint32_t> seqs;
    for (const auto& numbered : items)
        seqs.push_back(numbered.seq);
    // May 1 keeps 1 and 3 and goes on at 4; with a time of day the instant is its own group.
    EXPECT_EQ(seqs, (std::vector<std::uint32_t>{1, 4, 3, 1, 1, 2, 1, 2, 5}));
}

} // namespace
} // namespace qv
