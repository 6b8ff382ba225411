#pragma once
// A tiny HTTP server on 127.0.0.1 for the service tests: answers GET requests from a table of
// paths, records every request path, and can stall (accept and never answer). It listens on a
// free loopback port, serves a bounded number of connections and holds no connection longer
// than a few seconds, so a failing test cannot hang the run.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test
{
class LocalHttpServer
{
public:
    static constexpr int kMaxConnections = 200;
    static constexpr int kMaxStallMs = 8000;

    struct Reply
    {
        int status = 200;
        std::string body;
        std::string location; // sent as the Location header when not empty
    };

    LocalHttpServer()
    {
        // A client that gives up closes its end: writing to it must fail, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        listener.createListener(0, "127.0.0.1");
        port = listener.getBoundPort();
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LocalHttpServer()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        acceptor.join();
        for (auto& t : handlers)
            t.join();
    }

    juce::String baseAddress() const { return "http://127.0.0.1:" + juce::String(port) + "/"; }
    int getPort() const { return port; }

    void set(const std::string& path, std::string body, int status = 200)
    {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = Reply { status, std::move(body), {} };
    }
    // Answers `path` with a redirect to `location` (absolute or relative, as servers send it).
    void setRedirect(const std::string& path, std::string location, int status = 302)
    {
        std::lock_guard<std::mutex> lock(mutex);
        replies[path] = Reply { status, "", std::move(location) };
    }
    void setStall(bool on) { stall = on; }
    // Answers dripping a few bytes at a time, bytesPerSecond in all (0: at once); a dripping
    // answer, like a stall, ends after kMaxStallMs whatever remains.
    void setDrip(int bytesPerSecond) { drip = bytesPerSecond; }

    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    void clearRequests()
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }

private:
    void acceptLoop()
    {
        int served = 0;
        while (served < kMaxConnections)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
            }
            if (listener.waitUntilReady(true, 50) != 1)
                continue;
            auto* socket = listener.waitForNextConnection();
            if (socket == nullptr)
                continue;
            ++served;
            std::lock_guard<std::mutex> lock(mutex);
            handlers.emplace_back([this, socket] { handle(std::unique_ptr<juce::StreamingSocket>(socket)); });
        }
    }

    void handle(std::unique_ptr<juce::StreamingSocket> socket)
    {
        std::string request;
        char buffer[1024];
        const auto end = juce::Time::getMillisecondCounter() + 3000;
        while (request.find("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < end)
        {
            if (socket->waitUntilReady(true, 50) != 1)
                continue;
            const int n = socket->read(buffer, sizeof(buffer), false);
            if (n <= 0)
                return;
            request.append(buffer, (size_t) n);
        }
        const auto firstSpace = request.find(' ');
        const auto secondSpace = request.find(' ', firstSpace + 1);
        if (firstSpace == std::string::npos || secondSpace == std::string::npos)
            return;
        const auto path = request.substr(firstSpace + 1, secondSpace - firstSpace - 1);

        Reply reply { 404, "{}", {} };
        {
            std::unique_lock<std::mutex> lock(mutex);
            seen.push_back(path);
            if (stall)
            {
                wake.wait_for(lock, std::chrono::milliseconds(kMaxStallMs), [this] { return stopping; });
                return;
            }
            if (auto it = replies.find(path); it != replies.end())
                reply = it->second;
        }
        // The Location header after others, where web servers send it.
        const std::string head = "HTTP/1.1 " + std::to_string(reply.status) + (reply.status == 200 ? " OK" : " Error")
                                 + "\r\nContent-Type: application/json\r\nContent-Length: "
                                 + std::to_string(reply.body.size())
                                 + (reply.location.empty() ? "" : "\r\nLocation: " + reply.location)
                                 + "\r\nConnection: close\r\n\r\n";
        const std::string all = head + reply.body;
        const int rate = drip;
        if (rate <= 0)
        {
            writeAll(*socket, all);
            return;
        }
        socket->write(head.data(), (int) head.size());
        // Ten pieces a second.
        const size_t piece = (size_t) juce::jmax(1, rate / 10);
        const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxStallMs);
        for (size_t at = 0; at < reply.body.size(); at += piece)
        {
            const int n = (int) std::min(piece, reply.body.size() - at);
            if (socket->write(reply.body.data() + at, n) != n)
                return;
            std::unique_lock<std::mutex> lock(mutex);
            if (wake.wait_until(lock, std::min(stop, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                                [this] { return stopping; })
                || std::chrono::steady_clock::now() >= stop)
                return;
        }
    }

    // One send may take only part of a large answer: the rest follows until all is sent, the
    // client is gone, or the stall bound passes.
    static void writeAll(juce::StreamingSocket& socket, const std::string& bytes)
    {
        const auto stop = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxStallMs);
        size_t at = 0;
        while (at < bytes.size() && std::chrono::steady_clock::now() < stop)
        {
            if (socket.waitUntilReady(false, 50) != 1)
                continue;
            const int n = socket.write(bytes.data() + at, (int) (bytes.size() - at));
            if (n <= 0)
                return;
            at += (size_t) n;
        }
    }

    juce::StreamingSocket listener;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> handlers;
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::atomic<bool> stall { false };
    std::atomic<int> drip { 0 };
    std::map<std::string, Reply> replies;
    std::vector<std::string> seen;
};
} // namespace velmora::test
