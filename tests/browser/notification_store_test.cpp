// The notifications cache against a local HTTP server: the moment in the request path, merge
// order and duplicate ids, skipped malformed entries, the update entry once per running version,
// unreachable and stalled services, the store file, and which links may be opened.

#include "common/notification_store.h"
#include "common/json_limits.h"
#include "local_http_server.h"
#include "processor/processor_fixture.h"
#include "support/hostile_files.h"

#include <cstdlib>
#include <functional>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>

namespace velmora::test
{
namespace
{
constexpr const char* kFeed = "/notifications/velmora";
constexpr const char* kUpdate = "/update/velmora";

std::string feed(const std::string& moment, const std::string& entries)
{
    return R"({"notifications": {"moment": )" + moment + R"(, "entries": [)" + entries + "]}}";
}

std::string entry(const std::string& id, const std::string& title)
{
    return R"({"id": ")" + id + R"(", "title": ")" + title + R"(", "body": "b", "button": "Go", "link": "https://example.org/)" + id + "\"}";
}

std::string updateDocument(const std::string& version)
{
    return R"({"Software Updates": {"SoftwareProducts": [
        {"Name": "Other", "CurrentVersion": "9.0"},
        {"Name": "VELMORA", "SKU": "VM-1", "CurrentVersion": ")" + version + R"(",
         "DownloadPage": "https://example.org/download",
         "DownloadURLs": ["https://example.org/Velmora-Mac.dmg", "https://example.org/velmora-win.exe"]}]}})";
}

juce::StringArray entryIds(const NotificationStore& store)
{
    juce::StringArray ids;
    if (auto* entries = store.getData().getProperty("entries", {}).getDynamicObject())
        for (auto& m : entries->getProperties())
            ids.add(m.name.toString());
    return ids;
}

struct StoreRig
{
    StoreRig()
    {
        initialiseJuce();
        file = folder.getFile().getChildFile("Velmora").getChildFile("Velmora.notifications");
    }

    NotificationStore make(juce::String base = {}, ServiceLimits limits = {})
    {
        return NotificationStore("velmora", base.isEmpty() ? server.baseAddress() : base, file, limits);
    }

    juce::TemporaryFile folder;
    juce::File file;
    LocalHttpServer server;
};
} // namespace

TEST(NotificationStore, MomentGoesIntoTheNextRequestAsOnePathSegment)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("a/../b?c d")", ""));
    auto store = rig.make();
    ASSERT_TRUE(store.fetch());
    EXPECT_EQ(store.getData()["moment"].toString(), "a/../b?c d");
    // Each address is asked once; the first fetch names no moment.
    EXPECT_EQ(rig.server.requests(), std::vector<std::string>({ kFeed, kUpdate }));

    rig.server.clearRequests();
    rig.server.set("/notifications/velmora/a%2F%2E%2E%2Fb%3Fc%20d", feed("42", ""));
    ASSERT_TRUE(store.fetch());
    EXPECT_EQ(rig.server.requests().at(0), "/notifications/velmora/a%2F%2E%2E%2Fb%3Fc%20d");
    EXPECT_EQ(rig.server.requests().size(), 2u);
    // A number is no moment: it is not stored, the old one stays.
    EXPECT_EQ(store.getData()["moment"].toString(), "a/../b?c d");

    // A store that never had a string moment keeps asking without one.
    StoreRig fresh;
    fresh.server.set(kFeed, feed("7", ""));
    auto other = fresh.make();
    ASSERT_TRUE(other.fetch());
    ASSERT_TRUE(other.fetch());
    for (const auto& path : fresh.server.requests())
        EXPECT_TRUE(path == kFeed || path == kUpdate) << path;
    EXPECT_FALSE(other.getData().hasProperty("moment"));
}

// Two instances on one cache (the application beside a plug-in): what one marks read, removes or
// fetches stays when the other, which read the cache before, saves its own change.
TEST(NotificationStore, InstancesSharingTheCacheKeepEachOthersChanges)
{
    StoreRig rig;
    const auto answer = [](const std::string& entries) {
        ServiceAnswer a;
        a.feedReached = true;
        a.feed = juce::JSON::parse(juce::String(feed(R"("m")", entries)));
        return a;
    };
    auto first = rig.make("http://127.0.0.1:1/");
    ASSERT_TRUE(first.apply(answer(entry("a", "a") + "," + entry("b", "b") + "," + entry("x", "x"))));
    auto second = rig.make("http://127.0.0.1:1/");
    second.countEntries();
    ASSERT_EQ(second.getUnreadCount(), 3);

    first.markAllRead();
    first.removeEntry("x");
    // The second still shows "a", "b" and "x" unread; its fetch brings "c".
    ASSERT_TRUE(second.apply(answer(entry("c", "c"))));
    EXPECT_EQ(entryIds(second), juce::StringArray({ "b", "a", "c" }));
    EXPECT_EQ(second.getUnreadCount(), 1);
    second.removeEntry("a");

    auto next = rig.make("http://127.0.0.1:1/");
    next.countEntries();
    EXPECT_EQ(entryIds(next), juce::StringArray({ "b", "c" }));
    EXPECT_TRUE(static_cast<bool>(next.getData()["entries"]["b"]["read"]));
    EXPECT_FALSE(static_cast<bool>(next.getData()["entries"]["c"]["read"]));

    // Clearing takes away what the clearing instance showed, not what another fetched since.
    ASSERT_TRUE(next.apply(answer(entry("d", "d"))));
    first.clearEntries();
    auto last = rig.make("http://127.0.0.1:1/");
    EXPECT_EQ(entryIds(last), juce::StringArray({ "c", "d" }));
}

TEST(NotificationStore, MergeOrderDuplicatesAndMalformedEntries)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("m1")", entry("a", "first a") + "," + entry("b", "b") + "," + entry("a", "second a")
                                             + R"(, 17, "text", {"title": "no id"}, {"id": ""}, [1, 2])"));
    auto store = rig.make();
    ASSERT_TRUE(store.fetch());
    // The feed lists the newest first; the store keeps the newest last. The first of two equal
    // ids wins; entries that are no object or have no id are skipped.
    EXPECT_EQ(entryIds(store), juce::StringArray({ "b", "a" }));
    EXPECT_EQ(store.getData()["entries"]["a"]["title"].toString(), "first a");
    EXPECT_EQ(store.getTotalCount(), 2);
    EXPECT_EQ(store.getUnreadCount(), 2);

    store.markAllRead();
    EXPECT_EQ(store.getTotalCount(), 2);
    EXPECT_EQ(store.getUnreadCount(), 0);

    // Fetched again, "b" comes back unread and newest; "a" stays read.
    rig.server.set("/notifications/velmora/m1", feed(R"("m2")", entry("c", "c") + "," + entry("b", "b again")));
    ASSERT_TRUE(store.fetch());
    EXPECT_EQ(entryIds(store), juce::StringArray({ "a", "b", "c" }));
    EXPECT_EQ(store.getUnreadCount(), 2);
    EXPECT_TRUE(static_cast<bool>(store.getData()["entries"]["a"]["read"]));

    // The file holds the same, with CR LF line ends, and a new store reads it back.
    const auto text = rig.file.loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n'));
    auto reloaded = rig.make("http://127.0.0.1:1/");
    EXPECT_EQ(entryIds(reloaded), juce::StringArray({ "a", "b", "c" }));
    EXPECT_EQ(reloaded.getTotalCount(), 0); // counted only after a fetch or a change
    reloaded.countEntries();
    EXPECT_EQ(reloaded.getUnreadCount(), 2);

    store.removeEntry("b");
    EXPECT_EQ(entryIds(store), juce::StringArray({ "a", "c" }));
    EXPECT_EQ(store.getUnreadCount(), 1);
    store.clearEntries();
    EXPECT_EQ(store.getTotalCount(), 0);
    EXPECT_EQ(store.getUnreadCount(), 0);
    EXPECT_TRUE(entryIds(rig.make("http://127.0.0.1:1/")).isEmpty());
}

TEST(NotificationStore, UpdateEntryAddedOncePerRunningVersion)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("m")", ""));
    rig.server.set("/notifications/velmora/m", feed(R"("m")", ""));
    rig.server.set(kUpdate, updateDocument("1.0.1"));
    auto store = rig.make();
    ASSERT_TRUE(store.fetch());
    EXPECT_EQ(store.getTotalCount(), 0); // the same version is no update

    rig.server.set(kUpdate, updateDocument("1.2.0"));
    ASSERT_TRUE(store.fetch());
    const auto update = store.getData()["entries"]["velmora-1.2.0"];
    ASSERT_TRUE(update.isObject());
    EXPECT_EQ(update["title"].toString(), "Update Available");
    EXPECT_EQ(update["body"].toString(), "A new version of Velmora is available!");
    EXPECT_EQ(update["button"].toString(), "Download");
    EXPECT_EQ(update["link"].toString(), "https://example.org/download/1.0.1");
    EXPECT_EQ(update["moment"].toString(), "m");
    EXPECT_FALSE(static_cast<bool>(update["read"]));
    EXPECT_EQ(store.getData()["updatefound"].toString(), "1.0.1");
    EXPECT_EQ(store.getUnreadCount(), 1);

    // Removed by the user, it does not come back for this running version, not even for a newer
    // release.
    store.removeEntry("velmora-1.2.0");
    rig.server.set(kUpdate, updateDocument("1.3.0"));
    ASSERT_TRUE(store.fetch());
    EXPECT_EQ(store.getTotalCount(), 0);

    // An unreachable update service adds nothing and does not stop the feed.
    rig.server.set(kUpdate, "{}", 500);
    ASSERT_TRUE(store.fetch());
}

TEST(NotificationStore, UpdateCheckerReadsTheDocument)
{
    initialiseJuce();
    UpdateChecker checker({}, "1.0.1", "Name", "velmora");
    const auto info = checker.evaluate(juce::JSON::parse(updateDocument("1.1")));
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.version, "1.1");
    EXPECT_EQ(info.sku, "VM-1");
    EXPECT_EQ(info.macDownloadUrl, "https://example.org/Velmora-Mac.dmg");
    EXPECT_EQ(info.winDownloadUrl, "https://example.org/velmora-win.exe");
    for (const char* bad : { "[]", "{\"Software Updates\": 3}", "not json", R"({"Software Updates": {"SoftwareProducts": [1, "x"]}})" })
        EXPECT_FALSE(checker.evaluate(juce::JSON::parse(bad)).found) << bad;

    struct Case { const char* running; const char* candidate; bool newer; };
    const Case cases[] = { { "1.0.1", "1.0.1.1", true }, { "1.0.1", "1.0", false }, { "1.0.1", "1.0.1", false },
                           { "1.0.1", "1.0.10", true },  { "1.0.1", "2", true },    { "1.0.1", "0.9.9", false },
                           { "1.0.1", "1.0.1beta", false }, { "1.0.1", "x.y", false }, { "1.0.1", "", false },
                           { "1.0.1", "99999999999999999999999", true } };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateChecker::isNewer(c.running, c.candidate), c.newer) << c.running << " vs " << c.candidate;
}

TEST(NotificationStore, UnreachableOrStalledServiceChangesNothing)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("m")", entry("a", "a")));
    {
        auto first = rig.make();
        ASSERT_TRUE(first.fetch());
    }
    const auto before = rig.file.loadFileAsString();

    // A port nobody listens on: bound and held without listening, so that it refuses every
    // connection and no other program can take it up meanwhile (a port closed again could be).
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int deadPort = ntohs(address.sin_port);
    auto unreachable = rig.make("http://127.0.0.1:" + juce::String(deadPort) + "/");
    EXPECT_FALSE(unreachable.fetch());
    EXPECT_EQ(unreachable.getTotalCount(), 0);
    ::close(held);

    // A server that accepts and never answers costs at most the fetch's budget.
    rig.server.setStall(true);
    ServiceLimits limits;
    limits.requestTimeoutMs = 1000;
    limits.fetchBudgetMs = 2000;
    auto stalled = rig.make({}, limits);
    const auto start = juce::Time::getMillisecondCounter();
    EXPECT_FALSE(stalled.fetch());
    EXPECT_LT(juce::Time::getMillisecondCounter() - start, 4000u);
    EXPECT_EQ(stalled.getTotalCount(), 0);
    EXPECT_EQ(stalled.getUnreadCount(), 0);
    rig.server.setStall(false);

    // An error status or an oversized answer is no feed either.
    rig.server.set(kFeed, feed(R"("x")", entry("z", "z")), 404);
    auto notFound = rig.make();
    EXPECT_FALSE(notFound.fetch());
    rig.server.set(kFeed, feed(R"("x")", entry("z", juce::String::repeatedString("y", 5000).toStdString())));
    ServiceLimits small;
    small.maxResponseBytes = 1000;
    auto capped = rig.make({}, small);
    EXPECT_FALSE(capped.fetch());

    EXPECT_EQ(rig.file.loadFileAsString(), before);
    EXPECT_EQ(entryIds(stalled), juce::StringArray({ "a" }));
}

// A redirect stays on the address the store was given: same scheme, host and port. One to
// another path there is followed; one anywhere else is a failed fetch, and the other place is
// never asked.
TEST(NotificationStore, RedirectsStayOnTheConfiguredHost)
{
    StoreRig rig;
    LocalHttpServer other;
    const std::string self = "127.0.0.1:" + std::to_string(rig.server.getPort());
    const std::string elsewhere = "127.0.0.1:" + std::to_string(other.getPort());
    other.set(kFeed, feed(R"("m")", entry("other", "other")));
    other.set("/moved", feed(R"("m")", entry("other", "other")));
    rig.server.set("/moved", feed(R"("m")", entry("moved", "moved")));
    for (int i = 0; i < 7; ++i)
        rig.server.setRedirect("/loop" + std::to_string(i), "/loop" + std::to_string(i + 1));

    const struct
    {
        const char* what;
        std::string location;
        int status;
        bool followed;
    } cases[] = {
        { "another path, absolute", "http://" + self + "/moved", 302, true },
        { "another path, host-relative", "/moved", 301, true },
        { "another path, relative", "../moved", 307, true },
        { "another path, scheme-relative", "//" + self + "/moved", 308, true },
        { "the host in capitals", "HTTP://127.0.0.1:" + std::to_string(rig.server.getPort()) + "/moved", 303, true },
        { "another port", "http://" + elsewhere + "/moved", 302, false },
        { "another host name for the same machine", "http://localhost:" + std::to_string(rig.server.getPort()) + "/moved",
          302, false },
        { "another host behind a user part", "http://" + self + "@localhost:" + std::to_string(other.getPort()) + "/moved",
          302, false },
        { "another scheme", "https://" + self + "/moved", 302, false },
        { "a port left out (80)", "http://127.0.0.1/moved", 302, false },
        { "more than five redirects", "/loop0", 302, false },
        { "no address", "", 302, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        rig.file.deleteFile();
        rig.server.setRedirect(kFeed, c.location, c.status);
        rig.server.clearRequests();
        other.clearRequests();
        auto store = rig.make();
        EXPECT_EQ(store.fetch(), c.followed);
        EXPECT_EQ(entryIds(store), c.followed ? juce::StringArray({ "moved" }) : juce::StringArray());
        EXPECT_TRUE(other.requests().empty()) << other.requests().front();
        EXPECT_EQ(rig.file.existsAsFile(), c.followed);
    }
}

TEST(NotificationStore, NoAddressNoRequestsAndBadFilesStartEmpty)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("m")", entry("a", "a")));
    NotificationStore none("velmora", {}, rig.file);
    EXPECT_FALSE(none.fetch());
    NotificationStore notWeb("velmora", "file:///etc/", rig.file);
    EXPECT_FALSE(notWeb.fetch());
    EXPECT_TRUE(rig.server.requests().empty());
    EXPECT_FALSE(rig.file.exists());

    for (const char* text : { "", "not json", "[1, 2]", "\"text\"", "{\"entries\": 5}" })
    {
        rig.file.getParentDirectory().createDirectory();
        rig.file.replaceWithText(text);
        auto store = rig.make();
        EXPECT_TRUE(store.getData().isObject()) << text;
        ASSERT_TRUE(store.fetch()) << text;
        EXPECT_EQ(entryIds(store), juce::StringArray({ "a" })) << text;
        EXPECT_TRUE(juce::JSON::parse(rig.file).isObject()) << text;
    }
}

TEST(NotificationStore, OnlyPlainWebLinksAreOpened)
{
    initialiseJuce();
    const std::pair<const char*, bool> table[] = {
        { "https://example.org/page", true },
        { "http://example.org:8080/a/b?x=1&y=2#top", true },
        { "https://example.org/a%20b", true },
        { "https://example.org/$(touch pwned)", false },
        { "https://example.org/\"quoted\"", false },
        { "https://example.org/it's", false },
        { "https://example.org/a;b", false },
        { "https://example.org/a`b`", false },
        { "https://example.org/a b", false },
        { "https://exa$mple.org/", false },
        { "https://-example.org/", false },
        { "https://", false },
        { "https://example.org:x/", false },
        { "javascript:alert(1)", false },
        { "file:///etc/passwd", false },
        { "/usr/bin/evil", false },
        { "--help", false },
        { "https://example.org/%zz", false },
    };
    for (auto [link, ok] : table)
        EXPECT_EQ(web_link::isWellFormed(link), ok) << link;

    // A stub xdg-open records its arguments, one per line, and puts the record in place whole
    // once it is written: the test reads it only then, however late the stub runs.
    juce::TemporaryFile bin;
    bin.getFile().createDirectory();
    const auto log = bin.getFile().getChildFile("args.log");
    const auto stub = bin.getFile().getChildFile("xdg-open");
    stub.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + ".part'; done\n"
                         "mv '" + log.getFullPathName() + ".part' '" + log.getFullPathName() + "'\n", false, false, "\n");
    ASSERT_EQ(::chmod(stub.getFullPathName().toRawUTF8(), 0755), 0);
    const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", (bin.getFile().getFullPathName().toStdString() + ":" + oldPath).c_str(), 1);

    EXPECT_FALSE(web_link::open("https://example.org/$(touch pwned)"));
    EXPECT_FALSE(web_link::open("https://example.org/\"q\""));
    EXPECT_TRUE(web_link::open("https://example.org/page?a=1&b=2"));
    // A loaded machine may start the stub late: the limit only matters when it never runs.
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (!log.existsAsFile() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep(10);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(log.loadFileAsString(), "https://example.org/page?a=1&b=2\n");
}
// The cache as hostile input: nested 300,000 deep, over the size bound, a named pipe, a folder.
// The store starts empty at once, and the next save replaces the file.
TEST(NotificationStore, AHostileCacheStartsEmptyAtOnce)
{
    StoreRig rig;
    rig.server.set(kFeed, feed(R"("m")", entry("a", "a")));
    struct Case
    {
        const char* name;
        std::function<bool(const juce::File&)> make;
    };
    const std::vector<Case> cases {
        { "nested 300,000 deep", [](const juce::File& f) { return writeText(f, deepJsonText()); } },
        { "2 MB", [](const juce::File& f) { return writeText(f, "{\"entries\": {}, \"x\": \"" + std::string(2 << 20, 'x') + "\"}"); } },
        { "a named pipe", [](const juce::File& f) { return makePipe(f); } },
        { "a folder", [](const juce::File& f) { return f.deleteFile() && f.createDirectory().wasOk(); } },
        { "numbers beyond the parser's bounds",
          [](const juce::File& f) { return writeText(f, "{\"entries\": {}, \"n\": [99999999999999999999, 1e9999999999]}"); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rig.file.deleteRecursively();
        ASSERT_TRUE(c.make(rig.file));
        PipeRelease release(rig.file);
        const auto start = std::chrono::steady_clock::now();
        auto store = rig.make();
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_TRUE(entryIds(store).isEmpty());
        if (!rig.file.isDirectory())
        {
            ASSERT_TRUE(store.fetch());
            EXPECT_EQ(entryIds(rig.make("http://127.0.0.1:1/")), juce::StringArray({ "a" }));
        }
    }
    rig.file.deleteRecursively();
}

// The services as hostile input: answers nested 300,000 deep are refused before parsing; a
// server that drips its answer at 150 bytes a second is cut off at the fetch's budget, each
// address asked once.
TEST(NotificationStore, DeepOrDrippingAnswersStayWithinTheBudget)
{
    StoreRig rig;
    const std::string deep = "{\"notifications\": {\"moment\": \"m\", \"entries\": " + repeatedText("[", 300000) + "}}";
    rig.server.set(kFeed, deep);
    rig.server.set(kUpdate, "{\"Software Updates\": " + repeatedText("[", 300000));
    {
        auto store = rig.make();
        EXPECT_TRUE(store.fetch()); // reached: the answer was no feed, nothing merged
        EXPECT_TRUE(entryIds(store).isEmpty());
        EXPECT_FALSE(store.getData().hasProperty("moment"));
    }
    UpdateChecker checker(rig.server.baseAddress() + "update/velmora", "1.0.1", "Name", "velmora");
    EXPECT_FALSE(checker.check().found);

    // 20 KB at 150 bytes a second would take over two minutes.
    rig.server.set(kFeed, feed(R"("m")", entry("a", std::string(20000, 'x'))));
    rig.server.setDrip(150);
    rig.server.clearRequests();
    ServiceLimits limits; // the real budget: 4 s for the whole fetch
    auto store = rig.make({}, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.fetch());
    const double seconds = secondsSince(start);
    EXPECT_LT(seconds, limits.fetchBudgetMs / 1000.0 + 1.0);
    EXPECT_GT(seconds, limits.fetchBudgetMs / 1000.0 - 0.5);
    EXPECT_EQ(rig.server.requests(), std::vector<std::string>({ kFeed }));
    EXPECT_TRUE(entryIds(store).isEmpty());
    rig.server.setDrip(0);
}
// The JSON bounds judged without parsing: brackets and quotes inside strings do not count,
// nesting to the bound passes and one level more does not, and the counts have their limits.
TEST(JsonBounds, ShapeJudgedByOneScan)
{
    const auto nested = [](int levels) { return repeatedText("[", levels) + repeatedText("]", levels); };
    std::string members = "{";
    for (int i = 0; i < json::kMaxMembersPerObject + 1; ++i)
        members += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\": 1";
    members += "}";
    std::string values = "[";
    for (int i = 0; i < json::kMaxValues + 1; ++i)
        values += i > 0 ? ",1" : "1";
    values += "]";
    struct Case
    {
        const char* name;
        std::string text;
        bool within;
    };
    const Case cases[] = {
        { "nested to the bound", nested(json::kMaxDepth), true },
        { "one level deeper", nested(json::kMaxDepth + 1), false },
        { "brackets and escaped quotes in strings", R"({"a": "[[[[{{{{\"[[[[", "b": ["]]]]"]})", true },
        { "a string of 100,000 brackets", "[\"" + repeatedText("[", 100000) + "\"]", true },
        { "too many members in one object", members, false },
        { "too many values", values, false },
        { "over the size bound", "\"" + std::string(json::kMaxDocumentBytes, 'x') + "\"", false },
    };
    for (const auto& c : cases)
    {
        const juce::String text(c.text);
        EXPECT_EQ(json::documentShapeProblem(text).isEmpty(), c.within) << c.name << ": " << json::documentShapeProblem(text);
        juce::String problem;
        if (c.within)
            EXPECT_TRUE(json::parseWithinLimits(text, problem).has_value()) << c.name << ": " << problem;
    }
}
} // namespace velmora::test
