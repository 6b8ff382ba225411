#pragma once
// The notifications cache and the update check.
//
//   NotificationStore  the JSON cache (Velmora.notifications in the user's configuration folder):
//                      loads it, fetches the service's feed, merges entries by id (newest last),
//                      adds one "Update Available" entry per running version, counts, saves
//   UpdateChecker      reads the update document and compares dot-separated versions
//   UpdateInfo         the result of one check
//   web_link           the only links the program opens from a feed or the update document
//
// The services are outside input. Their base address is a setting; while it is empty nothing is
// fetched. Every request has short time-outs and a size cap, and one fetch stays within a total
// budget of a few seconds, so a stalled server cannot hold the editor's construction for long.
// Malformed feed entries are skipped; the file is replaced through a temporary file so that a
// failed write never leaves half a cache. Message thread only.

#include <juce_core/juce_core.h>

#include <optional>

namespace velmora
{
// The limits every service request lives within.
struct ServiceLimits
{
    int requestTimeoutMs = 2000;   // connection, and stalls while reading
    int fetchBudgetMs = 4000;      // all requests of one fetch together
    int maxResponseBytes = 1 << 20;
};

namespace web_link
{
// True only for an absolute http/https URL with a plain host name and no character that a shell
// or a desktop launcher script could take for syntax (quotes, "$", "(", ";", spaces, ...).
bool isWellFormed(const juce::String& link);
// Opens a well-formed link in the desktop's browser; false (and nothing started) otherwise.
bool open(const juce::String& link);
} // namespace web_link

// Reads a whole response body within the limits; nothing when the request fails, times out, the
// status is not 2xx or the body is larger than the cap. deadlineMs is a millisecond counter value.
std::optional<juce::String> readServiceText(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs);
bool probeService(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs);

// Percent-encodes everything but letters, digits, "-", "_" and "~", so that the text is one path
// segment whatever it holds ("/", "..", "?", ...).
juce::String encodePathSegment(const juce::String& text);

struct UpdateInfo
{
    bool found = false;
    juce::String sku, version, downloadPage, macDownloadUrl, winDownloadUrl;
};

class UpdateChecker
{
public:
    UpdateChecker(juce::String updateUrl, juce::String runningVersion, juce::String nameKey, juce::String productId,
                  ServiceLimits limits = {}, juce::uint32 deadlineMs = 0);

    UpdateInfo check();
    bool probe();

    static bool isNewer(const juce::String& running, const juce::String& candidate);
    // The checks above applied to an already-read document.
    UpdateInfo evaluate(const juce::var& document) const;

private:
    juce::String runningVersion, updateUrl, nameKey, productId;
    ServiceLimits limits;
    juce::uint32 deadlineMs;
};

class NotificationStore
{
public:
    static constexpr const char* kRunningVersion = JucePlugin_VersionString;
    static constexpr const char* kProductName = "Velmora";

    // baseAddress: the service's address ("https://host/path/"); empty means never fetch.
    // storeFile: where the cache lives; the user's Velmora.notifications when left default.
    NotificationStore(juce::String productId, juce::String baseAddress, juce::File storeFile = {},
                      ServiceLimits limits = {});

    // The whole exchange with the services; true when the feed was reached and read.
    bool fetch();
    bool probeFeed();

    void countEntries();
    void removeEntry(const juce::String& id);
    void clearEntries();
    void markAllRead();
    // False when the file could not be written; the old file then stays as it was.
    bool save();

    int getTotalCount() const { return totalCount; }
    int getUnreadCount() const { return unreadCount; }
    juce::var getData() const { return data; }
    const juce::File& getStoreFile() const { return storeFile; }
    const juce::String& getFeedUrl() const { return feedUrl; }
    const juce::String& getUpdateUrl() const { return updateUrl; }
    bool hasServiceAddress() const { return feedUrl.isNotEmpty(); }

    static juce::File defaultStoreFile();

private:
    juce::DynamicObject* entriesObject() const;

    int totalCount = 0;
    int unreadCount = 0;
    juce::String productId;
    juce::String feedUrl;
    juce::String updateUrl;
    juce::File storeFile;
    juce::var data;
    ServiceLimits limits;
    juce::uint32 fetchDeadline = 0;
};
} // namespace velmora
