/*
 * Pins down the saved text form of folder histories and remembered positions. Tables of raw JSON
 * are decoded and compared with whole expected stores, and encoded stores are compared byte for
 * byte. Histories tolerate bad entries while positions do not; text refused at the root yields an
 * empty store in both. The last test moves images from old history entries into a position map,
 * since encoding a history leaves them out.
 */
#include <gtest/gtest.h>

#include "src/commands/history/history_store.hpp"

namespace vistelo::history {
namespace {

HistoryList folders(std::initializer_list<const char*> names) {
    HistoryList out;
    for (auto n : names) out.push_back({n, std::nullopt});
    return out;
}

// The root must hold exactly three lists, as named keys or as an array; a missing or repeated
// list, trailing text or a byte order mark empties the whole store. Unknown root keys are ignored.
TEST(HistoryDecoding, StrictRootLenientLists) {
    struct Case {
        const char* text;
        HistoryStore expected;
    };
    const HistoryStore empty;
    HistoryStore one_each{folders({"a"}), folders({"b"}), folders({"c"})};
    // A list value of the wrong type, here null and an object, counts as an empty list and leaves
    // its neighbour intact.
    HistoryStore only_a{folders({}), folders({"x"}), folders({})};
    // The five unusable elements after s keep their places, so nine elements give nine entries.
    HistoryStore mixed{
        {{"s", std::nullopt}, {}, {}, {}, {}, {}, {"f", std::nullopt}, {"g", "img.png"}, {"h", std::nullopt}},
        {}, {}};
    const Case cases[] = {
        {"", empty},
        {"  \n", empty},
        {R"({"single_folder_history":["a"],"compare_a_history":["b"],"compare_b_history":["c"]})", one_each},
        {R"([["a"],["b"],["c"]])", one_each},
        {R"([["a"],["b"]])", empty},
        {R"([[],[],[],[]])", empty},
        {R"({"single_folder_history":["a"],"compare_a_history":["b"]})", empty},  // one list missing
        {R"({"single_folder_history":[],"compare_a_history":[],"compare_a_history":[],"compare_b_history":[]})", empty},
        {R"({"single_folder_history":null,"compare_a_history":["x"],"compare_b_history":{"folder":"y"},"other":1})", only_a},
        {R"({"single_folder_history":[],"compare_a_history":["x"],"compare_b_history":[]} x)", empty},
        {"\xEF\xBB\xBF{\"single_folder_history\":[],\"compare_a_history\":[],\"compare_b_history\":[]}", empty},
        {"null", empty},
        // One entry per element: unusable elements become empty folders in place.
        {R"({"single_folder_history":["s", null, 3, [], {"last_image":"x"}, {"folder":1},
              {"folder":"f","last_image":null}, {"folder":"g","last_image":"img.png","x":0},
              {"folder":"h","folder":"h","last_image":null}],
            "compare_a_history":[],"compare_b_history":[]})", mixed},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_history_store(c.text), c.expected) << c.text;
    // A last image of the wrong type costs the entry its folder too, whereas null just means no
    // image.
    EXPECT_EQ(decode_history_store(R"({"single_folder_history":[{"folder":"q","last_image":5}],
                                       "compare_a_history":[],"compare_b_history":[]})")
                  .single_folder_history,
              HistoryList{HistoryEntry{}});
}

// Maps left out are empty, so an array of one is enough, but four are too many. One null map or
// null value also discards the valid maps beside it.
TEST(FolderPositionDecoding, StrictMaps) {
    struct Case {
        const char* text;
        FolderPositionStore expected;
    };
    const FolderPositionStore empty;
    FolderPositionStore single{{{"A", "1.png"}}, {}, {}};
    // Inside a map a repeated folder keeps its last value, unlike a repeated key at the root.
    FolderPositionStore later_wins{{{"d", "2.png"}}, {}, {}};
    const Case cases[] = {
        {"", empty},
        {R"({"single_positions":{"A":"1.png"}})", single},
        {R"([{"A":"1.png"}])", single},
        {R"([{},{},{},{}])", empty},
        {R"({"single_positions":{"A":"1.png"},"compare_a_positions":{"x":null}})", empty},
        {R"({"single_positions":{"A":"1.png"},"compare_b_positions":null})", empty},
        {R"({"single_positions":{},"single_positions":{}})", empty},
        {R"({"single_positions":{"d":"1.png","d":"2.png"},"other":[1]})", later_wins},
        {"7", empty},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_folder_positions(c.text), c.expected) << c.text;
}

TEST(HistoryEncoding, ExactLayout) {
    EXPECT_EQ(encode_history_store({}),
              "{\n  \"single_folder_history\": [],\n  \"compare_a_history\": [],\n  \"compare_b_history\": []\n}");
    HistoryStore one{{{"C:\\pics", "legacy.png"}}, {}, {}};
    const std::string nine_lines =
        "{\n  \"single_folder_history\": [\n    {\n      \"folder\": \"C:\\\\pics\"\n    }\n  ],\n"
        "  \"compare_a_history\": [],\n  \"compare_b_history\": []\n}";
    EXPECT_EQ(encode_history_store(one), nine_lines);  // the legacy last image is not written
    EXPECT_EQ(decode_history_store(nine_lines).single_folder_history, folders({"C:\\pics"}));

    // Keys come out in byte order: 0x42, 0x62, then 0xC3, whose character is written raw and not
    // escaped.
    FolderPositionStore p{{{"b", "2"}, {"B", "1"}, {"\xC3\xA9", "3"}}, {}, {}};
    EXPECT_EQ(encode_folder_positions(p),
              "{\n  \"single_positions\": {\n    \"B\": \"1\",\n    \"b\": \"2\",\n    \"\xC3\xA9\": \"3\"\n  },\n"
              "  \"compare_a_positions\": {},\n  \"compare_b_positions\": {}\n}");
}

TEST(MigrateLastImages, FirstUsableLegacyValueWinsAndNothingIsReplaced) {
    PositionMap map{{"kept", ""}};
    // The empty folder is skipped, f takes first.png and ignores second.png, kept holds its empty
    // string because the key exists, and g and h offer no usable image. The result tells whether
    // the map changed, hence false on the second pass.
    HistoryList list{{"", "x.png"}, {"f", "first.png"}, {"f", "second.png"}, {"kept", "new.png"},
                     {"g", ""}, {"h", std::nullopt}};
    EXPECT_TRUE(migrate_last_images(map, list));
    EXPECT_EQ(map, (PositionMap{{"kept", ""}, {"f", "first.png"}}));
    EXPECT_FALSE(migrate_last_images(map, list));
    EXPECT_FALSE(migrate_last_images(map, {}));
}

}  // namespace
}  // namespace vistelo::history
