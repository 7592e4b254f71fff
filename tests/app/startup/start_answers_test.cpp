/*
 * Checks the answers prepared ahead for the page's first questions: which calls make_start_answers
 * covers for a queued path, a folder or a show request, and that the values match what the
 * commands return. It works on real files in temporary folders, and asked() reduces the JSON page
 * to "command arguments" strings so that order, repeats and omissions show in one comparison. The
 * last tests cover StartAnswers: start makes the answers through a launcher supplied by the
 * caller, take gives out the page text once, and take_held gives out a listing that was kept back
 * from the page.
 */
#include "src/app/start_answers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/json/json.hpp"
#include "src/commands/external_input/external_input.hpp"
#include "src/commands/history/history_store.hpp"
#include "src/commands/image/thumbnail.hpp"
#include "src/commands/metadata/metadata.hpp"
#include "src/commands/scanner/folder_listing.hpp"
#include "src/commands/state/app_state.hpp"
#include "tests/image_core/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace vistelo::app {
namespace {

using vistelo::testing::TempDir;

// A parse failure marks the test failed but lets it go on with a default value, because the ASSERT
// macros cannot be used in a function that returns something.
json::Value parsed(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : json::Value();
}

// What the page would ask at start, as {cmd, args} in compact JSON, in order.
std::vector<std::string> asked(const json::Value& start) {
    std::vector<std::string> out;
    for (const auto& answer : start.find("answers")->as_array()) {
        out.push_back(answer.find("cmd")->as_string() + " " + json::write_compact(*answer.find("args")));
    }
    return out;
}

// Returns the first answer for the command, which for the repeated thumbnail calls is the lowest
// row. The reference points into `start`, so the caller has to keep that value alive.
const json::Value& value_of(const json::Value& start, std::string_view cmd) {
    for (const auto& answer : start.find("answers")->as_array()) {
        if (answer.find("cmd")->as_string() == cmd) return *answer.find("value");
    }
    // Static, so that the reference returned after a failure stays valid.
    static const json::Value none;
    ADD_FAILURE() << "no answer for " << cmd;
    return none;
}

TEST(StartAnswers, OnePictureGetsItsClassificationListingAndIdentity) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string picture = folder + "/b.png";
    vistelo::testing::write_file(picture, vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(4, 3)));
    vistelo::testing::write_file(folder + "/a.png", vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));

    const json::Value start = parsed(make_start_answers({picture}).page);
    EXPECT_EQ(start.find("picture")->as_string(), picture);
    // The listing is asked for the picture's parent folder, although only the picture was queued.
    // Comparing the whole vector also fixes the order of the answers.
    EXPECT_EQ(asked(start), (std::vector<std::string>{
                                "load_app_state {}",
                                "classify_external_paths {\"paths\":[\"" + picture + "\"]}",
                                "scan_folder {\"folder\":\"" + folder + "\",\"sortMode\":\"natural\"}",
                                "get_file_identity {\"path\":\"" + picture + "\"}",
                            }));
    // Each answer is what the command answers to the same call.
    EXPECT_EQ(json::write_compact(value_of(start, "load_app_state")),
              json::write_compact(state::app_state_to_json(state::read_app_state())));
    EXPECT_EQ(json::write_compact(value_of(start, "scan_folder")),
              json::write_compact(scanner::scan_folder_json(folder, "natural")));
    EXPECT_EQ(json::write_compact(value_of(start, "get_file_identity")),
              json::write_compact(*metadata::get_file_identity(picture)));
    const auto& images = value_of(start, "classify_external_paths").find("images")->as_array();
    // Stops the test here on a wrong size, since the next line indexes the first element.
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].as_string(), picture);
}

TEST(StartAnswers, APictureInALargeFolderLeavesTheListingToThePage) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const std::string picture = folder + "/a.png";
    vistelo::testing::write_file(picture, vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));
    // Together with the picture the folder now holds kMaxCarriedFolderEntries + 1 entries, one
    // over the bound. Only the scan_folder answer drops out; classification and identity stay.
    for (std::size_t i = 0; i < kMaxCarriedFolderEntries; ++i) vistelo::testing::write_file(folder + "/" + std::to_string(i), "");
    EXPECT_EQ(asked(parsed(make_start_answers({picture}).page)), (std::vector<std::string>{
                                                                "load_app_state {}",
                                                                "classify_external_paths {\"paths\":[\"" + picture + "\"]}",
                                                                "get_file_identity {\"path\":\"" + picture + "\"}",
                                                            }));
}

TEST(StartAnswers, AFolderIsListedAheadUpToTheHeldBound) {
    TempDir dir;
    // Too many for a picture's folder to carry its listing, not for a folder to hold it.
    const std::pair<std::size_t, bool> cases[] = {{kMaxCarriedFolderEntries + 1, true}, {kMaxHeldFolderEntries + 1, false}};
    for (const auto& [entries, listed] : cases) {
        const std::string folder = (dir / std::to_string(entries)).string();
        std::filesystem::create_directories(folder);
        // The files are empty and have no extension: the bound is about directory entries, not
        // about pictures.
        for (std::size_t i = 0; i < entries; ++i) vistelo::testing::write_file(folder + "/" + std::to_string(i), "");
        const auto made = make_start_answers({folder}, 10);
        const auto answers = asked(parsed(made.page));
        EXPECT_EQ(made.held.has_value(), listed) << entries;
        // A held listing is still named once in the page, so the count is 1 while its value sits
        // in made.held. Over the bound it is neither named nor held, and the page has to ask for
        // itself.
        EXPECT_EQ(std::ranges::count(answers, "scan_folder {\"folder\":\"" + folder + "\",\"sortMode\":\"natural\"}"),
                  listed ? 1 : 0)
            << entries;
    }
}

TEST(StartAnswers, AnythingButOnePictureGetsTheSettingsAlone) {
    TempDir dir;
    const std::string folder = dir.path().string();
    for (const char* name : {"a.png", "b.png"}) {
        vistelo::testing::write_file(folder + "/" + name,
                                     vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));
    }
    vistelo::testing::write_file(folder + "/notes.txt", "not a picture");
    // An empty queue, a file that is no picture, two pictures, and a picture that does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {folder + "/notes.txt"},
        {folder + "/a.png", folder + "/b.png"},
        {folder + "/missing.png"},
    };
    for (const auto& queued : cases) {
        const json::Value start = parsed(make_start_answers(queued).page);
        // The key is present with a JSON null rather than left out; find() would otherwise give a
        // null pointer here.
        EXPECT_TRUE(start.find("picture")->is_null()) << queued.size();
        EXPECT_EQ(asked(start), std::vector<std::string>{"load_app_state {}"}) << queued.size();
    }
}

// Points one variable at a folder for the test's length.
class EnvGuard {
public:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. A
    // variable that was set but empty is saved as an empty string, so it is restored as empty and
    // not unset.
    EnvGuard(const char* name, const std::filesystem::path& value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> saved_;
};

// Counts direct entries of any kind. A folder that does not exist sets ec and gives 0, so the
// caller need not know whether the cache folder was ever created.
std::size_t files_in(const std::filesystem::path& folder) {
    std::error_code ec;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Settings and cache in a folder of the test's own, and a folder of 30 pictures p0..p29 whose
// remembered file is p20.
struct PhotosFolder {
    // Has to stay the first member: the guards and the folder path are built from it, and since
    // members are destroyed in reverse order the environment is restored before it goes.
    TempDir dir;
    EnvGuard data{"XDG_DATA_HOME", dir / "data"};
    EnvGuard cache{"VISTELO_CACHE_DIR", dir / "cache"};
    std::string folder = (dir / "photos").string();
    PhotosFolder() {
        std::filesystem::create_directories(folder);
        const auto jpeg = vistelo::testing::jpeg_bytes(vistelo::testing::gradient_rgb(8, 6));
        // The numbers are not padded, so plain text order would put p10 before p2. Only natural
        // order makes the row equal to the number in the name.
        for (int i = 0; i < 30; ++i) vistelo::testing::write_file(folder + "/p" + std::to_string(i) + ".jpg", jpeg);
        history::FolderPositionStore positions;
        // The key is the full folder path and the value a bare file name; the expected identity
        // call joins the two. Members are initialised before the constructor body, so the save
        // below already goes to the redirected data folder.
        positions.single_positions[folder] = "p20.jpg";
        EXPECT_TRUE(history::save_folder_positions(positions).has_value());
    }
};

TEST(StartAnswers, OneFolderGetsItsListingRememberedFileAndTheThumbnailsOfItsFirstRows) {
    PhotosFolder photos;
    const TempDir& dir = photos.dir;
    const std::string& folder = photos.folder;

    // The uncached pass has to come first: it expects no thumbnail files, and the cached pass
    // leaves 11 of them in the same cache folder.
    for (const bool cached : {false, true}) {
        auto state = state::default_app_state();
        state.thumbnail_cache_enabled = cached;
        // Written before the answers are made, because they take the cache setting from the saved
        // state.
        ASSERT_TRUE(state::write_app_state(state).has_value());
        const auto made = make_start_answers({folder}, 10);
        const json::Value start = parsed(made.page);
        EXPECT_TRUE(start.find("picture")->is_null());
        EXPECT_EQ(start.find("folder")->as_string(), folder);
        // Natural order puts p20 at row 20: the list shows it at its bottom edge, rows 10 to 20.
        std::vector<std::string> expected = {
            "load_app_state {}",
            "classify_external_paths {\"paths\":[\"" + folder + "\"]}",
            "scan_folder {\"folder\":\"" + folder + "\",\"sortMode\":\"natural\"}",
            "get_folder_position {\"category\":\"single\",\"folder\":\"" + folder + "\"}",
            "get_file_identity {\"path\":\"" + folder + "/p20.jpg\"}",
        };
        // With the cache on, the answer is the path of a cached file; with it off, the image
        // itself travels as a data URL.
        const std::string thumbnail = cached ? "get_thumbnail_path" : "get_thumbnail_data_url";
        // Ten rows above the selection plus the selected row: 20 - 10 = 10 up to and including 20,
        // so 11 thumbnails.
        for (int i = 10; i <= 20; ++i) {
            expected.push_back(thumbnail + " {\"path\":\"" + folder + "/p" + std::to_string(i) + ".jpg\",\"size\":144}");
        }
        EXPECT_EQ(asked(start), expected) << cached;
        EXPECT_EQ(json::write_compact(value_of(start, "classify_external_paths")),
                  json::write_compact(external_input::to_json(external_input::classify_external_paths({folder}))));
        EXPECT_EQ(value_of(start, "get_folder_position").as_string(), "p20.jpg");
        // The listing is named, not carried: the core holds it for the page's ask.
        const auto& listing = start.find("answers")->as_array()[2];
        EXPECT_EQ(listing.find("value"), nullptr);
        EXPECT_TRUE(listing.find("held")->as_bool());
        // The page carries the name and arguments of the call, and made.held carries them again
        // with the value. The two must agree, or the page's later ask would not be recognised as
        // the same call.
        ASSERT_TRUE(made.held.has_value());
        EXPECT_EQ(made.held->cmd, "scan_folder");
        EXPECT_EQ(json::write_compact(made.held->args), json::write_compact(*listing.find("args")));
        EXPECT_EQ(json::write_compact(made.held->value), json::write_compact(scanner::scan_folder_json(folder, "natural")));
        const std::string p10 = folder + "/p10.jpg";
        // value_of finds the first thumbnail, row 10. The command is run again here for
        // comparison, but p10 is already among the 11 rows, so in the cached pass this adds no
        // twelfth file to the count below.
        EXPECT_EQ(value_of(start, thumbnail).as_string(),
                  cached ? *image::get_thumbnail_path(p10, 144) : *image::get_thumbnail_data_url(p10, 144));
        // The cache gets the files the page's own asks would have made, and only when it is on.
        EXPECT_EQ(files_in(dir / "cache" / "thumbs"), cached ? 11u : 0u) << cached;
    }
}

TEST(StartAnswers, AShowRequestGetsWhatCarryingItOutAsks) {
    PhotosFolder photos;
    const std::string& folder = photos.folder;
    const std::string scan = "scan_folder {\"folder\":\"" + folder + "\",\"sortMode\":\"natural\"}";
    const auto identity = [&](int i) { return "get_file_identity {\"path\":\"" + folder + "/p" + std::to_string(i) + ".jpg\"}"; };
    // This test writes no app state of its own, and the expected thumbnails are data URLs rather
    // than cache paths.
    const auto thumbnails = [&](int first, int last) {
        std::vector<std::string> out;
        for (int i = first; i <= last; ++i) {
            out.push_back("get_thumbnail_data_url {\"path\":\"" + folder + "/p" + std::to_string(i) + ".jpg\",\"size\":144}");
        }
        return out;
    };
    const auto show = [](std::optional<std::string> image, std::optional<std::string> folder,
                         std::optional<std::string> select = std::nullopt) {
        automation::ShowRequest request;
        request.image = std::move(image);
        request.folder = std::move(folder);
        request.select = std::move(select);
        return request;
    };
    const auto joined = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // `asked` does double duty: besides the expected calls, its length decides below whether a
    // listing is held and whether the request counts as answered.
    struct Case {
        const char* what;
        automation::ShowRequest request;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"a folder: its remembered file", show(std::nullopt, folder),
         joined({"load_app_state {}", scan,
                 "get_folder_position {\"category\":\"single\",\"folder\":\"" + folder + "\"}", identity(20)},
                thumbnails(10, 20))},
        // Opened on it, the list is closed: no thumbnail shows.
        {"a file to select in it", show(std::nullopt, folder, folder + "/p3.jpg"), {"load_app_state {}", scan, identity(3)}},
        // Free Compare shows the picture; the folder is left alone.
        {"a picture", show(folder + "/p5.jpg", folder), {"load_app_state {}", identity(5)}},
        {"a folder that is gone", show(std::nullopt, folder + "/gone"), {"load_app_state {}"}},
    };
    for (const Case& c : cases) {
        // The queue is empty and the request stands alone. Unlike a queued path, it gets no
        // classify_external_paths answer in any row.
        const auto made = make_start_answers({}, 10, c.request);
        const json::Value start = parsed(made.page);
        // The lengths are 15 for the folder (4 calls and 11 thumbnails), 3 for the selected file,
        // 2 for the picture and 1 for the missing folder. Only the first two include scan_folder,
        // so more than 2 means a listing is held.
        EXPECT_EQ(made.held.has_value(), c.asked.size() > 2) << c.what;
        // A request with nothing carried for it leaves the page's start as it was.
        EXPECT_EQ(start.find("request")->as_bool(), c.asked.size() > 1) << c.what;
        // These two keys describe a queued path. A request leaves them null and is signalled by
        // the "request" flag alone.
        EXPECT_TRUE(start.find("folder")->is_null()) << c.what;
        EXPECT_TRUE(start.find("picture")->is_null()) << c.what;
        EXPECT_EQ(asked(start), c.asked) << c.what;
    }
    // A batch named at start is what the page opens first: the request gets nothing.
    const json::Value batch = parsed(make_start_answers({folder + "/p1.jpg"}, 10, show(std::nullopt, folder)).page);
    EXPECT_FALSE(batch.find("request")->as_bool());
    EXPECT_EQ(batch.find("picture")->as_string(), folder + "/p1.jpg");
}

TEST(StartAnswers, TheFirstRowsAreTheTopOfTheListOrTheRowsAboveTheSelection) {
    struct Case {
        // The expected rows are a half-open range: `last` is one past the final row, so first ==
        // last means no rows.
        std::size_t count, current, rows, first, last;
    };
    // While the current row fits into the first screen, the range starts at 0 and ends at rows or
    // count, whichever is smaller. Further down it ends with the current row: for {30, 20, 10}
    // last is 20 + 1 = 21 and first is 20 - 10 = 10. A current row past the end counts as the last
    // one, so 99 becomes 29 and gives 19 to 30. Zero rows or an empty list give an empty range.
    const Case cases[] = {
        {0, 0, 10, 0, 0},    {5, 0, 10, 0, 5},     {30, 0, 10, 0, 10},  {30, 9, 10, 0, 10},
        {30, 10, 10, 0, 11}, {30, 20, 10, 10, 21}, {30, 99, 10, 19, 30}, {30, 3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(first_screen_rows(c.count, c.current, c.rows), std::pair(c.first, c.last))
            << c.count << " " << c.current << " " << c.rows;
    }
}

TEST(StartAnswers, TakenOnceAndOnlyWhenStarted) {
    StartAnswers answers;
    // Nothing has been started, so there is nothing to wait for and take reports no answers.
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
    // The launcher runs the job at once on this thread, so the answers are complete when start
    // returns and a zero wait is enough.
    answers.start({}, std::nullopt, 0, [](std::function<void()> job) { job(); });
    auto taken = answers.take(std::chrono::milliseconds(0));
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(asked(parsed(*taken)), std::vector<std::string>{"load_app_state {}"});
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(StartAnswers, TheHeldListingAnswersTheFirstAskOfItsCommandOnlyWhenItIsTheSameCall) {
    TempDir dir;
    const std::string folder = dir.path().string();
    vistelo::testing::write_file(folder + "/a.png", vistelo::testing::png_bytes(vistelo::testing::gradient_rgb(2, 2)));
    const auto args = [](const std::string& folder, std::string_view sort) {
        json::Value v = json::Value::object();
        // Matching therefore has to compare the members, not the written text of the arguments.
        v.add("sortMode", std::string(sort));  // the page's key order need not be the core's
        v.add("folder", folder);
        return v;
    };
    struct Case {
        const char* what;
        std::string cmd;
        json::Value args;
        bool answered;
    };
    const Case cases[] = {
        {"the same call", "scan_folder", args(folder, "natural"), true},
        {"another order", "scan_folder", args(folder, "name"), false},
        {"another folder", "scan_folder", args(folder + "/x", "natural"), false},
    };
    // A new object per row, because one ask uses up the held listing.
    for (const Case& c : cases) {
        StartAnswers answers;
        answers.start({folder}, std::nullopt, 10, [](std::function<void()> job) { job(); });
        // The page is taken before the listing is asked for. The late case at the end shows that a
        // listing finished after an unsuccessful take is not given out.
        ASSERT_TRUE(answers.take(std::chrono::milliseconds(0)).has_value());
        // An ask for another command, even with the same arguments, gets nothing and leaves the
        // listing in place: the first row still receives it on the next line.
        EXPECT_EQ(answers.take_held("get_folder_position", args(folder, "natural")), std::nullopt) << c.what;
        const auto held = answers.take_held(c.cmd, c.args);
        EXPECT_EQ(held.has_value(), c.answered) << c.what;
        if (held) {
            EXPECT_EQ(json::write_compact(*held), json::write_compact(scanner::scan_folder_json(folder, "natural")));
        }
        // Taken by the first ask of its command: every later one is answered afresh.
        EXPECT_EQ(answers.take_held("scan_folder", args(folder, "natural")), std::nullopt) << c.what;
    }
    // Made after the page was served, it is held for no one.
    StartAnswers late;
    std::function<void()> held;
    // Parks the job instead of running it, so the test decides when the answers get made. `held`
    // is captured by reference and must outlive the call.
    late.start({folder}, std::nullopt, 10, [&held](std::function<void()> job) { held = std::move(job); });
    EXPECT_EQ(late.take(std::chrono::milliseconds(0)), std::nullopt);
    held();
    EXPECT_EQ(late.take_held("scan_folder", args(folder, "natural")), std::nullopt);
}

TEST(StartAnswers, NotMadeInTimeIsNotWaitedFor) {
    StartAnswers answers;
    std::function<void()> held;
    // The job is stored but not run, as if the work were still going on when the page is served.
    answers.start({}, std::nullopt, 0, [&held](std::function<void()> job) { held = std::move(job); });
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
    held();  // made after the page was served: nobody takes it
    // One take that came too early settles it: answers finished later are not delivered to a
    // second take either.
    EXPECT_EQ(answers.take(std::chrono::milliseconds(0)), std::nullopt);
}

}  // namespace
}  // namespace vistelo::app
