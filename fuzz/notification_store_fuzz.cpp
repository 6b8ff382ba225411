// The notifications store: any cache file and any feed answer (the input's parts before and
// after the first zero byte) are read without harm, and the store it saves reads back with the
// same entries.

#include "fuzz_support.h"

#include "common/json_limits.h"
#include "common/notification_store.h"
#include "common/xml_gate.h"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::FolderCleanup cleanup;
    const juce::File cache = juce::File(fuzz::privateFolder()).getChildFile("Velmora.notifications");
    const std::vector<std::string> parts = fuzz::splitAtZeros(data, size, 2);
    fuzz::check(cache.replaceWithData(parts[0].data(), parts[0].size()), "the input can be written");

    // No service address: nothing is fetched; the answer is handed in as the fetch would.
    NotificationStore store("velmora", "", cache);
    store.countEntries();
    if (parts.size() > 1)
    {
        const std::string utf8 = xml::sanitiseUtf8(parts[1].data(), parts[1].size());
        juce::String problem;
        ServiceAnswer answer;
        answer.feedReached = true;
        if (const auto feed = json::parseWithinLimits(juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size())),
                                                      problem))
            answer.feed = *feed;
        fuzz::check(store.apply(answer), "a reached feed is applied");
    }
    fuzz::check(store.getUnreadCount() <= store.getTotalCount(), "no more unread entries than entries");
    fuzz::check(store.save(), "the store can be saved");

    const NotificationStore reread("velmora", "", cache);
    const juce::String saved = juce::JSON::toString(store.getData(), true);
    const juce::String readBack = juce::JSON::toString(reread.getData(), true);
    fuzz::check(readBack == saved, "the saved store reads back the same",
                fuzz::shown(saved.toStdString(), 1000) + "\nread back as\n" + fuzz::shown(readBack.toStdString(), 1000));

    store.markAllRead();
    fuzz::check(store.getUnreadCount() == 0, "after marking all read none is unread");
    return 0;
}
