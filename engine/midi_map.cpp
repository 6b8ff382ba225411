#include "engine/midi_map.h"

#include "engine/graph.h"
#include "engine/midi_client.h"
#include "engine/param.h"
#include "engine/sugar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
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
// ASCII classes: a map is ASCII text whatever locale the host set.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An integer as scanf's %d reads it: optional white space, an optional sign, digits. Values
// too large for an int come back saturated, so the range check refuses them.
bool scanInteger(const char*& p, const char* end, long long& value)
{
    while (p != end && isBlank(*p))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
    {
        negative = *p == '-';
        ++p;
    }
    if (p == end || !isDigit(*p))
        return false;
    long long v = 0;
    constexpr long long ceiling = 1000000000000LL;
    for (; p != end && isDigit(*p); ++p)
        v = v < ceiling ? v * 10 + (*p - '0') : ceiling;
    value = negative ? -v : v;
    return true;
}

// The two numbers of a map line, read with the pattern "\t\t\"%*[^[][%d, %d],": optional white
// space, a double quote, one or more characters other than "[", the "[", an integer, a comma,
// optional white space, an integer. Returns how many integers were read; `firstText` is where
// the first one is written.
int scanMapNumbers(std::string_view line, long long& first, long long& second, std::string_view& firstText)
{
    const char* p = line.data();
    const char* end = p + line.size();
    while (p != end && isBlank(*p))
        ++p;
    if (p == end || *p != '"')
        return 0;
    ++p;
    const char* nameStart = p;
    while (p != end && *p != '[')
        ++p;
    if (p == nameStart || p == end)
        return 0;
    ++p;
    while (p != end && isBlank(*p))
        ++p;
    const char* numberStart = p;
    if (!scanInteger(p, end, first))
        return 0;
    firstText = std::string_view(numberStart, static_cast<size_t>(p - numberStart));
    if (p == end || *p != ',')
        return 1;
    ++p;
    return scanInteger(p, end, second) ? 2 : 1;
}

bool isUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size())
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }
        size_t n = 0;
        uint32_t code = 0;
        if ((c & 0xE0) == 0xC0)
            n = 1, code = c & 0x1Fu;
        else if ((c & 0xF0) == 0xE0)
            n = 2, code = c & 0x0Fu;
        else if ((c & 0xF8) == 0xF0)
            n = 3, code = c & 0x07u;
        else
            return false;
        if (i + n >= text.size())
            return false;
        for (size_t k = 1; k <= n; ++k)
        {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (d & 0x3Fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        const uint32_t least[] = { 0, 0x80, 0x800, 0x10000 };
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string_view trimmedOfBlanks(std::string_view line)
{
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

// A name or number as a message may quote it: printable ASCII, cut short.
std::string quoted(std::string_view text, size_t limit = 40)
{
    std::string out;
    for (const char c : text.substr(0, limit))
        out += c >= 0x20 && c < 0x7F ? c : '?';
    if (text.size() > limit)
        out += "...";
    return out;
}
} // namespace

bool MidiMapReading::mapsAController() const
{
    return std::any_of(entries.begin(), entries.end(), [](const MidiMapEntry& e) { return e.controller >= 0; });
}

bool MidiMapReading::installs() const { return (blank && blankIsEmptyMap) || saysNoAssignment || mapsAController(); }

std::string MidiMapReading::describe(size_t listed) const
{
    std::string text;
    if (tooLarge)
        return "the text is larger than " + std::to_string(maxMidiMapTextBytes) + " bytes";
    if (!installs())
        text = blank ? "it holds no line" : "no line of it maps a parameter to a controller";
    if (dropped.empty())
        return text;
    if (!text.empty())
        text += "; ";
    text += std::min(dropped.size(), listed) == 1 ? "line " : "lines ";
    size_t shown = 0;
    for (; shown < dropped.size() && shown < listed; ++shown)
    {
        if (shown > 0)
            text += "; ";
        text += std::to_string(dropped[shown].line) + " " + dropped[shown].reason;
    }
    if (droppedCount > shown)
        text += "; and " + std::to_string(droppedCount - shown) + " more";
    return text;
}

namespace
{
// The one scan of map text: every reader of a map goes through it. `known` says whether a name
// is a parameter's and gives what the reading keeps for it; a name it refuses is dropped.
template <typename Known>
MidiMapReading scanMidiMap(const std::string& text, BlankMapText blank, Known&& known)
{
    MidiMapReading reading;
    reading.blankIsEmptyMap = blank == BlankMapText::emptyMap;
    if (text.size() > maxMidiMapTextBytes)
    {
        reading.tooLarge = true;
        return reading;
    }
    reading.blank = true;
    for (const char c : text)
        if (!isBlank(c))
        {
            reading.blank = false;
            break;
        }
    if (reading.blank)
        return reading;

    const auto drop = [&](int line, std::string&& reason) {
        // A hostile file may drop a million lines: only the first few are told.
        if (reading.droppedCount++ < MidiMapReading::keptDroppedLines)
            reading.dropped.push_back({ line, std::move(reason) });
    };
    const std::string_view all(text);
    // A text editor may have put a byte-order mark in front: it is no part of the first line.
    size_t lineStart = all.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    int lineNumber = 0;
    int blankLine = 0; // the blank line that ended the map, if one did
    while (lineStart < all.size())
    {
        size_t lineEnd = all.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = all.size();
        const std::string_view line = all.substr(lineStart, lineEnd - lineStart);
        lineStart = all.substr(lineEnd, 2) == "\r\n" ? lineEnd + 2 : lineEnd + 1;
        ++lineNumber;

        bool lineBlank = true;
        for (const char c : line)
            if (!isBlank(c))
            {
                lineBlank = false;
                break;
            }
        if (blankLine > 0)
        {
            if (!lineBlank)
                drop(lineNumber, "follows the blank line " + std::to_string(blankLine) + ", which ends the map");
            continue;
        }
        if (lineBlank)
        {
            blankLine = lineNumber;
            continue;
        }
        if (line.size() > maxMidiMapLineBytes)
        {
            drop(lineNumber, "is longer than " + std::to_string(maxMidiMapLineBytes) + " bytes");
            continue;
        }
        if (trimmedOfBlanks(line) == noAssignmentLine)
        {
            reading.saysNoAssignment = true;
            continue;
        }
        if (!isUtf8(line))
        {
            drop(lineNumber, "is not UTF-8 text");
            continue;
        }
        // The name runs from after the first double quote to the first quote-colon pair.
        const size_t nameStart = line.find('"');
        const size_t nameEnd = nameStart == std::string_view::npos ? nameStart : line.find("\":", nameStart + 1);
        long long controller = 0;
        long long mode = 0;
        std::string_view controllerText;
        if (nameEnd == std::string_view::npos || scanMapNumbers(line, controller, mode, controllerText) < 2)
        {
            drop(lineNumber, "is not a map line");
            continue;
        }
        const std::string name(line.substr(nameStart + 1, nameEnd - nameStart - 1));
        Param* param = nullptr;
        if (!known(name, param))
        {
            drop(lineNumber, "names no parameter (\"" + quoted(name) + "\")");
            continue;
        }
        if (controller != -1 && !isControllerNumber(static_cast<int>(std::clamp(controller, -2LL, 128LL))))
        {
            drop(lineNumber, "has controller " + quoted(controllerText, 24) + ", not -1 to 127");
            continue;
        }
        reading.entries.push_back({ param, static_cast<int>(controller), mode != 0, name });
    }
    return reading;
}

void writeMapLine(std::string& text, const std::string& name, int controller, bool is14Bit)
{
    // A line longer than the buffer is cut to 255 characters (names are far shorter).
    char line[256];
    std::snprintf(line, sizeof(line), "\t\t\"%s\": [%d, %d],\n", name.c_str(), controller, is14Bit ? 1 : 0);
    text += line;
}
} // namespace

MidiMapReading readMidiMap(Graph& graph, const std::string& text, BlankMapText blank)
{
    return scanMidiMap(text, blank, [&graph](const std::string& name, Param*& param) {
        param = graph.getParam(name);
        return param != nullptr;
    });
}

std::vector<MidiMapAssignment> midiMapAssignments(Graph& graph)
{
    std::vector<MidiMapAssignment> all;
    if (graph.params == nullptr)
        return all;
    for (uint32_t i = 0; i < graph.getParamCount(); ++i)
        if (const Param* param = graph.params[i])
            all.push_back({ param->getName(), MidiClient::controllerOf(param), MidiClient::is14BitController(param) });
    return all;
}

std::vector<MidiMapAssignment> changedAssignments(const std::vector<MidiMapAssignment>& before,
                                                  const std::vector<MidiMapAssignment>& after)
{
    std::vector<MidiMapAssignment> changed;
    for (const MidiMapAssignment& now : after)
    {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&now](const MidiMapAssignment& a) { return a.name == now.name; });
        const MidiMapAssignment none { now.name, -1, false };
        const MidiMapAssignment& then = was != before.end() ? *was : none;
        // The flag means nothing for a parameter with no controller.
        const bool same = then.controller == now.controller && (now.controller < 0 || then.is14Bit == now.is14Bit);
        if (!same)
            changed.push_back(now);
    }
    return changed;
}

std::string withMidiMapChanges(const std::string& stored, const std::vector<MidiMapAssignment>& changes,
                               const std::vector<std::string>& order)
{
    // The stored lines by name, later lines before earlier ones as the reading takes them. A
    // name this program does not know (a later version's parameter) is kept as it stands.
    const MidiMapReading reading = scanMidiMap(stored, BlankMapText::emptyMap, [](const std::string&, Param*&) { return true; });
    std::vector<MidiMapAssignment> merged;
    const auto set = [&merged](const MidiMapAssignment& a) {
        const auto at = std::find_if(merged.begin(), merged.end(), [&a](const MidiMapAssignment& m) { return m.name == a.name; });
        if (at != merged.end())
            *at = a;
        else
            merged.push_back(a);
    };
    for (const MidiMapEntry& e : reading.entries)
        set({ e.name, e.controller, e.is14Bit });
    for (const MidiMapAssignment& c : changes)
        set(c);
    // Written as writeMidiMap writes a map: the parameters in the program's order, then the
    // names it does not know in their stored order.
    std::string text;
    std::vector<bool> written(merged.size(), false);
    for (const std::string& name : order)
        for (size_t i = 0; i < merged.size(); ++i)
            if (!written[i] && merged[i].name == name)
            {
                written[i] = true;
                if (merged[i].controller >= 0)
                    writeMapLine(text, merged[i].name, merged[i].controller, merged[i].is14Bit);
            }
    for (size_t i = 0; i < merged.size(); ++i)
        if (!written[i] && merged[i].controller >= 0)
            writeMapLine(text, merged[i].name, merged[i].controller, merged[i].is14Bit);
    return text;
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
        writeMapLine(text, param->getName(), cc, MidiClient::is14BitController(param));
    }
    return text;
}

MidiMapReading loadMidiMap(Graph& graph, const std::string& text, BlankMapText blank)
{
    MidiMapReading reading = readMidiMap(graph, text, blank);
    Sugar* host = graph.getSugar();
    if (host == nullptr)
    {
        std::printf("loadMidiMap: graph has no engine host\n");
        return reading;
    }
    // A text none of whose lines maps a controller would only take assignments away: the map
    // stays as it is.
    if (reading.installs())
        host->getMidiClient().replaceLearnedControllers(reading.entries.data(),
                                                        static_cast<int>(reading.entries.size()));
    return reading;
}
} // namespace velmora
