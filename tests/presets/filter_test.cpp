// The librarian's filter and the six sort orders.

#include "preset_test_support.h"

#include "presets/random_preset_names.h"
#include "support/host_locale.h"

using namespace velmora;
using namespace velmora::testing;

namespace
{
// Checks the order in which preset lists come out and what the filter lets through. The SortTest
// cases hand plain arrays of records straight to the static sort functions; the FilterTest cases
// go through the library of a FakeHost, which is rebuilt before its sort mode, filter or lists are
// read. Both kinds reduce a result to one comma-joined string of names, so a failure shows the
// whole order at once. The rows of a table run one after another on the same library, so each row
// sets the mode or the full filter again.
PresetRecord record(const juce::String& name, const juce::String& author, juce::StringArray tags)
{
    PresetRecord r;
    r.name = name;
    r.author = author;
    r.tags = tags;
    // The record holds its tags in natural order before it is compared: {"Sub", "Bass"} becomes
    // Bass, Sub, which the sorts by tags rely on.
    r.tags.sortNatural();
    // Runs last because a key has the form author:name, as in "Zarn:Same", and so needs both
    // fields set.
    r.updateKey();
    return r;
}

// Joins with a bare comma, so expected strings have no blank after it. An empty list gives an
// empty string, which is how the tables write "nothing passes".
juce::String namesOf(const juce::Array<PresetRecord>& records)
{
    juce::StringArray names;
    for (const auto& r : records)
        names.add(r.name);
    return names.joinIntoString(",");
}

// Adds nothing to PresetTest but gives the tests that need a host a suite name of their own.
class FilterTest : public PresetTest
{
};
} // namespace

TEST(SortTest, OrdersOfTheFourSortFunctions)
{
    // The records differ where the orders differ: 10 against 2 separates natural from plain order,
    // "alpha" shows where small letters go, one record has no tags, and "Bass" and "bass" differ
    // only in case.
    const juce::Array<PresetRecord> records{
        record("Bass 10", "zed", {"Sub", "Bass"}), record("alpha", "Amy", {}),
        record("Bass 2", "bob", {"Acid"}),          record("Zeta", "Zarn", {"bass"}),
    };
    struct Case
    {
        const char* what;
        // Wraps the sort functions in one signature, since the library sort takes no direction
        // flag and the others do.
        std::function<void(juce::Array<PresetRecord>&)> sort;
        const char* expected;
    };
    // Author order shows the rule for capitals: Amy, Zarn, bob, zed gives alpha, Zeta, Bass 2,
    // Bass 10. By tags the groups run none, Acid, Bass with Sub, then bass.
    const Case cases[] = {
        {"library: plain, by code point", [](auto& r) { PluginPresetManager::sortPresetsForLibrary(r); },
         "Bass 10,Bass 2,Zeta,alpha"},
        {"name ascending: natural, capitals first", [](auto& r) { PluginPresetManager::sortPresetsByName(r, false); },
         "Bass 2,Bass 10,Zeta,alpha"},
        {"name descending", [](auto& r) { PluginPresetManager::sortPresetsByName(r, true); },
         "alpha,Zeta,Bass 10,Bass 2"},
        {"tags ascending: untagged first", [](auto& r) { PluginPresetManager::sortPresetsByTags(r, false); },
         "alpha,Bass 2,Bass 10,Zeta"},
        {"tags descending: untagged last", [](auto& r) { PluginPresetManager::sortPresetsByTags(r, true); },
         "Zeta,Bass 10,Bass 2,alpha"},
        {"author ascending", [](auto& r) { PluginPresetManager::sortPresetsByAuthor(r, false); },
         "alpha,Zeta,Bass 2,Bass 10"},
        {"author descending", [](auto& r) { PluginPresetManager::sortPresetsByAuthor(r, true); },
         "Bass 10,Bass 2,Zeta,alpha"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The sorts work in place, so each row starts from a fresh copy and not from the order the
        // row before left behind.
        juce::Array<PresetRecord> copy = records;
        c.sort(copy);
        EXPECT_EQ(namesOf(copy), c.expected);
    }
}

// Within one author or one set of tags the names are in natural order, ascending whichever way
// the groups go: the list reads the same after every sort, however the records came.
TEST(SortTest, TiesSortByName)
{
    // Five records share the author Pack and the tag Bass; the three by Zarn are two without tags
    // and one tagged Sub. That makes two author groups and three tag groups.
    const juce::Array<PresetRecord> records{
        record("Sub 10", "Pack", {"Bass"}), record("Acid", "Zarn", {}),      record("Sub 2", "Pack", {"Bass"}),
        record("Bell", "Pack", {"Bass"}),   record("Zap", "Zarn", {}),       record("bright", "Pack", {"Bass"}),
        record("Air", "Pack", {"Bass"}),    record("Mono", "Zarn", {"Sub"}),
    };
    struct Case
    {
        const char* what;
        std::function<void(juce::Array<PresetRecord>&)> sort;
        const char* expected;
    };
    // In the Pack group "bright" comes last because capitals go before small letters, and "Sub 2"
    // goes before "Sub 10" because the order is natural.
    const Case cases[] = {
        {"author ascending", [](auto& r) { PluginPresetManager::sortPresetsByAuthor(r, false); },
         "Air,Bell,Sub 2,Sub 10,bright,Acid,Mono,Zap"},
        {"author descending", [](auto& r) { PluginPresetManager::sortPresetsByAuthor(r, true); },
         "Acid,Mono,Zap,Air,Bell,Sub 2,Sub 10,bright"},
        {"tags ascending", [](auto& r) { PluginPresetManager::sortPresetsByTags(r, false); },
         "Acid,Zap,Air,Bell,Sub 2,Sub 10,bright,Mono"},
        {"tags descending", [](auto& r) { PluginPresetManager::sortPresetsByTags(r, true); },
         "Mono,Air,Bell,Sub 2,Sub 10,bright,Acid,Zap"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Every rotation of the input gives the one order.
        for (int start = 0; start < records.size(); ++start)
        {
            juce::Array<PresetRecord> copy;
            // The index wraps at the end: with eight records and a start of 6 the copy holds 6, 7,
            // then 0 to 5. A sort that left equal records in the order they came would fail for
            // some start.
            for (int i = 0; i < records.size(); ++i)
                copy.add(records[(start + i) % records.size()]);
            c.sort(copy);
            EXPECT_EQ(namesOf(copy), c.expected) << "starting at " << start;
        }
    }
}

TEST_F(FilterTest, SortModesOfTheFilteredList)
{
    FakeHost host({presetText("Bass 10", "Zarn", "Sub"), presetText("Bass 2", "Zarn", "Acid"),
                   presetText("alpha", "Zarn"), presetText("Zeta", "Zarn", "Bass")});
    auto& library = *host.library;
    library.rebuildLibrary();

    // Modes 1 and 2 go by name and 3 and 4 by tags, up and down. Mode 7 must give the same plain
    // order as mode 0.
    const std::pair<int, const char*> modes[] = {
        {0, "Bass 10,Bass 2,Zeta,alpha"}, {1, "Bass 2,Bass 10,Zeta,alpha"}, {2, "alpha,Zeta,Bass 10,Bass 2"},
        {3, "alpha,Bass 2,Zeta,Bass 10"}, {4, "Bass 10,Zeta,Bass 2,alpha"}, {7, "Bass 10,Bass 2,Zeta,alpha"},
    };
    for (const auto& [mode, expected] : modes)
    {
        SCOPED_TRACE(mode);
        // The new mode must show in the filtered list at once, with no rebuild in between.
        library.setSortMode(mode);
        EXPECT_EQ(namesOf(library.getFilteredPresets()), expected);
    }
}

TEST_F(FilterTest, FilterTable)
{
    FakeHost host({presetText("Sub Bass 2", "Zarn", "Sub"), presetText("BASSLINE", "Zarn"),
                   presetText("Lead", "Zarn", "bass"), presetText("Pluck", "Other", "Sub;Short")});
    auto& library = *host.library;
    host.writeUserFile("Mine.velmoraPreset", presetText("Mine", "User", "Sub"));
    host.writeUserFile("Bass Mine.velmoraPreset", presetText("Bass Mine", "User"));
    library.rebuildLibrary();
    // Favourites are given as author:name keys. The empty entry must not add a preset to the
    // favourites rows.
    library.setFavourites({"User:Mine", "Zarn:Lead", ""});

    struct Case
    {
        const char* what;
        juce::String search;
        bool user, favourite;
        juce::StringArray tags, authors;
        const char* expected;
    };
    // "Lead" carries the tag "bass" but is missing from the "bass" search, which shows that tags
    // are not searched. In the row with all tests, "i" leaves BASSLINE, Bass Mine and Mine, and of
    // these only Mine has the tag Sub.
    const Case cases[] = {
        {"everything", "", false, false, {}, {}, "BASSLINE,Bass Mine,Lead,Mine,Pluck,Sub Bass 2"},
        {"search names only, ignoring case", "bass", false, false, {}, {}, "BASSLINE,Bass Mine,Sub Bass 2"},
        {"user presets", "", true, false, {}, {}, "Bass Mine,Mine"},
        {"favourites", "", false, true, {}, {}, "Lead,Mine"},
        {"user and favourite", "", true, true, {}, {}, "Mine"},
        {"any selected tag", "", false, false, {"Short", "bass"}, {}, "Lead,Pluck"},
        {"tags are case-sensitive", "", false, false, {"Bass"}, {}, ""},
        {"one of the authors", "", false, false, {}, {"Other", "User"}, "Bass Mine,Mine,Pluck"},
        {"all tests together", "i", false, false, {"Sub"}, {"User", "Zarn"}, "Mine"},
        {"nothing passes", "zzz", false, false, {}, {}, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each call passes all five criteria, so nothing carries over from the row before.
        EXPECT_EQ(namesOf(library.setFilter(c.search, c.user, c.favourite, c.tags, c.authors)), c.expected);
    }

    // A filter that nothing passes leaves nothing to select.
    library.setFilter("zzz", false, false, {}, {});
    EXPECT_FALSE(library.selectPreset(0));
}

// Hosts set the user's locale; under a Turkish one the C library folds "i" to a dotted capital.
// The librarian's search, its tag and author lists, its sorts and its random names read the same
// as under any other locale.
TEST_F(FilterTest, SearchSortAndTagsUnderATurkishLocale)
{
    // Comes before the host is built, so that the scan and the making of the records run under
    // this locale too.
    VELMORA_UNDER_TURKISH_LOCALE(locale);
    FakeHost host({presetText("Init", "ivan", "iron;Jazz"), presetText("INIT Sub", "Ida", "Ice"),
                   presetText("Sine Bass", "Jo", "bass"), presetText("SINE Lead", "Jo"),
                   presetText("Sub Sine", "Jo", "Jazz;ice"), presetText("Lead", "Jo")});
    auto& library = *host.library;
    library.rebuildLibrary();

    struct Case
    {
        juce::String search;
        const char* expected;
    };
    // The three spellings of "init" must find the same two presets. "INIT Sub" is listed before
    // "Init" because the list is in plain order and a capital N precedes a small n.
    const Case cases[] = {
        {"init", "INIT Sub,Init"},
        {"INIT", "INIT Sub,Init"},
        {"Init", "INIT Sub,Init"},
        {"SINE", "SINE Lead,Sine Bass,Sub Sine"},
        {"sine", "SINE Lead,Sine Bass,Sub Sine"},
        {juce::String::fromUTF8("\xC4\xB1nit"), ""}, // the dotless i is a letter of its own
        {"lead", "Lead,SINE Lead"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(namesOf(library.setFilter(c.search, false, false, {}, {})), c.expected);
    }

    // Natural order ignoring case: "iron" before "Jazz" (a dotted capital would sort after J);
    // "ice" and "Ice" are equal ignoring case and may come in either order.
    const juce::StringArray tags = library.getAllTags();
    // The documents list six tags, and Jazz occurs twice, so five remain. The check stops the test
    // here because the lines below read up to index 4.
    ASSERT_EQ(tags.size(), 5) << tags.joinIntoString(",");
    EXPECT_EQ(tags[0], "bass");
    juce::StringArray equalIgnoringCase(tags[1], tags[2]);
    // Sorting with case taken into account puts "Ice" before "ice", so the comparison holds
    // whichever came first.
    equalIgnoringCase.sort(false);
    EXPECT_EQ(equalIgnoringCase, juce::StringArray("Ice", "ice")) << tags.joinIntoString(",");
    EXPECT_EQ(juce::StringArray(tags[3], tags[4]), juce::StringArray("iron", "Jazz"));
    // Ignoring case matters here: by code point "ivan" would come after "Jo".
    EXPECT_EQ(library.getAllAuthors(), juce::StringArray("Ida", "ivan", "Jo"));

    // The last row left the filter at "lead", which hides "Init"; without this reset the loop
    // below would find no record to check.
    library.setFilter({}, false, false, {}, {});
    // A record's own tags read in the same order.
    for (const auto& record : library.getFilteredPresets())
    {
        if (record.name == "Init")
        {
            EXPECT_EQ(record.tags, juce::StringArray("iron", "Jazz"));
        }
    }

    // Random names are English words: no dotted capital, no dotless small letter.
    juce::Random random(1);
    // The fixed seed gives the same 200 names on each run, so a failure can be repeated.
    for (int i = 0; i < 200; ++i)
    {
        const juce::String name = randomPresetName(random);
        for (const juce::juce_wchar c : {juce::juce_wchar(0x130), juce::juce_wchar(0x131)})
            EXPECT_LT(name.indexOfChar(c), 0) << name;
    }
    EXPECT_EQ(capitaliseWord("ice"), "Ice");
    EXPECT_EQ(capitaliseWord("FBI"), "Fbi");
}
