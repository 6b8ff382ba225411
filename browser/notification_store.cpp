/*
 * Fetches a notification feed and an update document over HTTP and keeps the merged result as a
 * JSON file on disk. A fetch first probes the feed, then reads it, merges its entries into the
 * stored ones, asks UpdateChecker about a newer release, and finally recounts and saves. One
 * deadline covers all of those requests, so a slow step leaves less time for the next. The parsed
 * JSON tree held in the store is the shared state: the fetch, removal, clearing and mark-as-read
 * paths edit it in place, bring the counters into line and write the whole tree back. Link
 * checking and path encoding are helpers without state of their own.
 */
#include "browser/notification_store.h"

#include "platform/desktop_open.h"
#include "processor/processor_settings.h"

#include <cstdio>

namespace velmora
{
namespace
{
constexpr int kRedirects = 5;

// A deadline of 0 means no limit and yields the largest int, so callers can take the minimum with
// their own timeout without a special case.
int remainingMs(juce::uint32 deadlineMs)
{
    if (deadlineMs == 0)
        return std::numeric_limits<int>::max();
    const auto now = juce::Time::getMillisecondCounter();
    return now >= deadlineMs ? 0 : static_cast<int>(deadlineMs - now);
}

std::unique_ptr<juce::InputStream> openService(const juce::URL& url, const ServiceLimits& limits,
                                               juce::uint32 deadlineMs)
{
    const int left = remainingMs(deadlineMs);
    if (left <= 0)
        return nullptr;
    int status = 0;
    // The connection timeout is the smaller of the request limit and the time left: with a limit
    // of 5000 ms and 1200 ms left it is 1200. The floor of 1 matters because JUCE reads 0 as the
    // system default and a negative value as an endless wait.
    auto stream = url.createInputStream(juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                                            .withConnectionTimeoutMs(juce::jmax(1, juce::jmin(limits.requestTimeoutMs, left)))
                                            .withNumRedirectsToFollow(kRedirects)
                                            .withStatusCode(&status));
    // An error page is not the document asked for.
    if (stream != nullptr && (status < 200 || status > 299))
        return nullptr;
    return stream;
}

bool isUnreserved(juce::juce_wchar c)
{
    // The dot is left out on purpose of this set: link checking admits it separately, while
    // encodePathSegment escapes it, so an encoded segment can never be "." or "..".
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
           || c == '~';
}

// Reads digits up to the first other character: "12b" gives 12, while "beta" and an empty token
// give 0.
juce::int64 leadingNumber(const juce::String& token)
{
    juce::int64 n = 0;
    for (auto p = token.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
    {
        // Stops while another digit, even a 9, would still fit, so the multiplication below cannot
        // overflow; an overlong number is cut to its leading digits.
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
    // This also refuses user names before "@" and bracketed IPv6 hosts, since neither "@" nor "["
    // is in the permitted set.
    if (host.isEmpty() || !host.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-")
        || host.startsWithChar('-') || host.startsWithChar('.'))
        return false;
    // Testing for the colon itself tells "host", which needs no port, from "host:", which is
    // refused. The port is checked for one to five digits, not for its numeric range.
    if (authority.containsChar(':') && (port.isEmpty() || !port.containsOnly("0123456789") || port.length() > 5))
        return false;

    const auto tail = rest.substring(hostEnd);
    for (int i = 0; i < tail.length(); ++i)
    {
        const auto c = tail[i];
        if (isUnreserved(c) || juce::String("./?#:@!&*+,=[]").containsChar(c))
            continue;
        // A percent sign must be followed by two hex digits inside the tail, so "%4" at the very
        // end is refused. The index then skips both digits, and the loop's own increment steps
        // past the percent sign.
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

bool web_link::open(const juce::String& link)
{
    if (!isWellFormed(link))
    {
        std::printf("Link refused: not a plain http/https address\n");
        return false;
    }
    return platform::openWithDesktop(link.toStdString());
}

// ---------------------------------------------------------------- requests

bool probeService(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs)
{
    // The stream is destroyed as soon as it has been compared, so a probe reads no body; it tells
    // only that the address answered with a 2xx status in time.
    return openService(url, limits, deadlineMs) != nullptr;
}

std::optional<juce::String> readServiceText(const juce::URL& url, const ServiceLimits& limits, juce::uint32 deadlineMs)
{
    auto stream = openService(url, limits, deadlineMs);
    if (stream == nullptr)
        return std::nullopt;
    // The length is -1 when the server does not announce one. That passes this early test, which
    // is why the loop below also counts the bytes that really arrive.
    const auto expected = stream->getTotalLength();
    if (expected > limits.maxResponseBytes)
        return std::nullopt;

    juce::MemoryOutputStream body;
    char buffer[8192];
    while (!stream->isExhausted())
    {
        if (remainingMs(deadlineMs) <= 0)
            return std::nullopt; // a server that drips its answer
        const int n = stream->read(buffer, sizeof(buffer));
        if (n <= 0)
            break;
        // Checked before the chunk is stored, so the body never exceeds the limit: with a limit of
        // 10000 and 8192 bytes held, a chunk of 1808 is accepted and one of 1809 fails the whole
        // read.
        if (body.getDataSize() + (size_t) n > (size_t) limits.maxResponseBytes)
            return std::nullopt;
        body.write(buffer, (size_t) n);
    }
    return body.toUTF8();
}

juce::String encodePathSegment(const juce::String& text)
{
    juce::String out;
    const char* utf8 = text.toRawUTF8();
    for (; *utf8 != 0; ++utf8)
    {
        // Works on UTF-8 bytes, so one character can become several escapes: "é" turns into
        // "%C3%A9". The unsigned cast keeps bytes above 127 from becoming negative where char is
        // signed.
        const auto c = static_cast<unsigned char>(*utf8);
        if (isUnreserved(c))
            out << static_cast<char>(c);
        else
            out << "%" << juce::String::toHexString(c).paddedLeft('0', 2).toUpperCase();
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

UpdateInfo UpdateChecker::check()
{
    // The probe and the read are two separate requests under the same deadline. A failure in
    // either gives a default UpdateInfo, the same as when no product matches.
    if (!probe())
        return {};
    const auto text = readServiceText(juce::URL(updateUrl), limits, deadlineMs);
    if (!text)
        return {};
    return evaluate(juce::JSON::parse(*text));
}

UpdateInfo UpdateChecker::evaluate(const juce::var& document) const
{
    UpdateInfo info;
    const auto products = document.getProperty("Software Updates", {}).getProperty("SoftwareProducts", {});
    if (!products.isArray())
        return info;
    for (const auto& product : *products.getArray())
    {
        if (!isJsonObject(product) || !product.getProperty(nameKey, {}).toString().equalsIgnoreCase(productId))
            continue;
        // These fields are filled for a matching product even if it is not newer, so callers must
        // look at found before using them.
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
                const auto lower = u.toString().toLowerCase();
                // The "mac" test comes first, so an address containing both words counts as the
                // Mac one; among several of a kind, the last in the list is kept.
                if (lower.contains("mac"))
                    info.macDownloadUrl = u.toString();
                else if (lower.contains("win"))
                    info.winDownloadUrl = u.toString();
            }
    }
    return info;
}

// Compares part by part as numbers, not as text, so "1.10" is newer than "1.9". Reading past the
// end of the shorter list gives an empty string, which counts as 0; "1.2" and "1.2.0" are
// therefore equal and the answer is false.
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
    return ProcessorSettings::fileFor("Velmora", ".notifications", "Velmora");
}

NotificationStore::NotificationStore(juce::String product, juce::String baseAddress, juce::File file,
                                     ServiceLimits l)
    : productId(std::move(product)), storeFile(file == juce::File() ? defaultStoreFile() : file), limits(l)
{
    baseAddress = baseAddress.trim();
    if (baseAddress.isNotEmpty())
    {
        // With an empty or refused address both URLs stay empty, which fetch and the probes take
        // as the sign to do nothing.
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

    if (storeFile.existsAsFile() && storeFile.hasReadAccess())
        data = juce::JSON::parse(storeFile.loadFileAsString());
    // Missing, unreadable or malformed content ends up here. The root must be an object from now
    // on, because fetch uses its pointer without a null check.
    if (!isJsonObject(data))
        data = juce::var(new juce::DynamicObject());
}

juce::DynamicObject* NotificationStore::entriesObject() const
{
    // The returned pointer does not own the object; it stays valid only while the tree in data
    // still holds it. It is null until a first entries object exists, so callers other than fetch,
    // which creates one, return early.
    auto entries = data.getProperty("entries", {});
    return entries.getDynamicObject();
}

bool NotificationStore::probeFeed()
{
    return feedUrl.isNotEmpty() && probeService(juce::URL(feedUrl), limits, fetchDeadline);
}

// Returns true once the feed has been read, even if it brought nothing new. An answer without an
// entries list still goes on to the update check and the save.
bool NotificationStore::fetch()
{
    if (feedUrl.isEmpty())
        return false;
    fetchDeadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax(1, limits.fetchBudgetMs);
    // The unsigned sum can wrap to exactly 0, which would mean no limit at all, so it is moved to
    // 1.
    if (fetchDeadline == 0)
        fetchDeadline = 1;
    // Clears the deadline on every return path, so that a later probeFeed call made outside a
    // fetch is not measured against an expired one.
    const juce::ScopeGuard clearDeadline { [this] { fetchDeadline = 0; } };

    if (!probeFeed())
        return false;

    auto request = feedUrl;
    const auto storedMoment = data.getProperty("moment", {});
    if (storedMoment.isString())
        request << "/" << encodePathSegment(storedMoment.toString());
    const auto text = readServiceText(juce::URL(request), limits, fetchDeadline);
    if (!text)
        return false;

    const auto response = juce::JSON::parse(*text);
    const auto feed = response.getProperty("notifications", {});
    const auto moment = feed.getProperty("moment", {});
    auto* root = data.getDynamicObject();
    // A response without a usable moment leaves the stored one alone, so the next request still
    // sends the last good value.
    if (moment.isString())
        root->setProperty("moment", moment);

    if (entriesObject() == nullptr)
        root->setProperty("entries", juce::var(new juce::DynamicObject()));
    auto* entries = entriesObject();

    if (const auto* list = feed.getProperty("entries", {}).getArray())
    {
        // Walks backwards because new properties are appended: a feed listing C, B, A is stored as
        // A, B, C.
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
            // Setting an existing property would keep its old position, so it is removed first and
            // the entry moves to the end. An entry sent again also becomes unread again.
            entries->removeProperty(id);
            entries->setProperty(id, stored);
        }
    }

    UpdateChecker checker(updateUrl, kRunningVersion, "Name", productId, limits, fetchDeadline);
    const auto info = checker.check();
    if (info.found)
    {
        const auto id = productId + "-" + info.version;
        // The "updatefound" mark holds the running version and survives removal of the notice, so
        // a deleted notice does not come back until a different version runs.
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

    countEntries();
    save();
    return true;
}

void NotificationStore::countEntries()
{
    auto* entries = entriesObject();
    if (entries == nullptr)
        return;
    totalCount = entries->getProperties().size();
    unreadCount = 0;
    // An entry without a "read" member counts as unread.
    for (const auto& member : entries->getProperties())
        if (!static_cast<bool>(member.value.getProperty("read", false)))
            ++unreadCount;
}

void NotificationStore::removeEntry(const juce::String& id)
{
    auto* entries = entriesObject();
    if (entries == nullptr)
        return;
    entries->removeProperty(id);
    countEntries();
    save();
}

void NotificationStore::clearEntries()
{
    auto* entries = entriesObject();
    if (entries == nullptr)
        return;
    // Only the entries go; "moment" and "updatefound" stay, so the next fetch carries on from the
    // same point.
    entries->clear();
    totalCount = 0;
    unreadCount = 0;
    save();
}

void NotificationStore::markAllRead()
{
    auto* entries = entriesObject();
    if (entries == nullptr)
        return;
    for (auto& member : entries->getProperties())
        if (auto* o = member.value.getDynamicObject())
            o->setProperty("read", true);
    unreadCount = 0;
    save();
}

// Writes to a temporary file and then swaps it in, so a failed write leaves the previous store
// intact.
bool NotificationStore::save()
{
    if (!storeFile.getParentDirectory().createDirectory())
        return false;
    auto text = juce::JSON::toString(data, false, 15);
    // Reducing all line ends to "\n" first keeps an existing "\r\n" from turning into "\r\r\n".
    text = text.replace("\r\n", "\n").replace("\n", "\r\n");

    juce::TemporaryFile temp(storeFile, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the file is moved over the target; Windows can
        // refuse to replace or move a file that is still open.
        juce::FileOutputStream out(temp.getFile(), 16384);
        if (!out.openedOk())
            return false;
        // JUCE opens an output file positioned at its end, so rewinding and truncating make sure
        // nothing older remains in it.
        out.setPosition(0);
        out.truncate();
        if (!out.writeText(text, false, false, nullptr))
            return false;
        // Output is buffered, so a full disk may show up only at this flush; the status has to be
        // read after it.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace velmora
