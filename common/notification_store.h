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
// fetched. Each address is asked once per fetch; every request has short time-outs and a size
// cap, and one fetch stays within a total budget of a few seconds that a watchdog holds whatever
// the server does (a drip, a stall). Answers and the cache pass the JSON bounds before they are
// parsed. The exchange runs on a thread of its own (ServiceFetchThread) and its answer is applied
// on the message thread, so the editor never waits for the network. Malformed feed entries are
// skipped; the file is replaced through a temporary file so that a failed write never leaves half
// a cache. The store itself is message thread only.

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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
// The same; empty when the browser was started, else why not, as a phrase for the user ("it is
// not a plain web address").
juce::String openOrSayWhy(const juce::String& link);
} // namespace web_link

// Stops the requests that hold it, from any thread.
struct CancelToken
{
    void cancel()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
    }
    bool isCancelled() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

// Reads a whole response body within the limits; nothing when the request fails, times out, is
// cancelled, the status is not 2xx or the body is larger than the cap. deadlineMs is a
// millisecond counter value (0: the request time-out alone), held by a watchdog that cancels the
// request at that moment whatever it is waiting for.
std::optional<juce::String> readServiceText(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs,
                                            const std::shared_ptr<CancelToken>& token = nullptr);
// The body parsed as JSON within the document bounds; reached tells whether a body came at all
// (a body that is not JSON, or is beyond the bounds, is reached but gives nothing).
std::optional<juce::var> readServiceDocument(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs,
                                             const std::shared_ptr<CancelToken>& token, bool& reached);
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

    // One request for the document.
    UpdateInfo check(const std::shared_ptr<CancelToken>& token = nullptr);
    bool probe();

    static bool isNewer(const juce::String& running, const juce::String& candidate);
    // The checks above applied to an already-read document.
    UpdateInfo evaluate(const juce::var& document) const;

private:
    juce::String runningVersion, updateUrl, nameKey, productId;
    ServiceLimits limits;
    juce::uint32 deadlineMs;
};

// What one exchange with the services brought: read off the message thread, applied on it.
struct ServiceAnswer
{
    bool feedReached = false; // the feed answered with a body (which may still be no feed)
    juce::var feed;           // the parsed feed answer; void when it was not JSON within bounds
    UpdateInfo update;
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

    // The whole exchange with the services, here and now; true when the feed was reached and read.
    bool fetch();
    bool probeFeed();

    // The feed address with the stored moment: what the next fetch asks for.
    juce::String feedRequestUrl() const;
    // The network half of a fetch, for any thread: touches no store.
    static ServiceAnswer download(const juce::String& feedRequest, const juce::String& updateUrl,
                                  const juce::String& productId, const ServiceLimits& limits,
                                  const std::shared_ptr<CancelToken>& token);
    // The rest of a fetch: merges, counts, saves. False when the feed was not reached.
    bool apply(const ServiceAnswer& answer);
    const ServiceLimits& getLimits() const { return limits; }

    void countEntries();
    // Each change is made here at once and, when saved, to the cache as the file holds it then:
    // instances sharing the cache keep each other's fetches, read marks and removals. Clearing
    // and marking read act on the entries this store shows.
    void removeEntry(const juce::String& id);
    void clearEntries();
    void markAllRead();
    // False when the file could not be written; the old file then stays as it was, and the
    // changes are made again at the next save.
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
    static juce::var readCache(const juce::File& file, juce::String& problem);
    static void applyAnswer(juce::var& data, const ServiceAnswer& answer, const juce::String& productId);
    void change(std::function<void(juce::var& root)> edit);
    juce::StringArray knownIds() const;

    int totalCount = 0;
    int unreadCount = 0;
    juce::String productId;
    juce::String feedUrl;
    juce::String updateUrl;
    juce::File storeFile;
    juce::var data;
    // Changes since the last save, made again to the file's document when it is saved.
    std::vector<std::function<void(juce::var& root)>> pending;
    ServiceLimits limits;
};

// One fetch on a thread of its own. The answer is handed to onAnswer on the message thread,
// unless this object was destroyed first: the destructor cancels the requests and waits for the
// thread, which the watchdogs end within a moment.
class ServiceFetchThread
{
public:
    ServiceFetchThread(const NotificationStore& store, juce::String productId,
                       std::function<void(const ServiceAnswer&)> onAnswer);
    ~ServiceFetchThread();

    ServiceFetchThread(const ServiceFetchThread&) = delete;
    ServiceFetchThread& operator=(const ServiceFetchThread&) = delete;

    // True once the answer was handed over (or the fetch gave up).
    bool isDone() const { return *done; }

private:
    std::shared_ptr<CancelToken> token;
    std::shared_ptr<bool> done;
    std::thread thread;
};
} // namespace velmora
