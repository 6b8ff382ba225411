#include "common/notification_store.h"

#include "platform/desktop_open.h"
#include "common/json_limits.h"
#include "common/safe_file.h"
#include "common/string_fold.h"
#include "common/user_settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <dlfcn.h>
#include <mutex>
#include <thread>

namespace velmora
{
namespace
{
constexpr int kRedirects = 5;

int remainingMs(juce::uint32 deadlineMs)
{
    if (deadlineMs == 0)
        return std::numeric_limits<int>::max();
    const auto now = juce::Time::getMillisecondCounter();
    return now >= deadlineMs ? 0 : static_cast<int>(deadlineMs - now);
}

// Small reads: the framework's stream returns only once a read's whole count has arrived (or
// the answer ended), so a server that drips its answer is seen between small reads.
constexpr int kReadChunkBytes = 256;

// Cancels a stream from a thread of its own when the deadline passes or the token is cancelled,
// whatever the stream's reading thread is waiting for meanwhile.
class StreamWatchdog
{
public:
    StreamWatchdog(juce::WebInputStream& s, juce::uint32 deadlineMs, std::shared_ptr<CancelToken> t)
        : stream(s), token(std::move(t)), thread([this, deadlineMs] { watch(deadlineMs); })
    {
    }
    ~StreamWatchdog()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_all();
        if (token != nullptr)
            token->wake.notify_all();
        thread.join();
    }
    bool fired() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }

private:
    bool shouldStop()
    {
        return done || (token != nullptr && token->isCancelled());
    }

    void watch(juce::uint32 deadlineMs)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!shouldStop())
        {
            const int left = remainingMs(deadlineMs);
            if (left <= 0)
                break;
            // Short waits: a cancelled token is seen within them.
            wake.wait_for(lock, std::chrono::milliseconds(juce::jmin(left, 20)));
        }
        if (!done)
        {
            cancelled = true;
            lock.unlock();
            stream.cancel();
        }
    }

    juce::WebInputStream& stream;
    std::shared_ptr<CancelToken> token;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool cancelled = false;
    std::thread thread;
};

// JUCE opens libcurl on the first request and closes it among the static destructors (or when
// the plug-in is unloaded) without curl_global_cleanup. The memory that libcurl's TLS and
// network libraries allocate in their constructors when they are loaded is then lost with them,
// once per load. Marked never to unload, libcurl and what it loaded stay for the process's life.
// The names are JUCE's, in its order, so the library marked is the one it opened.
void keepLibcurlLoaded()
{
#if JUCE_LINUX
    static const bool kept = [] {
        for (const char* name : { "libcurl.so", "libcurl.so.4", "libcurl.so.3" })
            if (dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr)
                return true;
        return false;
    }();
    juce::ignoreUnused(kept);
#endif
}

// Scheme, host and port of an absolute http or https address, lower-cased, the port made
// explicit; empty for anything else. A user part ("user@") is not the host.
juce::String originOf(const juce::String& address)
{
    const juce::String scheme = fold::asciiLower(address.upToFirstOccurrenceOf("://", false, false));
    if (scheme != "http" && scheme != "https")
        return {};
    const juce::String rest = address.fromFirstOccurrenceOf("://", false, false);
    int end = 0;
    while (end < rest.length() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#')
        ++end;
    juce::String host = fold::asciiLower(rest.substring(0, end).fromLastOccurrenceOf("@", false, false));
    juce::String port = scheme == "https" ? "443" : "80";
    const int closing = host.lastIndexOfChar(']'); // [v6 address]
    const int colon = host.lastIndexOfChar(':');
    if (colon > closing)
    {
        port = host.substring(colon + 1);
        host = host.substring(0, colon);
        if (port.isEmpty())
            port = scheme == "https" ? "443" : "80";
        else if (!port.containsOnly("0123456789") || port.length() > 5)
            return {};
        port = juce::String(port.getIntValue());
    }
    if (host.isEmpty())
        return {};
    return scheme + "://" + host + ":" + port;
}

// The address a redirect's Location names, resolved against the address that answered with it;
// empty when it is no usable address.
juce::String redirectTarget(const juce::String& from, const juce::String& location)
{
    const juce::String target = location.trim();
    if (target.isEmpty())
        return {};
    for (const auto c : target)
        if (c <= ' ' || c == 0x7f || c == '\\')
            return {};
    if (target.startsWith("//"))
        return from.upToFirstOccurrenceOf("://", false, false) + ":" + target;
    const int colon = target.indexOfChar(':');
    const int slash = target.indexOfChar('/');
    if (colon > 0 && (slash < 0 || colon < slash))
        return target; // has a scheme of its own
    const juce::String scheme = from.upToFirstOccurrenceOf("://", true, false);
    const juce::String rest = from.fromFirstOccurrenceOf("://", false, false);
    int end = 0;
    while (end < rest.length() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#')
        ++end;
    const juce::String root = scheme + rest.substring(0, end);
    if (target.startsWithChar('/'))
        return root + target;
    const juce::String path =
        rest.substring(end).upToFirstOccurrenceOf("?", false, false).upToFirstOccurrenceOf("#", false, false);
    if (target.startsWithChar('?'))
        return root + path + target;
    return root + path.upToLastOccurrenceOf("/", true, false) + (path.isEmpty() ? "/" : "") + target;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET within the deadline, held whatever the server does: the body when readBody, else an
// empty text once the answer's head arrived. Nothing when the request fails, is cancelled,
// outlives the deadline, answers other than 2xx, sends more than the cap, or redirects more than
// kRedirects times or to another scheme, host or port than the address asked for.
std::optional<juce::String> request(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs,
                                    const std::shared_ptr<CancelToken>& token, bool readBody)
{
    if (token != nullptr && token->isCancelled())
        return std::nullopt;
    const int left = remainingMs(deadlineMs);
    if (left <= 0)
        return std::nullopt;
    // A request without a deadline of its own still has one: the single request's time-out.
    const juce::uint32 hardDeadline =
        deadlineMs != 0 ? deadlineMs : juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(1, limits.requestTimeoutMs);

    const juce::String origin = originOf(url.toString(true));
    juce::URL current = url;
    for (int redirects = 0;; ++redirects)
    {
        if (remainingMs(hardDeadline) <= 0)
            return std::nullopt;
        juce::WebInputStream stream(current, false);
        keepLibcurlLoaded();
        stream.withConnectionTimeout(juce::jmax(1, juce::jmin(limits.requestTimeoutMs, remainingMs(hardDeadline))));
        // Redirects are followed here, one at a time, so that each target is checked first.
        stream.withNumRedirectsToFollow(0);
        StreamWatchdog watchdog(stream, hardDeadline, token);
        if (!stream.connect(nullptr) || watchdog.fired())
            return std::nullopt;
        const int status = stream.getStatusCode();
        if (isRedirect(status))
        {
            // (The framework's header list drops an answer's first header: a Location sent first
            // reads as none, and the redirect is refused.)
            const juce::String from = current.toString(true);
            const juce::String target = redirectTarget(from, stream.getResponseHeaders()["Location"]);
            if (redirects >= kRedirects || target.isEmpty())
                return std::nullopt;
            if (origin.isEmpty() || originOf(target) != origin)
            {
                std::printf("Notifications: %s redirects to another host (%s); not followed.\n",
                            from.toRawUTF8(), originOf(target).toRawUTF8());
                return std::nullopt;
            }
            current = juce::URL(target);
            continue;
        }
        // An error page is not the document asked for.
        if (status < 200 || status > 299)
            return std::nullopt;
        if (!readBody)
            return juce::String();
        if (stream.getTotalLength() > limits.maxResponseBytes)
            return std::nullopt;

        juce::MemoryOutputStream body;
        char buffer[kReadChunkBytes];
        while (!stream.isExhausted())
        {
            if (watchdog.fired() || remainingMs(hardDeadline) <= 0)
                return std::nullopt; // a server that drips its answer
            const int n = stream.read(buffer, sizeof(buffer));
            if (n <= 0)
                break;
            if (body.getDataSize() + (size_t) n > (size_t) limits.maxResponseBytes)
                return std::nullopt;
            body.write(buffer, (size_t) n);
        }
        if (watchdog.fired() || stream.isError())
            return std::nullopt;
        return safe_file::textOf(std::string(static_cast<const char*>(body.getData()), body.getDataSize()));
    }
}

bool isUnreserved(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || c == '~';
}

juce::int64 leadingNumber(const juce::String& token)
{
    juce::int64 n = 0;
    for (auto p = token.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
    {
        if (n > (std::numeric_limits<juce::int64>::max() - 9) / 10)
            break;
        n = n * 10 + (*p - '0');
    }
    return n;
}

// JUCE counts arrays as objects too; a JSON object here is one that holds named members.
bool isJsonObject(const juce::var& v) { return v.getDynamicObject() != nullptr; }

juce::String withTrailingSlash(juce::String s) { return s.endsWithChar('/') ? s : s + "/"; }
} // namespace

// ---------------------------------------------------------------- links

bool web_link::isWellFormed(const juce::String& link)
{
    juce::String rest;
    if (link.startsWith("https://"))
        rest = link.substring(8);
    else if (link.startsWith("http://"))
        rest = link.substring(7);
    else
        return false;

    const int hostEnd = [&] {
        for (int i = 0; i < rest.length(); ++i)
            if (rest[i] == '/' || rest[i] == '?' || rest[i] == '#')
                return i;
        return rest.length();
    }();
    const auto authority = rest.substring(0, hostEnd);
    const auto host = authority.upToFirstOccurrenceOf(":", false, false);
    const auto port = authority.fromFirstOccurrenceOf(":", false, false);
    if (host.isEmpty() || !host.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
        || host.startsWithChar('-') || host.startsWithChar('.'))
        return false;
    if (authority.containsChar(':') && (port.isEmpty() || !port.containsOnly("0123456789") || port.length() > 5))
        return false;

    const auto tail = rest.substring(hostEnd);
    for (int i = 0; i < tail.length(); ++i)
    {
        const auto c = tail[i];
        if (isUnreserved(c) || juce::String("./?#:@!&*+,=[]").containsChar(c))
            continue;
        if (c == '%' && i + 2 < tail.length() + 0 && juce::CharacterFunctions::getHexDigitValue(tail[i + 1]) >= 0
            && juce::CharacterFunctions::getHexDigitValue(tail[i + 2]) >= 0)
        {
            i += 2;
            continue;
        }
        return false; // quotes, "$", "(", ")", ";", "`", "\", spaces, controls, non-ASCII ...
    }
    return true;
}

juce::String web_link::openOrSayWhy(const juce::String& link)
{
    if (!isWellFormed(link))
    {
        std::printf("Link refused: not a plain http/https address\n");
        return "it is not a plain web address";
    }
    if (!platform::openWithDesktop(link.toStdString()))
    {
        std::printf("Link not opened: xdg-open could not be started\n");
        return "no program to open web pages could be started (xdg-open)";
    }
    return {};
}

bool web_link::open(const juce::String& link)
{
    return openOrSayWhy(link).isEmpty();
}

// ---------------------------------------------------------------- requests

bool probeService(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs)
{
    return request(url, limits, deadlineMs, nullptr, false).has_value();
}

std::optional<juce::String> readServiceText(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs,
                                            const std::shared_ptr<CancelToken>& token)
{
    return request(url, limits, deadlineMs, token, true);
}

std::optional<juce::var> readServiceDocument(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs,
                                             const std::shared_ptr<CancelToken>& token, bool& reached)
{
    reached = false;
    const auto text = readServiceText(url, limits, deadlineMs, token);
    if (!text)
        return std::nullopt;
    reached = true;
    juce::String problem;
    auto document = json::parseWithinLimits(*text, problem);
    if (!document)
        std::printf("Notifications: the answer of %s was not read: %s\n", url.toString(false).toRawUTF8(),
                    problem.toRawUTF8());
    return document;
}

juce::String encodePathSegment(const juce::String& text)
{
    juce::String out;
    const char* utf8 = text.toRawUTF8();
    for (; *utf8 != 0; ++utf8)
    {
        const auto c = static_cast<unsigned char>(*utf8);
        if (isUnreserved(c))
            out << static_cast<char>(c);
        else
            out << "%" << fold::asciiUpper(juce::String::toHexString(c).paddedLeft('0', 2));
    }
    return out;
}

// ---------------------------------------------------------------- UpdateChecker

UpdateChecker::UpdateChecker(juce::String url, juce::String running, juce::String key, juce::String product,
                             ServiceLimits l, juce::uint32 deadline)
    : runningVersion(std::move(running)), updateUrl(std::move(url)), nameKey(std::move(key)),
      productId(std::move(product)), limits(l), deadlineMs(deadline)
{
}

bool UpdateChecker::probe()
{
    return updateUrl.isNotEmpty() && probeService(juce::URL(updateUrl), limits, deadlineMs);
}

UpdateInfo UpdateChecker::check(const std::shared_ptr<CancelToken>& token)
{
    // One request: the document itself tells whether the service is there.
    if (updateUrl.isEmpty())
        return {};
    bool reached = false;
    const auto document = readServiceDocument(juce::URL(updateUrl), limits, deadlineMs, token, reached);
    if (!document)
        return {};
    return evaluate(*document);
}

UpdateInfo UpdateChecker::evaluate(const juce::var& document) const
{
    UpdateInfo info;
    const auto products = document.getProperty("Software Updates", {}).getProperty("SoftwareProducts", {});
    if (!products.isArray())
        return info;
    for (const auto& product : *products.getArray())
    {
        if (!isJsonObject(product) || !fold::equalsIgnoringCase(product.getProperty(nameKey, {}).toString(), productId))
            continue;
        info.version = product.getProperty("CurrentVersion", {}).toString();
        info.sku = product.getProperty("SKU", {}).toString();
        info.downloadPage = product.getProperty("DownloadPage", {}).toString();
        if (!isNewer(runningVersion, info.version))
            continue;
        std::printf("New version! %s\n", info.version.toRawUTF8());
        info.found = true;
        if (const auto* urls = product.getProperty("DownloadURLs", {}).getArray())
            for (const auto& u : *urls)
            {
                if (fold::containsIgnoringAsciiCase(u.toString(), "mac"))
                    info.macDownloadUrl = u.toString();
                else if (fold::containsIgnoringAsciiCase(u.toString(), "win"))
                    info.winDownloadUrl = u.toString();
            }
    }
    return info;
}

bool UpdateChecker::isNewer(const juce::String& running, const juce::String& candidate)
{
    juce::StringArray a, b;
    a.addTokens(running, ".", "\"");
    b.addTokens(candidate, ".", "\"");
    const int n = juce::jmax(a.size(), b.size());
    for (int i = 0; i < n; ++i)
    {
        const auto x = leadingNumber(a[i]);
        const auto y = leadingNumber(b[i]);
        if (y > x)
            return true;
        if (y < x)
            return false;
    }
    return false;
}

// ---------------------------------------------------------------- NotificationStore

juce::File NotificationStore::defaultStoreFile()
{
    return UserSettings::fileFor("Velmora", ".notifications", "Velmora");
}

NotificationStore::NotificationStore(juce::String product, juce::String baseAddress, juce::File file,
                                     ServiceLimits l)
    : productId(std::move(product)), storeFile(file == juce::File() ? defaultStoreFile() : file), limits(l)
{
    baseAddress = baseAddress.trim();
    if (baseAddress.isNotEmpty())
    {
        if (web_link::isWellFormed(baseAddress))
        {
            const auto base = withTrailingSlash(baseAddress);
            feedUrl = base + "notifications/" + encodePathSegment(productId);
            updateUrl = base + "update/" + encodePathSegment(productId);
        }
        else
        {
            std::printf("Notifications: the service address is not an http/https address; nothing is fetched\n");
        }
    }

    juce::String problem;
    data = readCache(storeFile, problem);
    if (problem.isNotEmpty())
        std::printf("Notifications: the cache %s was not read (%s); starting empty\n",
                    storeFile.getFullPathName().toRawUTF8(), problem.toRawUTF8());
    if (!isJsonObject(data))
        data = juce::var(new juce::DynamicObject());
}

juce::var NotificationStore::readCache(const juce::File& file, juce::String& problem)
{
    // Read as outside input: a pipe or a device under the name, a huge or deeply nested file is
    // refused with the reason, and gives nothing.
    const auto contents = safe_file::readRegularFile(file, json::kMaxDocumentBytes);
    problem = contents.problem;
    if (contents.wasRead())
    {
        if (auto parsed = json::parseWithinLimits(safe_file::textOf(contents.bytes), problem))
            return *parsed;
        if (contents.bytes.empty())
            problem = {};
    }
    return {};
}

void NotificationStore::change(std::function<void(juce::var& root)> edit)
{
    edit(data);
    pending.push_back(std::move(edit));
}

juce::StringArray NotificationStore::knownIds() const
{
    juce::StringArray ids;
    if (auto* entries = entriesObject())
        for (const auto& member : entries->getProperties())
            ids.add(member.name.toString());
    return ids;
}

juce::DynamicObject* NotificationStore::entriesObject() const
{
    auto entries = data.getProperty("entries", {});
    return entries.getDynamicObject();
}

bool NotificationStore::probeFeed()
{
    return feedUrl.isNotEmpty() && probeService(juce::URL(feedUrl), limits, 0);
}

juce::String NotificationStore::feedRequestUrl() const
{
    auto request = feedUrl;
    const auto storedMoment = data.getProperty("moment", {});
    if (storedMoment.isString())
        request << "/" << encodePathSegment(storedMoment.toString());
    return request;
}

ServiceAnswer NotificationStore::download(const juce::String& feedRequest, const juce::String& updateUrl,
                                          const juce::String& productId, const ServiceLimits& limits,
                                          const std::shared_ptr<CancelToken>& token)
{
    ServiceAnswer answer;
    if (feedRequest.isEmpty())
        return answer;
    juce::uint32 deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(1, limits.fetchBudgetMs);
    if (deadline == 0)
        deadline = 1;
    // Each address is asked once: the answer itself tells whether the service is there.
    auto feed = readServiceDocument(juce::URL(feedRequest), limits, deadline, token, answer.feedReached);
    if (!answer.feedReached)
        return answer;
    if (feed)
        answer.feed = *feed;
    UpdateChecker checker(updateUrl, kRunningVersion, "Name", productId, limits, deadline);
    answer.update = checker.check(token);
    return answer;
}

bool NotificationStore::fetch()
{
    if (feedUrl.isEmpty())
        return false;
    return apply(download(feedRequestUrl(), updateUrl, productId, limits, nullptr));
}

// Merges one answer of the services into a cache document.
void NotificationStore::applyAnswer(juce::var& data, const ServiceAnswer& answer, const juce::String& productId)
{
    if (!isJsonObject(data))
        data = juce::var(new juce::DynamicObject());
    const auto entriesOf = [&data]() { return data.getProperty("entries", {}).getDynamicObject(); };
    const auto& response = answer.feed;
    const auto feed = response.getProperty("notifications", {});
    const auto moment = feed.getProperty("moment", {});
    auto* root = data.getDynamicObject();
    if (moment.isString())
        root->setProperty("moment", moment);

    if (entriesOf() == nullptr)
        root->setProperty("entries", juce::var(new juce::DynamicObject()));
    auto* entries = entriesOf();

    if (const auto* list = feed.getProperty("entries", {}).getArray())
    {
        for (int i = list->size(); --i >= 0;)
        {
            const auto& entry = list->getReference(i);
            const auto id = entry.getProperty("id", {}).toString();
            if (!isJsonObject(entry) || id.isEmpty())
            {
                std::printf("Notifications: a feed entry without an id was skipped\n");
                continue;
            }
            // Copied, so that the stored entry shares nothing with the parsed response.
            auto stored = entry.clone();
            stored.getDynamicObject()->setProperty("read", false);
            entries->removeProperty(id);
            entries->setProperty(id, stored);
        }
    }

    const auto& info = answer.update;
    if (info.found)
    {
        const auto id = productId + "-" + info.version;
        if (!entries->hasProperty(id) && data.getProperty("updatefound", {}).toString() != kRunningVersion)
        {
            auto* update = new juce::DynamicObject();
            update->setProperty("id", id);
            update->setProperty("moment", moment);
            update->setProperty("title", "Update Available");
            update->setProperty("body", juce::String("A new version of ") + kProductName + " is available!");
            update->setProperty("button", "Download");
            update->setProperty("link", info.downloadPage + "/" + kRunningVersion);
            update->setProperty("read", false);
            entries->setProperty(id, juce::var(update));
            root->setProperty("updatefound", kRunningVersion);
        }
    }

}

bool NotificationStore::apply(const ServiceAnswer& answer)
{
    if (!answer.feedReached)
        return false;
    change([answer, productId = productId](juce::var& root) { applyAnswer(root, answer, productId); });
    countEntries();
    save();
    return true;
}

void NotificationStore::countEntries()
{
    auto* entries = entriesObject();
    if (entries == nullptr)
        return;
    // Only objects are notifications: a cache's stray value (a number, a flag) can never be read
    // or marked, so it counts as neither.
    totalCount = 0;
    unreadCount = 0;
    for (const auto& member : entries->getProperties())
        if (member.value.getDynamicObject() != nullptr)
        {
            ++totalCount;
            if (!static_cast<bool>(member.value.getProperty("read", false)))
                ++unreadCount;
        }
}

void NotificationStore::removeEntry(const juce::String& id)
{
    if (entriesObject() == nullptr)
        return;
    change([id](juce::var& root) {
        if (auto* entries = root.getProperty("entries", {}).getDynamicObject())
            entries->removeProperty(id);
    });
    countEntries();
    save();
}

void NotificationStore::clearEntries()
{
    if (entriesObject() == nullptr)
        return;
    // The entries the user saw: one another instance fetched meanwhile stays.
    change([ids = knownIds()](juce::var& root) {
        if (auto* entries = root.getProperty("entries", {}).getDynamicObject())
            for (const auto& id : ids)
                entries->removeProperty(id);
    });
    countEntries();
    save();
}

void NotificationStore::markAllRead()
{
    if (entriesObject() == nullptr)
        return;
    change([ids = knownIds()](juce::var& root) {
        if (auto* entries = root.getProperty("entries", {}).getDynamicObject())
            for (const auto& id : ids)
                if (auto* o = entries->getProperty(id).getDynamicObject())
                    o->setProperty("read", true);
    });
    countEntries();
    save();
}

bool NotificationStore::save()
{
    if (!storeFile.getParentDirectory().createDirectory())
        return false;
    // Instances share the cache: under its lock, this one's changes are made to what the file
    // holds now (others' fetches, read marks and removals stay), and the result is written in one
    // step. A cache that cannot be read is replaced by this one's own document.
    const SettingsFileLock lock(UserSettings::lockFileFor(storeFile), UserSettings::kLockWaitMs);
    if (lock.getState() == SettingsFileLock::State::busy)
    {
        std::printf("Notifications: the cache %s was not written (%s); the changes are kept for the next save\n",
                    storeFile.getFullPathName().toRawUTF8(), lock.getProblem().toRawUTF8());
        return false;
    }
    juce::String problem;
    juce::var disk = readCache(storeFile, problem);
    if (isJsonObject(disk))
    {
        for (const auto& edit : pending)
            edit(disk);
    }
    else
    {
        disk = data;
    }
    auto text = juce::JSON::toString(disk, false, 15);
    text = text.replace("\r\n", "\n").replace("\n", "\r\n");
    if (!safe_file::replaceContent(storeFile, text).ok)
        return false;
    data = disk;
    pending.clear();
    countEntries();
    return true;
}
} // namespace velmora

namespace velmora
{
// ---------------------------------------------------------------- ServiceFetchThread

ServiceFetchThread::ServiceFetchThread(const NotificationStore& store, juce::String productId,
                                       std::function<void(const ServiceAnswer&)> onAnswer)
    : token(std::make_shared<CancelToken>()), done(std::make_shared<bool>(false))
{
    thread = std::thread([token = token, done = done, feedRequest = store.feedRequestUrl(), updateUrl = store.getUpdateUrl(),
                          productId = std::move(productId), limits = store.getLimits(),
                          onAnswer = std::move(onAnswer)] {
        auto answer = std::make_shared<ServiceAnswer>(
            NotificationStore::download(feedRequest, updateUrl, productId, limits, token));
        if (token->isCancelled())
            return;
        // Judged again on the message thread, where the owner is destroyed: an answer that
        // arrives after that is dropped.
        juce::MessageManager::callAsync([token, done, answer, onAnswer] {
            if (token->isCancelled())
                return;
            *done = true;
            onAnswer(*answer);
        });
    });
}

ServiceFetchThread::~ServiceFetchThread()
{
    token->cancel();
    thread.join();
}
} // namespace velmora
