#include "engine/midi_map.h"

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/param.h"
#include "engine/sugar.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace velmora
{
// ---------------------------------------------------------------- ControllerTable

bool ControllerTable::contains(int cc, const Param* param) const
{
    for (const ControllerEntry* e = begin(cc); e != end(cc); ++e)
        if (e->param == param)
            return true;
    return false;
}

void ControllerTable::clear()
{
    std::memset(start, 0, sizeof(start));
    std::memset(listedController, 0, sizeof(listedController));
}

bool ControllerTable::append(int cc, Param* param)
{
    const int total = totalSize();
    if (total >= capacity)
        return false;
    // The new entry goes to the end of list cc; later lists move up by one.
    const int at = start[cc + 1];
    std::memmove(entries + at + 1, entries + at, sizeof(ControllerEntry) * static_cast<size_t>(total - at));
    entries[at] = ControllerEntry { param, -1, 0 };
    for (int i = cc + 1; i <= numControllers; ++i)
        ++start[i];
    return true;
}

void ControllerTable::removeAll(int cc, const Param* param)
{
    int at = start[cc];
    while (at < start[cc + 1])
    {
        if (entries[at].param != param)
        {
            ++at;
            continue;
        }
        const int total = totalSize();
        std::memmove(entries + at, entries + at + 1, sizeof(ControllerEntry) * static_cast<size_t>(total - at - 1));
        for (int i = cc + 1; i <= numControllers; ++i)
            --start[i];
    }
}

void ControllerTable::refresh()
{
    std::memset(listedController, 0, sizeof(listedController));
    const int total = totalSize();
    for (int i = 0; i < total; ++i)
    {
        ControllerEntry& e = entries[i];
        const int cc = MidiClient::controllerOf(e.param);
        e.controller = static_cast<int16_t>(isControllerNumber(cc) ? cc : -1);
        e.is14Bit = MidiClient::is14BitController(e.param) ? 1 : 0;
        if (e.controller >= 0)
            listedController[e.controller] = 1;
    }
}

// ---------------------------------------------------------------- LearnedControllers

const ControllerTable& LearnedControllers::beginRead()
{
    // The epoch turns odd before the table is chosen, so a writer that still sees it even knows
    // this section will pick up whatever it publishes.
    readEpoch.fetch_add(1, std::memory_order_seq_cst);
    return tables[current.load(std::memory_order_seq_cst)];
}

void LearnedControllers::endRead()
{
    readEpoch.fetch_add(1, std::memory_order_release);
}

void LearnedControllers::lockWriter()
{
    while (writerBusy.exchange(true, std::memory_order_acquire))
        while (writerBusy.load(std::memory_order_relaxed))
            std::this_thread::yield();
}

bool LearnedControllers::tryLockWriter()
{
    return !writerBusy.exchange(true, std::memory_order_acquire);
}

void LearnedControllers::unlockWriter()
{
    writerBusy.store(false, std::memory_order_release);
}

ControllerTable& LearnedControllers::beginEdit()
{
    // The spare table is free: every publish by another thread waited out the sections that
    // could hold it, and the audio thread never edits from inside its own section.
    const int c = current.load(std::memory_order_relaxed);
    tables[1 - c] = tables[c];
    return tables[1 - c];
}

void LearnedControllers::publish(bool waitForReaders)
{
    const int next = 1 - current.load(std::memory_order_relaxed);
    tables[next].refresh();
    current.store(next, std::memory_order_seq_cst);
    if (!waitForReaders)
        return;
    const uint32_t epoch = readEpoch.load(std::memory_order_seq_cst);
    if ((epoch & 1u) == 0)
        return;
    // A read section is open and may hold the old table: wait for it to close (it is short).
    while (readEpoch.load(std::memory_order_acquire) == epoch)
        std::this_thread::yield();
}

// ---------------------------------------------------------------- map text

namespace
{
// An integer as scanf's %d reads it: optional white space, an optional sign, digits. Values
// too large for an int come back saturated, so the range check refuses them.
bool scanInteger(const char*& p, long long& value)
{
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long v = 0;
    constexpr long long ceiling = 1000000000000LL;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        v = v < ceiling ? v * 10 + (*p - '0') : ceiling;
    value = negative ? -v : v;
    return true;
}

// The two numbers of a map line, read with the pattern "\t\t\"%*[^[][%d, %d],": optional white
// space, a double quote, one or more characters other than "[", the "[", an integer, a comma,
// optional white space, an integer. Returns how many integers were read.
int scanMapNumbers(const std::string& line, long long& first, long long& second)
{
    const char* p = line.c_str();
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    if (*p != '"')
        return 0;
    ++p;
    const char* nameStart = p;
    while (*p != '\0' && *p != '[')
        ++p;
    if (p == nameStart || *p != '[')
        return 0;
    ++p;
    if (!scanInteger(p, first))
        return 0;
    if (*p != ',')
        return 1;
    ++p;
    return scanInteger(p, second) ? 2 : 1;
}
// The name runs from after the first double quote to the first quote-colon pair; a line
// without one, or without its two numbers, is not a map line.
bool readMapLine(const std::string& line, size_t& nameStart, size_t& nameEnd, long long& controller,
                 long long& mode)
{
    nameStart = line.find('"');
    if (nameStart == std::string::npos)
        return false;
    nameEnd = line.find("\":", nameStart + 1);
    if (nameEnd == std::string::npos)
        return false;
    return scanMapNumbers(line, controller, mode) >= 2;
}
} // namespace

bool isMidiMapText(const std::string& text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return true;
    if (text.find('\0') != std::string::npos)
        return false;
    const std::string firstLine = text.substr(0, text.find('\n'));
    size_t nameStart = 0;
    size_t nameEnd = 0;
    long long controller = 0;
    long long mode = 0;
    return readMapLine(firstLine, nameStart, nameEnd, controller, mode);
}

std::string writeMidiMap(Graph& graph)
{
    std::string text;
    if (graph.params == nullptr)
        return text;
    for (uint32_t i = 0; i < graph.getParamCount(); ++i)
    {
        const Param* param = graph.params[i];
        if (param == nullptr)
            continue;
        const int cc = MidiClient::controllerOf(param);
        if (cc < 0)
            continue;
        // A line longer than the buffer is cut to 255 characters (names are far shorter).
        char line[256];
        std::snprintf(line, sizeof(line), "\t\t\"%s\": [%d, %d],\n", param->getName().c_str(), cc,
                      MidiClient::is14BitController(param) ? 1 : 0);
        text += line;
    }
    return text;
}

void loadMidiMap(Graph& graph, const std::string& text)
{
    Sugar* host = graph.getSugar();
    if (host == nullptr)
    {
        std::printf("loadMidiMap: graph has no engine host\n");
        return;
    }

    std::vector<MidiClient::MapEntry> entries;
    size_t lineStart = 0;
    while (lineStart < text.size())
    {
        size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = text.size();
        const std::string line = text.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;

        size_t nameStart = 0;
        size_t nameEnd = 0;
        long long controller = 0;
        long long mode = 0;
        if (!readMapLine(line, nameStart, nameEnd, controller, mode))
            break;

        const std::string name = line.substr(nameStart + 1, nameEnd - nameStart - 1);
        Param* param = graph.getParam(name);
        if (param == nullptr)
            continue;
        if (controller != -1 && (controller < 0 || controller >= ControllerTable::numControllers))
        {
            std::printf("Warning: Midi map controller %lld for param %s is not a MIDI controller\n", controller,
                        name.c_str());
            continue;
        }
        entries.push_back({ param, static_cast<int>(controller), mode != 0 });
    }
    host->getMidiClient().replaceLearnedControllers(entries.data(), static_cast<int>(entries.size()));
}
} // namespace velmora
