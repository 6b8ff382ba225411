#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmora
{
class Graph;
class Param;

// One learned assignment as the audio thread sees it: the parameter with its controller number
// and 14-bit flag as they stood when the table was published.
struct ControllerEntry
{
    Param* param = nullptr;
    int16_t controller = -1;
    uint8_t is14Bit = 0;
};

// The 128 controller lists in one flat, fixed-size table (list n is entries start[n] ..
// start[n + 1] - 1, in insertion order). Copying it never allocates.
class ControllerTable
{
public:
    static constexpr int numControllers = 128;
    // Far more than the instrument's parameters; a map that overflows it is refused line by line.
    static constexpr int capacity = 1024;

    ControllerTable() { clear(); }

    const ControllerEntry* begin(int cc) const { return entries + start[cc]; }
    const ControllerEntry* end(int cc) const { return entries + start[cc + 1]; }
    int size(int cc) const { return start[cc + 1] - start[cc]; }
    int totalSize() const { return start[numControllers]; }
    bool contains(int cc, const Param* param) const;
    // Some listed parameter has controller number cc (bank select yields to such a parameter).
    bool isListedController(int cc) const { return listedController[cc] != 0; }

    // Editing, by the writer that holds the table.
    void clear();
    bool append(int cc, Param* param); // false when the table is full
    void removeAll(int cc, const Param* param);
    // Takes each entry's controller fields from its parameter again and rebuilds the flags.
    void refresh();

private:
    uint16_t start[numControllers + 1];
    uint8_t listedController[numControllers];
    ControllerEntry entries[capacity];
};

// The learned-controller lists shared by the message thread (maps, direct assignment) and the
// audio thread (applying controllers, MIDI learn). Two preallocated tables: the audio thread
// reads the published one inside a short read section; a writer copies it into the other,
// edits that and publishes it. Writers serialise on a spin flag; a writer on the audio thread
// only ever tries it, and a writer elsewhere waits after publishing until no read section can
// still hold the old table. Nothing here allocates after construction.
class LearnedControllers
{
public:
    LearnedControllers() = default;
    LearnedControllers(const LearnedControllers&) = delete;
    LearnedControllers& operator=(const LearnedControllers&) = delete;

    // Audio thread only; sections do not nest.
    const ControllerTable& beginRead();
    void endRead();

    class ReadSection
    {
    public:
        explicit ReadSection(LearnedControllers& lists) : lists(lists), table(lists.beginRead()) {}
        ~ReadSection() { lists.endRead(); }
        ReadSection(const ReadSection&) = delete;
        ReadSection& operator=(const ReadSection&) = delete;
        const ControllerTable& operator*() const { return table; }
        const ControllerTable* operator->() const { return &table; }

    private:
        LearnedControllers& lists;
        const ControllerTable& table;
    };

    // Any thread but the audio thread: waits for the writer flag, then for readers.
    template <typename Fn>
    void edit(Fn&& fn)
    {
        lockWriter();
        ControllerTable& t = beginEdit();
        fn(t);
        publish(true);
        unlockWriter();
    }

    // Audio thread: edits only when no other writer is busy; returns whether it did.
    template <typename Fn>
    bool tryEdit(Fn&& fn)
    {
        if (!tryLockWriter())
            return false;
        ControllerTable& t = beginEdit();
        fn(t);
        publish(false);
        unlockWriter();
        return true;
    }

    // The published table, for the writer's own thread while it holds no edit (tests).
    const ControllerTable& published() const { return tables[current.load()]; }

private:
    void lockWriter();
    bool tryLockWriter();
    void unlockWriter();
    ControllerTable& beginEdit();
    void publish(bool waitForReaders);

    ControllerTable tables[2];
    std::atomic<int> current { 0 };
    // Odd while the audio thread is inside a read section.
    std::atomic<uint32_t> readEpoch { 0 };
    std::atomic<bool> writerBusy { false };
};

// Controller numbers a map or a learn request may name: -1 (none) or 0..127.
inline bool isControllerNumber(int cc) { return cc >= 0 && cc < ControllerTable::numControllers; }

// Map text of the graph's current assignments, one line per assigned parameter in registration
// order: "\t\t\"%s\": [%d, %d],\n" (name, controller, 1 for a 14-bit pair or 0).
std::string writeMidiMap(Graph& graph);

// Map texts are read within these bounds: far above any real map (a few dozen bytes per learned
// controller, names of a few dozen characters).
inline constexpr size_t maxMidiMapTextBytes = 1024 * 1024;
inline constexpr size_t maxMidiMapLineBytes = 4096;

// One assignment read from a map line.
struct MidiMapEntry
{
    Param* param = nullptr;
    int controller = -1;
    bool is14Bit = false;
    std::string name; // as the line names it
};

// What one reading of a map text found.
struct MidiMapReading
{
    struct DroppedLine
    {
        int line = 0;       // 1-based
        std::string reason; // "is not a map line", "names no parameter (\"x\")" ...
    };
    // The usable lines, in order: a known parameter with a controller of -1..127 (-1: none).
    std::vector<MidiMapEntry> entries;
    // The first `keptDroppedLines` dropped lines; droppedCount counts them all.
    static constexpr size_t keptDroppedLines = 64;
    std::vector<DroppedLine> dropped;
    size_t droppedCount = 0;
    bool blank = false;    // nothing but white space
    bool saysNoAssignment = false; // it holds noAssignmentLine
    bool tooLarge = false; // not read at all
    // Whether blank text stands for the empty map (as writeMidiMap writes it, in a state or the
    // settings) or maps nothing (a file to import).
    bool blankIsEmptyMap = true;

    // At least one usable line assigns a controller (-1 assigns none).
    bool mapsAController() const;
    // The text replaces the map: it maps a controller, it says that it assigns none, or it is
    // blank and stands for the empty map. Otherwise it would only take assignments away: the map
    // stays as it was.
    bool installs() const;
    // For a diagnostic or a message: why nothing was taken, and which lines were dropped (the
    // first `listed` of them).
    std::string describe(size_t listed = 8) const;
};

// The line a map file holds when it assigns no controller: an export of a map with no assignment
// writes it, so that the file says what it is (an empty file might be anything) and imports as
// the empty map. A reader that knows only map lines ends its reading at it, the map cleared.
inline constexpr const char* noAssignmentLine = "# No MIDI controller is assigned in this map.";

// How a text of nothing but white space is taken.
enum class BlankMapText
{
    emptyMap,   // the map with no assignment, as writeMidiMap writes it
    mapsNothing // an imported file: refused like any other text that maps nothing
};

// The one reader of map text (files, settings, saved states). A line ends at a line feed, a
// carriage return, or the two together (as each system's editors write them). A line that is not a map line, is not UTF-8, is
// overlong, names no parameter or a controller outside -1..127 is dropped and reading goes on;
// a blank line ends the map and the lines after it are dropped.
MidiMapReading readMidiMap(Graph& graph, const std::string& text, BlankMapText blank = BlankMapText::emptyMap);

// Reads the text and, when it installs (see above), replaces every assignment of the graph's
// MIDI input by its usable lines; otherwise the map stays as it was.
MidiMapReading loadMidiMap(Graph& graph, const std::string& text, BlankMapText blank = BlankMapText::emptyMap);

// One parameter's assignment, by the name a map gives it (controller -1: none).
struct MidiMapAssignment
{
    std::string name;
    int controller = -1;
    bool is14Bit = false;
};

// Every graph parameter's assignment, in registration order, unassigned ones too.
std::vector<MidiMapAssignment> midiMapAssignments(Graph& graph);
// The assignments of `after` that differ from `before` (a parameter missing from `before` had
// none).
std::vector<MidiMapAssignment> changedAssignments(const std::vector<MidiMapAssignment>& before,
                                                  const std::vector<MidiMapAssignment>& after);
// A stored map text with `changes` made to it, parameter by parameter: every other stored line
// stays, names this program does not know too, so that maps several instances keep in one place
// gather each one's changes. Written as writeMidiMap writes (the parameters in `order`, then the
// rest as stored); lines the reading drops are left out.
std::string withMidiMapChanges(const std::string& stored, const std::vector<MidiMapAssignment>& changes,
                               const std::vector<std::string>& order);

// The map the processor installs by default: hold on controller 64, the layer-1 low-pass
// cutoff on controller 74.
inline constexpr const char* defaultMidiMap = "\"syn_hold_t\": [64, 0],\n\"synth1LowPassCutoff\": [74, 0],";
} // namespace velmora
