// The pack store over the real catalogue: tile layout, search, badges, the pack page's sorting
// and auditions, the pack builder's file and its read-back, and pack files that are not packs.
// Offscreen pictures of the grid and a pack page go to VELMORA_SHOT_DIR when it is set.

#include "browser/settings_panel.h"
#include "browser/store_component.h"
#include "editor/editor_fixture.h"
#include "support/block_driver.h"
#include "widgets/headless.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test
{
namespace
{
struct StorePanelRig : EditorRig
{
    StorePanelRig()
    {
        editor->togglePresetPanel();
        auto& panel = editor->getPresetPanel();
        panel.buttonClicked(&panel.getStoreTab());
        // The start-up preset notification is posted; once delivered it no longer resets the store.
        runMessages(100);
    }
    StoreComponent& store() { return dynamic_cast<StoreComponent&>(editor->getPresetPanel().getStore()); }
    ZNStoreManager& catalogue() { return processor->getStoreManager(); }
    bool previewing() { return processor->isPreviewActive(); }

    // A real pack preset with its name, tags and author replaced.
    std::unique_ptr<juce::XmlElement> preset(const juce::String& name, const juce::String& tags,
                                             const juce::String& author)
    {
        auto document = std::make_unique<juce::XmlElement>(*catalogue().items[0]->presets[0]);
        document->setAttribute("name", name);
        document->setAttribute("tags", tags);
        document->setAttribute("author", author);
        return document;
    }

    // Replaces the catalogue with items of these names (and texts that must not match a search).
    void setCatalogue(const juce::StringArray& names)
    {
        auto& items = catalogue().items;
        items.clear();
        for (const auto& name : names)
        {
            auto* item = items.add(new StoreItem());
            item->name = name;
            item->description = "deep description";
            item->author = "Zed Author";
            item->sku = "sku.hidden";
            item->price = "$1.00 USD";
        }
        store().storeItemsChanged();
    }

    juce::StringArray shownNames()
    {
        juce::StringArray names;
        for (auto* tile : store().getGrid().getTiles())
            names.add(tile->getItem()->name);
        return names;
    }
};

struct TempFolder
{
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("velmora_store_test", "");
};
juce::Image snapshot(juce::Component& c) { return c.createComponentSnapshot(c.getLocalBounds(), true, 1.0f); }

void press(juce::Component& c, juce::Point<float> at)
{
    const auto now = juce::Time::getCurrentTime();
    c.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                 juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f,
                                 0.0f, &c, &c, now, at, now, 1, false));
}
} // namespace

TEST(Store, TilesSitInFiveColumnsAndTheGridEndsAtTheLastTile)
{
    initialiseJuce();
    struct Case
    {
        int packs;
        int height;
    };
    for (const Case c : { Case { 0, 0 }, Case { 3, 449 }, Case { 5, 449 }, Case { 6, 898 } })
    {
        SCOPED_TRACE(c.packs);
        juce::OwnedArray<StoreItem> items;
        juce::Array<StoreItem*> pointers;
        for (int i = 0; i < c.packs; ++i)
            pointers.add(items.add(new StoreItem()));
        StoreGridView grid;
        grid.setBounds(11, 0, 1790, 999);
        grid.setItems(pointers);
        EXPECT_EQ(grid.getHeight(), c.height);
        EXPECT_EQ(grid.getX(), 11);
        EXPECT_EQ(grid.getWidth(), 1790);
        ASSERT_EQ(grid.getTiles().size(), c.packs);
        for (int i = 0; i < c.packs; ++i)
            EXPECT_EQ(grid.getTiles()[i]->getBounds(),
                      juce::Rectangle<int>(42 + (i % 5) * 349, 42 + (i / 5) * 449, 307, 407));
    }
    // The sixth tile opens the second row at the left.
    juce::OwnedArray<StoreItem> items;
    juce::Array<StoreItem*> six;
    for (int i = 0; i < 6; ++i)
        six.add(items.add(new StoreItem()));
    StoreGridView grid;
    grid.setItems(six);
    EXPECT_EQ(grid.getTiles()[5]->getPosition(), juce::Point<int>(42, 491));
}

TEST(Store, TheBuiltInPacksFillOneRowOfTheStore)
{
    StorePanelRig rig;
    auto& store = rig.store();
    ASSERT_TRUE(store.isVisible());
    EXPECT_EQ(store.getBounds(), juce::Rectangle<int>(196, 0, 1852, 1209));
    EXPECT_EQ(store.getGridViewport().getBounds(), juce::Rectangle<int>(20, 126, 1812, 999));
    EXPECT_EQ(store.getPackBuilder().getBounds(), store.getGridViewport().getBounds());
    EXPECT_EQ(store.getPackDetail().getBounds(), juce::Rectangle<int>(4, 4, 1844, 1201));
    ASSERT_EQ(rig.catalogue().items.size(), 3);
    EXPECT_EQ(store.getGrid().getTiles().size(), 3);
    EXPECT_EQ(store.getGrid().getHeight(), 449);
    for (auto* tile : store.getGrid().getTiles())
    {
        EXPECT_TRUE(tile->hasThumbnail()) << tile->getItem()->name;
        EXPECT_EQ(tile->getThumbnailArea(), juce::Rectangle<float>(20, 20, 267, 265));
        EXPECT_EQ(tile->getBadgeArea(), juce::Rectangle<float>(192, 0, 115, 42));
        EXPECT_EQ(tile->getNameLabel().getBounds(), juce::Rectangle<int>(20, 305, 267, 34));
        EXPECT_EQ(tile->getPriceLabel().getBounds(), juce::Rectangle<int>(80, 359, 207, 28));
        // The built-in packs' presets are in the library: installed, no price asked.
        EXPECT_EQ(tile->getPriceLabel().getText(), "Installed") << tile->getItem()->name;
        // A click on the name reaches the tile (which opens the pack); one on the price does not.
        EXPECT_EQ(tile->getComponentAt(150, 320), tile);
        EXPECT_EQ(tile->getComponentAt(250, 372), &tile->getPriceLabel());
    }
    saveShot(rig.editor->getPresetPanel(), "store_grid");

    // A pack whose presets are not in the library shows its price.
    auto absent = rig.preset("Absent", "", "Not Here");
    rig.setCatalogue({ "Not Here" });
    rig.catalogue().items[0]->presets.add(absent.release());
    rig.store().storeItemsChanged();
    ASSERT_EQ(store.getGrid().getTiles().size(), 1);
    EXPECT_EQ(store.getGrid().getTiles()[0]->getPriceLabel().getText(), "$1.00 USD");
}

TEST(Store, ThePacksAreReadWhenTheStoreIsFirstShownNotWhenTheEditorOpens)
{
    EditorRig rig;
    const auto& catalogue = rig.processor->getStoreCatalogue();
    rig.editor->togglePresetPanel();
    EXPECT_TRUE(catalogue.items.isEmpty()) << "the library tab needs no packs";
    auto& panel = rig.editor->getPresetPanel();
    panel.buttonClicked(&panel.getStoreTab());
    EXPECT_EQ(catalogue.items.size(), 3);
    EXPECT_EQ(dynamic_cast<StoreComponent&>(panel.getStore()).getGrid().getTiles().size(), 3);
}

TEST(Store, SearchIsTrimmedIgnoresCaseAndLooksAtNamesOnly)
{
    StorePanelRig rig;
    rig.setCatalogue({ "Deep Bass", "Acid Lines", "bass station", "Wide" });
    struct Case
    {
        const char* typed;
        juce::StringArray shown;
    };
    const Case cases[] = {
        { "", { "Deep Bass", "Acid Lines", "bass station", "Wide" } },
        { "    ", { "Deep Bass", "Acid Lines", "bass station", "Wide" } },
        { "  BASS ", { "Deep Bass", "bass station" } },
        { "s st", { "bass station" } },
        { "ACID", { "Acid Lines" } },
        { "description", {} },
        { "Zed", {} },
        { "sku.hidden", {} },
        { "1.00", {} },
    };
    auto& field = rig.store().getSearchField();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typed);
        field.setText(c.typed, true);
        runMessages(10);
        EXPECT_EQ(rig.shownNames(), c.shown);
        EXPECT_EQ(rig.store().getGrid().getHeight(), c.shown.isEmpty() ? 0 : 449);
    }

    // A catalogue change while the store is hidden shows when it is next opened, search kept.
    field.setText("bass", true);
    runMessages(10);
    auto& panel = rig.editor->getPresetPanel();
    panel.buttonClicked(&panel.getLibraryTab());
    rig.catalogue().items.add(new StoreItem())->name = "Bass Two";
    rig.catalogue().sendSynchronousChangeMessage();
    panel.buttonClicked(&panel.getStoreTab());
    EXPECT_EQ(rig.shownNames(), juce::StringArray({ "Deep Bass", "bass station", "Bass Two" }));
}

TEST(Store, BadgesFollowTheFlag)
{
    initialiseJuce();
    struct Case
    {
        int flag;
        const char* text;
        juce::uint32 colour; // the badge's square top-left corner, or the tile where none is drawn
    };
    const Case cases[] = { { 0, "", 0xff2d2a26 }, { 1, "NEW!", 0xff21bd65 }, { 2, "SALE", 0xfff1d154 },
                           { 3, "", 0xff2d2a26 }, { -1, "", 0xff2d2a26 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.flag);
        StoreItem item;
        item.name = "Pack";
        item.flag = c.flag;
        StoreItemComponent tile(&item);
        tile.setSize(307, 407);
        EXPECT_EQ(tile.getBadgeText(), juce::String(c.text));
        const auto image = snapshot(tile);
        EXPECT_EQ(image.getPixelAt(193, 1).getARGB(), c.colour);
        // The badge's top-right corner is rounded: the tile shows there whatever the flag.
        EXPECT_EQ(image.getPixelAt(306, 0).getARGB(), 0xff2d2a26u);
    }
}

// A pack's version and flag are stored numbers: anything but a plain decimal whole number is 0,
// reported with the pack's name.
TEST(Store, APacksVersionAndFlagAreReadAsStoredNumbers)
{
    initialiseJuce();
    const struct
    {
        const char* text;
        int value;
    } cases[] = { { "7", 7 }, { "-1", -1 }, { "2.0", 2 }, { "5abc", 0 }, { " 5", 0 }, { "0x10", 0 }, { "1,5", 0 },
                  { "", 0 }, { "\u0665", 0 }, { "0.3e", 0 }, { "2.5", 0 }, { "1e99", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        juce::XmlElement document("StoreItem");
        document.setAttribute("name", "Numbers");
        document.setAttribute("version", juce::String::fromUTF8(c.text));
        document.setAttribute("flag", juce::String::fromUTF8(c.text));
        juce::String problem;
        ::testing::internal::CaptureStdout();
        const auto item = readPackText(document.toString(), problem);
        const std::string said = ::testing::internal::GetCapturedStdout();
        ASSERT_NE(item, nullptr) << problem;
        EXPECT_EQ(item->version, c.value);
        EXPECT_EQ(item->flag, c.value);
        EXPECT_EQ(said.find("pack \"Numbers\" has version") != std::string::npos, c.value == 0) << said;
    }
}

TEST(Store, PackPageShowsThePackAndSortsLikeTheLibrarian)
{
    StorePanelRig rig;
    auto& store = rig.store();
    auto* pack = rig.catalogue().items[1];
    press(*store.getGrid().getTiles()[1], { 150.0f, 320.0f }); // on the name
    auto& page = store.getPackDetail();
    ASSERT_TRUE(page.isVisible());
    EXPECT_FALSE(store.getGridViewport().isVisible());
    EXPECT_EQ(page.getShownItem(), pack);
    EXPECT_EQ(page.getNameLabel().getText(), pack->name);
    EXPECT_EQ(page.getPriceLabel().getText(), "Installed");
    EXPECT_EQ(page.getCountLabel().getText(), juce::String(pack->presets.size()) + " Presets");
    EXPECT_TRUE(page.hasThumbnail());
    saveShot(rig.editor->getPresetPanel(), "store_pack_page");

    struct Step
    {
        ZNJuceButtonText& header;
        int mode;
    };
    const Step steps[] = { { page.getSortTagsButton(), 4 },   { page.getSortTagsButton(), 3 },
                           { page.getSortNameButton(), 2 },   { page.getSortNameButton(), 1 },
                           { page.getSortAuthorButton(), 6 } };
    for (const auto& step : steps)
    {
        step.header.setToggleState(!step.header.getToggleState(), juce::dontSendNotification);
        page.buttonClicked(&step.header);
        EXPECT_EQ(page.getSortMode(), step.mode);
        EXPECT_FLOAT_EQ(step.header.getAlpha(), 1.0f);
        for (auto* other : { &page.getSortNameButton(), &page.getSortTagsButton(), &page.getSortAuthorButton() })
            if (other != &step.header)
            {
                EXPECT_NEAR(other->getAlpha(), 0.5f, 0.01f);
            }
    }

    // Back to the store: the grid again.
    page.buttonClicked(&page.getBackButton());
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(store.getGridViewport().isVisible());
}

TEST(Store, AfterSortingARowAuditionsThePresetItShows)
{
    StorePanelRig rig;
    StoreItem item;
    item.name = "Sorting";
    item.presets.add(rig.preset("Beta", "dark", "Carol").release());
    item.presets.add(rig.preset("Alpha", "bright", "Anna").release());
    item.presets.add(rig.preset("Gamma", "acid", "Bert").release());
    auto& store = rig.store();
    store.showPack(&item);
    auto& page = store.getPackDetail();

    struct Case
    {
        ZNJuceButtonText& header;
        juce::StringArray names; // rows after the click
    };
    const Case cases[] = { { page.getSortAuthorButton(), { "Beta", "Gamma", "Alpha" } },
                           { page.getSortTagsButton(), { "Beta", "Alpha", "Gamma" } },
                           { page.getSortNameButton(), { "Gamma", "Beta", "Alpha" } } };
    for (const auto& c : cases)
    {
        c.header.setToggleState(true, juce::dontSendNotification);
        page.buttonClicked(&c.header);
        juce::StringArray shown;
        for (const auto& record : page.getRecords())
            shown.add(record.name);
        ASSERT_EQ(shown, c.names);

        for (int row : { 0, 2 })
        {
            SCOPED_TRACE(c.names[row]);
            page.getList().selectRow(row);
            ASSERT_TRUE(rig.previewing());
            const auto* auditioned = store.getLastAuditionedPreset();
            ASSERT_NE(auditioned, nullptr);
            const auto played = PresetRecord::fromXml(*auditioned);
            const auto& shownRecord = page.getRecords().getReference(row);
            EXPECT_EQ(played.name, shownRecord.name);
            EXPECT_EQ(played.author, shownRecord.author);
            EXPECT_EQ(played.tags, shownRecord.tags);
        }
    }
    // Whatever the audition posts, the page stays open with its row.
    runMessages(50);
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.getList().getSelectedRow(), 2);

    // Return auditions the selected row; with no selection it ends the audition.
    page.returnKeyPressed(0);
    EXPECT_TRUE(rig.previewing());
    page.clearSelection();
    EXPECT_FALSE(rig.previewing());
    page.returnKeyPressed(-1);
    EXPECT_FALSE(rig.previewing());
    store.showPack(nullptr);
}

TEST(Store, ARefreshOrAnotherPackEndsTheAudition)
{
    StorePanelRig rig;
    auto& store = rig.store();
    auto& page = store.getPackDetail();
    const std::function<void()> endings[] = {
        [&] { store.storeItemsChanged(); },
        [&] { rig.catalogue().sendSynchronousChangeMessage(); },
        [&] { store.showPack(rig.catalogue().items[2]); },
        [&] { page.buttonClicked(&page.getBackButton()); },
        [&] { store.setPreviewEnabled(false); },
    };
    int n = 0;
    for (const auto& end : endings)
    {
        SCOPED_TRACE(n++);
        store.showPack(rig.catalogue().items[0]);
        page.getList().selectRow(1);
        ASSERT_TRUE(rig.previewing());
        ASSERT_EQ(store.getLastAuditionedPreset(), rig.catalogue().items[0]->presets[page.getRecords()[1].sourceIndex]);
        end();
        EXPECT_FALSE(rig.previewing());
        EXPECT_EQ(page.getList().getSelectedRow(), -1);
        EXPECT_FALSE(rig.editor->getPresetPanel().getPreviewToggle().getToggleState());
    }

    // The preview toggle plays the remembered pack preset again.
    store.setPreviewEnabled(true);
    EXPECT_TRUE(rig.previewing());
    EXPECT_TRUE(rig.editor->getPresetPanel().getPreviewToggle().getToggleState());
    store.setPreviewEnabled(false);
}

TEST(Store, ThePackBuilderWritesTheDocumentAndItReadsBack)
{
    StorePanelRig rig;
    TempFolder temp;
    // Two user preset files, one of them deep enough that its path is cut in the list, and a
    // factory record without a file.
    auto deep = temp.folder;
    while (deep.getFullPathName().length() < 220)
        deep = deep.getChildFile("nested_folder_name");
    ASSERT_TRUE(deep.createDirectory());
    const juce::File files[] = { temp.folder.getChildFile("One.velmora"), deep.getChildFile("Two.velmora") };
    juce::Array<PresetRecord> records;
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(files[i].replaceWithText(rig.preset(i == 0 ? "One" : "Two", "", "Me")->toString()));
        PresetRecord record;
        record.name = files[i].getFileNameWithoutExtension();
        record.filePath = files[i].getFullPathName();
        records.add(record);
    }
    PresetRecord factory;
    factory.sourceIndex = 4;
    records.insert(1, factory);

    const auto picture = temp.folder.getChildFile("thumb.png");
    {
        juce::Image image(juce::Image::RGB, 8, 8, true);
        juce::FileOutputStream out(picture);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }

    auto& panel = rig.editor->getPresetPanel();
    panel.buttonClicked(&panel.getLibraryTab());
    panel.openPackBuilder(records);
    auto& store = rig.store();
    auto& builder = store.getPackBuilder();
    ASSERT_TRUE(store.isVisible());
    ASSERT_TRUE(builder.isVisible());
    EXPECT_EQ(builder.getPresetFilesField().getText(),
              files[0].getFullPathName() + "\n" + files[1].getFullPathName().substring(0, 200) + "\n");
    // Where each field sits in the builder.
    const auto place = [&builder](juce::Component& field) { return builder.getLocalArea(&field, field.getLocalBounds()); };
    EXPECT_EQ(place(builder.getDateField()), juce::Rectangle<int>(20, 20, 1772, 40));
    EXPECT_EQ(place(builder.getThumbnailField()), juce::Rectangle<int>(20, 300, 1772, 40));
    EXPECT_EQ(place(builder.getPresetFilesField()), juce::Rectangle<int>(20, 540, 1772, 350));
    EXPECT_EQ(builder.getImageArea().getBounds(), juce::Rectangle<int>(20, 890, 1772, 89));
    EXPECT_EQ(builder.getPreviewButton().getBounds(), juce::Rectangle<int>(686, 959, 140, 40));
    EXPECT_EQ(builder.getCloseButton().getBounds(), juce::Rectangle<int>(836, 959, 140, 40));
    EXPECT_EQ(builder.getSaveButton().getBounds(), juce::Rectangle<int>(986, 959, 140, 40));
    saveShot(rig.editor->getPresetPanel(), "store_pack_builder");

    struct Case
    {
        const char* label;
        std::function<void()> edit;
        juce::StringPairArray attributes;
    };
    const juce::String today = juce::Time::getCurrentTime().formatted("%Y-%m-%d");
    auto pairs = [](std::initializer_list<std::pair<const char*, juce::String>> list) {
        juce::StringPairArray a;
        for (const auto& [k, v] : list)
            a.set(k, v);
        return a;
    };
    const Case cases[] = {
        { "untouched", [] {},
          pairs({ { "name", "Name" }, { "sku", "sku" }, { "description", "description" }, { "date", today },
                  { "author", "author" }, { "version", "0" }, { "price", "$4.99 USD" }, { "flag", "0" } }) },
        { "edited",
          [&] {
              builder.getNameField().setText("  Night Drive \t");
              builder.getSkuField().setText(" my.pack ");
              builder.getDescriptionField().setText("Two lines\nof text  ");
              builder.getDateField().setText(" 2026-01-02 ");
              builder.getAuthorField().setText(" Me ");
              builder.getVersionField().setText(" 7 ");
              builder.getPriceField().setText(" free ");
              builder.getFlagField().setText("2");
              builder.getThumbnailField().setText(" " + picture.getFullPathName() + " ");
          },
          pairs({ { "name", "Night Drive" }, { "sku", "my.pack" }, { "description", "Two lines\nof text" },
                  { "date", "2026-01-02" }, { "author", "Me" }, { "version", "7" }, { "price", "free" },
                  { "flag", "2" } }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        c.edit();
        const auto target = temp.folder.getChildFile(juce::String(c.label) + ".velmoraPack");
        juce::String problem;
        ASSERT_TRUE(builder.savePackTo(target, problem)) << problem;

        juce::MemoryBlock bytes;
        ASSERT_TRUE(target.loadFileAsData(bytes));
        const std::string raw(static_cast<const char*>(bytes.getData()), bytes.getSize());
        EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n", 0), 0u);
        for (size_t i = 0; i < raw.size(); ++i)
        {
            if (raw[i] == '\n')
            {
                ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
            }
            if (raw[i] == '\r')
            {
                ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
            }
        }

        const auto root = juce::parseXML(target);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->getTagName(), "StoreItem");
        for (const auto& key : c.attributes.getAllKeys())
            EXPECT_EQ(root->getStringAttribute(key), c.attributes[key]) << key;

        juce::String readProblem;
        const auto item = readPackFile(target, readProblem);
        ASSERT_NE(item, nullptr) << readProblem;
        EXPECT_EQ(item->name, c.attributes["name"]);
        EXPECT_EQ(item->flag, c.attributes["flag"].getIntValue());
        ASSERT_EQ(item->presets.size(), 2);
        EXPECT_EQ(item->presets[0]->getStringAttribute("name"), "One");
        EXPECT_EQ(item->presets[1]->getStringAttribute("name"), "Two");
        EXPECT_EQ(decodeThumbnail(item->thumbnail).isValid(), juce::String(c.label) == "edited");
    }

    // A version or flag that is no whole number is refused by name, and nothing is written.
    for (const char* typed : { "7abc", "1 2", "1,500", "2.5", "0x" })
    {
        SCOPED_TRACE(typed);
        builder.getVersionField().setText(typed);
        const auto target = temp.folder.getChildFile("refused.velmoraPack");
        juce::String problem;
        EXPECT_FALSE(builder.savePackTo(target, problem));
        EXPECT_TRUE(problem.contains("The version \"" + juce::String(typed) + "\" is no whole number")) << problem;
        EXPECT_FALSE(target.exists());
    }
    builder.getVersionField().setText(juce::CharPointer_UTF8("\u0668"));
    juce::String problem;
    const auto target = temp.folder.getChildFile("arabic.velmoraPack");
    ASSERT_TRUE(builder.savePackTo(target, problem)) << problem;
    juce::String readProblem;
    const auto item = readPackFile(target, readProblem);
    ASSERT_NE(item, nullptr) << readProblem;
    EXPECT_EQ(item->version, 8);
}

TEST(Store, PreviewInStoreNeverLeavesTheAuditionPointingIntoADeletedPack)
{
    StorePanelRig rig;
    TempFolder temp;
    juce::Array<PresetRecord> records;
    for (const char* name : { "First", "Second" })
    {
        const auto file = temp.folder.getChildFile(juce::String(name) + ".velmora");
        ASSERT_TRUE(file.replaceWithText(rig.preset(name, "", "Me")->toString()));
        PresetRecord record;
        record.filePath = file.getFullPathName();
        records.add(record);
    }
    auto& store = rig.store();
    store.openPackBuilder(records);
    auto& builder = store.getPackBuilder();
    auto& page = store.getPackDetail();

    builder.getNameField().setText("Preview One");
    builder.previewInStore();
    ASSERT_TRUE(page.isVisible());
    const StoreItem* first = builder.getItem();
    EXPECT_EQ(page.getShownItem(), first);
    EXPECT_EQ(page.getNameLabel().getText(), "Preview One");
    EXPECT_EQ(page.getCountLabel().getText(), "2 Presets");
    page.getList().selectRow(0);
    ASSERT_TRUE(rig.previewing());
    ASSERT_TRUE(first->presets.contains(store.getLastAuditionedPreset()));

    // The builder replaces its pack: the remembered audition goes with it, and the toggle then
    // has nothing to play.
    builder.getNameField().setText("Preview Two");
    builder.previewInStore();
    EXPECT_EQ(page.getShownItem(), builder.getItem());
    EXPECT_EQ(page.getNameLabel().getText(), "Preview Two");
    EXPECT_EQ(store.getLastAuditionedPreset(), nullptr);
    EXPECT_FALSE(rig.previewing());
    store.setPreviewEnabled(true);
    EXPECT_FALSE(rig.previewing());

    // "Back to store" uncovers the builder, which stayed open.
    page.buttonClicked(&page.getBackButton());
    EXPECT_TRUE(builder.isVisible());
    builder.buttonClicked(&builder.getCloseButton());
    EXPECT_FALSE(builder.isVisible());
}

TEST(Store, FilesThatAreNotPacksAreRefusedAndLeftAsTheyWere)
{
    initialiseJuce();
    TempFolder temp;
    juce::MemoryBlock noise;
    juce::Random random(7);
    for (int i = 0; i < 4096; ++i)
    {
        const char byte = static_cast<char>(random.nextInt(256));
        noise.append(&byte, 1);
    }
    juce::String deep;
    for (int i = 0; i < 5000; ++i)
        deep << "<a>";
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    auto text = [](const juce::String& s) { return juce::MemoryBlock(s.toRawUTF8(), s.getNumBytesAsUTF8()); };
    const Case cases[] = {
        { "empty", {} },
        { "noise", noise },
        { "text", text("just some words, not a pack") },
        { "otherRoot", text("<?xml version=\"1.0\"?><Tyrn name=\"x\"/>") },
        { "unclosed", text("<StoreItem name=\"x\"><data>12.abc") },
        { "deep", text("<StoreItem>" + deep) },
        { "huge", text("<StoreItem name=\"" + juce::String::repeatedString("x", 5 * 1024 * 1024) + "\"/>") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp.folder.getChildFile(juce::String(c.name) + ".velmoraPack");
        ASSERT_TRUE(file.replaceWithData(c.bytes.getData(), c.bytes.getSize()) || c.bytes.isEmpty());
        if (c.bytes.isEmpty())
        {
            ASSERT_TRUE(file.create().wasOk());
        }
        juce::String problem;
        EXPECT_EQ(readPackFile(file, problem), nullptr);
        EXPECT_TRUE(problem.startsWith("The pack file \"" + file.getFileName() + "\"")) << problem;
        juce::MemoryBlock after;
        file.loadFileAsData(after);
        // MemoryBlock's == hands memcmp a null pointer when both blocks are empty.
        EXPECT_TRUE(after.getSize() == c.bytes.getSize() && (after.isEmpty() || after == c.bytes));
    }
    juce::String problem;
    EXPECT_EQ(readPackFile(temp.folder.getChildFile("missing.velmoraPack"), problem), nullptr);
    EXPECT_TRUE(problem.contains("does not exist")) << problem;
    EXPECT_EQ(readPackFile(temp.folder, problem), nullptr);

    // A pack whose archive is garbage still opens, with no presets.
    const auto broken = temp.folder.getChildFile("broken.velmoraPack");
    ASSERT_TRUE(broken.replaceWithText("<StoreItem name=\"Broken\" flag=\"1\"><data>999999999.zz</data></StoreItem>"));
    const auto item = readPackFile(broken, problem);
    ASSERT_NE(item, nullptr) << problem;
    EXPECT_EQ(item->name, "Broken");
    EXPECT_EQ(item->presets.size(), 0);
}

TEST(Store, ASaveThatCannotBeWrittenSaysSoAndKeepsTheOldFile)
{
    StorePanelRig rig;
    TempFolder temp;
    auto& builder = rig.store().getPackBuilder();
    juce::StringArray reported;
    builder.reportProblem = [&reported](const juce::String& m) { reported.add(m); };

    // A folder named like a pack (with the user's file in it) and a folder that does not exist.
    const auto folder = temp.folder.getChildFile("kept.velmoraPack");
    ASSERT_TRUE(folder.createDirectory());
    const auto kept = folder.getChildFile("mine.txt");
    ASSERT_TRUE(kept.replaceWithText("what the user had"));
    const juce::File targets[] = { folder, temp.folder.getChildFile("no/such/folder/x.velmoraPack") };
    for (const auto& target : targets)
    {
        SCOPED_TRACE(target.getFullPathName());
        builder.chooseSaveTarget = [target] { return target; };
        builder.savePack();
        ASSERT_EQ(reported.size(), 1);
        EXPECT_TRUE(reported[0].contains(target.getFullPathName())) << reported[0];
        reported.clear();
    }
    EXPECT_EQ(kept.loadFileAsString(), "what the user had");
    EXPECT_FALSE(temp.folder.getChildFile("no").exists());

    // A cancelled dialog writes nothing and says nothing.
    builder.chooseSaveTarget = [] { return juce::File(); };
    builder.savePack();
    EXPECT_TRUE(reported.isEmpty());
}

TEST(Store, PackFilteredPresetsOpensTheBuilderWithTheUserPresetsOfTheFilteredList)
{
    EditorRig rig;
    auto& library = rig.processor->getPresetManager();
    ASSERT_TRUE(library.saveCurrentPresetAs("Mine"));
    runMessages();
    auto& panel = rig.editor->getPresetPanel();
    ASSERT_FALSE(panel.isVisible());

    auto& share = static_cast<SettingsPanel&>(rig.editor->getSettingsPanel()).getSharePage();
    share.buttonClicked(&share.getPackButton());
    ASSERT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.isShowingStore());
    auto& store = dynamic_cast<StoreComponent&>(panel.getStore());
    ASSERT_TRUE(store.isVisible());
    ASSERT_TRUE(store.getPackBuilder().isVisible());
    // Factory and pack records come along but have no file: only the user preset is listed.
    EXPECT_GT(store.getPackBuilder().getPresetRecords().size(), 1);
    EXPECT_EQ(store.getPackBuilder().getPresetFilesField().getText(),
              library.getUserPresetFile("Mine").getFullPathName() + "\n");

    // A second time, with the panel already open, it stays open.
    share.buttonClicked(&share.getPackButton());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(store.getPackBuilder().isVisible());
}

TEST(Store, ThePackBuilderReadsOnlyRegularFiles)
{
    StorePanelRig rig;
    TempFolder temp;
    const auto pipe = temp.folder.getChildFile("pipe");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto real = temp.folder.getChildFile("Real.velmora");
    ASSERT_TRUE(real.replaceWithText(rig.preset("Real", "", "Me")->toString()));
    juce::Array<PresetRecord> records;
    for (const auto& file : { pipe, real, temp.folder })
    {
        PresetRecord record;
        record.filePath = file.getFullPathName();
        records.add(record);
    }
    auto& builder = rig.store().getPackBuilder();
    builder.setPresetRecords(records);
    const auto target = temp.folder.getChildFile("out.velmoraPack");
    // A thumbnail that is no regular file is refused with its reason; nothing is written.
    for (const auto& thumbnail : { pipe, temp.folder, juce::File("/dev/zero") })
    {
        SCOPED_TRACE(thumbnail.getFullPathName());
        builder.getThumbnailField().setText(thumbnail.getFullPathName());
        juce::String problem;
        EXPECT_FALSE(builder.savePackTo(target, problem));
        EXPECT_TRUE(problem.contains("not a regular file")) << problem;
        EXPECT_FALSE(target.exists());
    }
    builder.getThumbnailField().setText("");
    juce::String problem;
    ASSERT_TRUE(builder.savePackTo(target, problem)) << problem;
    const auto item = readPackFile(target, problem);
    ASSERT_NE(item, nullptr) << problem;
    EXPECT_TRUE(item->thumbnail.isEmpty());
    ASSERT_EQ(item->presets.size(), 1);
    EXPECT_EQ(item->presets[0]->getStringAttribute("name"), "Real");
}

// A pack the store would refuse to open (its document beyond the reader's bounds) is not
// written: the builder says why and leaves the target alone.
TEST(Store, ThePackBuilderWritesOnlyPacksTheStoreOpens)
{
    StorePanelRig rig;
    TempFolder temp;
    juce::Array<PresetRecord> records;
    juce::Random random(42);
    for (int i = 0; i < 3; ++i)
    {
        // Text that does not compress: the zipped presets alone exceed the document bound.
        std::string text(2 * 1024 * 1024, ' ');
        for (auto& c : text)
            c = static_cast<char>('!' + random.nextInt(90));
        const auto file = temp.folder.getChildFile("Big" + juce::String(i) + ".velmora");
        ASSERT_TRUE(file.replaceWithData(text.data(), text.size()));
        PresetRecord record;
        record.filePath = file.getFullPathName();
        records.add(record);
    }
    auto& builder = rig.store().getPackBuilder();
    builder.setPresetRecords(records);
    builder.getThumbnailField().setText("");
    const auto target = temp.folder.getChildFile("big.velmoraPack");
    juce::String problem;
    EXPECT_FALSE(builder.savePackTo(target, problem));
    EXPECT_TRUE(problem.contains("could not be opened again")) << problem;
    EXPECT_FALSE(target.exists());
}

// Only pixels leave the user's disk: the thumbnail is decoded and stored anew as PNG, scaled to
// the pack page's square, and anything else typed as the thumbnail (a password file, a private
// key, a huge file, a picture that declares gigabytes of pixels) is refused before it is read
// whole or decoded.
TEST(Store, ThePackBuilderStoresOnlyADecodedThumbnailOfBoundedSize)
{
    StorePanelRig rig;
    TempFolder temp;
    auto& builder = rig.store().getPackBuilder();
    builder.setPresetRecords({});
    const auto target = temp.folder.getChildFile("out.velmoraPack");

    const auto key = temp.folder.getChildFile("id_ed25519");
    ASSERT_TRUE(key.replaceWithText("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n"
                                    "-----END OPENSSH PRIVATE KEY-----\n"));
    const auto huge = temp.folder.getChildFile("huge.png");
    {
        juce::FileOutputStream out(huge);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::RGB, 4, 4, true), out));
    }
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 2LL * 1024 * 1024 * 1024), 0); // sparse
    // A valid PNG start declaring 100,000 x 100,000 pixels.
    const auto bomb = temp.folder.getChildFile("bomb.png");
    {
        juce::MemoryOutputStream png;
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::RGB, 1, 1, true), png));
        juce::MemoryBlock bytes = png.getMemoryBlock();
        auto* b = static_cast<uint8_t*>(bytes.getData());
        for (const int offset : { 16, 20 })
        {
            b[offset] = 0x00;
            b[offset + 1] = 0x01;
            b[offset + 2] = 0x86;
            b[offset + 3] = 0xA0;
        }
        // The header's checksum (CRC-32 of its type and data) made right again.
        uint32_t crc = 0xFFFFFFFFu;
        for (int i = 12; i < 29; ++i)
        {
            crc ^= b[i];
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xFFFFFFFFu;
        for (int k = 0; k < 4; ++k)
            b[29 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        ASSERT_TRUE(bomb.replaceWithData(bytes.getData(), bytes.getSize()));
    }
    const auto broken = temp.folder.getChildFile("broken.png");
    {
        juce::MemoryOutputStream png;
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(juce::Image(juce::Image::RGB, 64, 64, true), png));
        ASSERT_TRUE(broken.replaceWithData(png.getData(), 40)); // the header and no pixels
    }
    const struct
    {
        juce::File file;
        const char* why;
    } refused[] = {
        { juce::File("/etc/passwd"), "not a PNG or JPEG image" },
        { key, "not a PNG or JPEG image" },
        { huge, "larger than" },
        { bomb, "100000 x 100000" },
        { broken, "cannot be read as an image" },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.file.getFullPathName().toStdString());
        builder.getThumbnailField().setText(c.file.getFullPathName());
        juce::String problem;
        CaptureStdout quiet;
        EXPECT_FALSE(builder.savePackTo(target, problem));
        quiet.take();
        EXPECT_TRUE(problem.contains("cannot be used") && problem.contains(c.why)) << problem;
        EXPECT_FALSE(target.exists());
    }

    // A pack from outside with such a picture shows no thumbnail (the framework's decoder
    // ended the process on the damaged one).
    for (const auto& file : { broken, bomb })
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        CaptureStdout quiet;
        EXPECT_FALSE(decodeThumbnail(bytes.toBase64Encoding()).isValid());
        quiet.take();
    }

    // Real pictures: a wide PNG is scaled into the square, a small JPEG kept at its size; the
    // stored bytes are a new PNG, not the file's.
    juce::Image wide(juce::Image::ARGB, 1000, 500, true);
    {
        juce::Graphics g(wide);
        g.setGradientFill(juce::ColourGradient(juce::Colours::red, 0, 0, juce::Colours::blue, 1000, 0, false));
        g.fillAll();
    }
    const auto widePng = temp.folder.getChildFile("wide.png");
    const auto smallJpeg = temp.folder.getChildFile("small.jpg");
    {
        juce::FileOutputStream out(widePng);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(wide, out));
    }
    {
        juce::FileOutputStream out(smallJpeg);
        ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(wide.rescaled(100, 50), out));
    }
    const struct
    {
        juce::File file;
        int width;
        int height;
    } accepted[] = { { widePng, 412, 206 }, { smallJpeg, 100, 50 } };
    for (const auto& c : accepted)
    {
        SCOPED_TRACE(c.file.getFullPathName().toStdString());
        builder.getThumbnailField().setText(c.file.getFullPathName());
        juce::String problem;
        ASSERT_TRUE(builder.savePackTo(target, problem)) << problem;
        const auto item = readPackFile(target, problem);
        ASSERT_NE(item, nullptr) << problem;
        juce::MemoryBlock stored;
        ASSERT_TRUE(decodeBase64Block(item->thumbnail, stored));
        juce::MemoryBlock original;
        ASSERT_TRUE(c.file.loadFileAsData(original));
        EXPECT_NE(stored, original);
        juce::MemoryInputStream in(stored, false);
        EXPECT_NE(juce::PNGImageFormat().canUnderstand(in), false);
        const juce::Image image = decodeThumbnail(item->thumbnail);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
        // Red on the left, blue on the right, as drawn.
        const juce::Colour left = image.getPixelAt(2, c.height / 2);
        const juce::Colour right = image.getPixelAt(c.width - 3, c.height / 2);
        EXPECT_GT(left.getRed(), 200);
        EXPECT_LT(left.getBlue(), 60);
        EXPECT_GT(right.getBlue(), 200);
        EXPECT_LT(right.getRed(), 60);
        target.deleteFile();
    }
}
} // namespace velmora::test
