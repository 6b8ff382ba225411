// velmora-lv2-phrase: times an LV2 instrument playing the benchmark phrase's notes offline, the
// way velmora-render times Velmora: host blocks of one size, each MIDI event in the block that
// holds its frame, and only the plug-in's own run() timed. It exists to compare Velmora with a
// peer synthesizer on the same phrase (scripts/compare_peer_speed.sh); the plug-in plays its own
// default sound.
//
//   velmora-lv2-phrase URI [--rate HZ] [--block N] [--seconds S] [--memory]

#include "platform/command_line.h"
#include "tools/render_common.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <malloc.h>
#include <string>
#include <vector>

using namespace velmora;

namespace
{
// urid:map and urid:unmap over one table.
struct UridTable
{
    // The two tables mirror each other: ids finds the number of a URI, names finds the URI at that
    // number. The empty first name takes up 0, which LV2 reserves as no valid URID, so real ids
    // start at 1.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names { "" };

    // A URI seen before keeps its number; a new one gets the next index of names. Entries are
    // never removed, so an id stays valid as long as the table does.
    static LV2_URID map(LV2_URID_Map_Handle handle, const char* uri)
    {
        auto* self = static_cast<UridTable*>(handle);
        const auto found = self->ids.find(uri);
        if (found != self->ids.end())
            return found->second;
        const auto id = static_cast<LV2_URID>(self->names.size());
        self->names.emplace_back(uri);
        self->ids.emplace(uri, id);
        return id;
    }
    static const char* unmap(LV2_URID_Unmap_Handle handle, LV2_URID id)
    {
        auto* self = static_cast<UridTable*>(handle);
        return id < self->names.size() ? self->names[id].c_str() : nullptr;
    }
};

// worker:schedule carried out at once, its responses handed back after the run that asked:
// an offline render has no real-time deadline to protect.
struct Worker
{
    // Both pointers stay null until Player::make has an instance to ask, which is why schedule and
    // deliver test iface first.
    const LV2_Worker_Interface* iface = nullptr;
    LV2_Handle instance = nullptr;
    std::deque<std::vector<uint8_t>> responses;

    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(handle);
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The bytes are copied because the plug-in's buffer need only last for this call, while
        // the response waits until deliver.
        self->responses.emplace_back(bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    static LV2_Worker_Status schedule(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
    {
        auto* self = static_cast<Worker*>(handle);
        // Also the answer to a plug-in that schedules work while it is still being instantiated,
        // when iface is not yet set.
        if (self->iface == nullptr || self->iface->work == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        // The work runs on the calling thread, inside the plug-in's run() when it was scheduled
        // there, so its cost falls within the time measured by play.
        return self->iface->work(self->instance, respond, self, size, data);
    }
    // Must follow each run(). A response handler may schedule further work, whose responses join
    // the queue and are delivered by the same loop; end_run comes last, once per block, even when
    // nothing was waiting.
    void deliver()
    {
        while (iface != nullptr && iface->work_response != nullptr && !responses.empty())
        {
            // Taken out of the queue before the call, so that the handler can add to the queue
            // while it still reads this response.
            const std::vector<uint8_t> r = std::move(responses.front());
            responses.pop_front();
            iface->work_response(instance, static_cast<uint32_t>(r.size()), r.data());
        }
        if (iface != nullptr && iface->end_run != nullptr)
            iface->end_run(instance);
    }
};

// An atom sequence buffer of fixed capacity.
struct Sequence
{
    std::vector<uint64_t> words; // 8-byte aligned
    explicit Sequence(size_t bytes) : words(bytes / 8) {}
    LV2_Atom_Sequence* get() { return reinterpret_cast<LV2_Atom_Sequence*>(words.data()); }
    uint32_t capacity() const { return static_cast<uint32_t>(words.size() * 8); }
    void clear(LV2_URID sequenceType)
    {
        LV2_Atom_Sequence* s = get();
        s->atom.type = sequenceType;
        // An atom's size leaves out its own 8-byte header, so an empty sequence has the size of
        // its body alone. Unit 0 means that time stamps count frames.
        s->atom.size = sizeof(LV2_Atom_Sequence_Body);
        s->body.unit = 0;
        s->body.pad = 0;
    }
    // A MIDI event at `frame`; false when it does not fit.
    bool add(int64_t frame, LV2_URID midiType, const uint8_t* bytes, uint32_t length)
    {
        LV2_Atom_Sequence* s = get();
        // In an empty sequence used is 8 + 8 = 16. A three-byte message needs 16 + 3 = 19 bytes,
        // padded to 24, because each event must start on an 8-byte boundary. Events are appended
        // as they come, so callers must add them in time order.
        const uint32_t used = sizeof(LV2_Atom) + s->atom.size;
        const uint32_t need = lv2_atom_pad_size(sizeof(LV2_Atom_Event) + length);
        if (used + need > capacity())
            return false;
        auto* e = reinterpret_cast<LV2_Atom_Event*>(reinterpret_cast<uint8_t*>(s) + used);
        e->time.frames = frame;
        e->body.type = midiType;
        e->body.size = length;
        std::memcpy(e + 1, bytes, length);
        // The padding is counted in, so the next event lands on its boundary.
        s->atom.size += need;
        return true;
    }
};

// One instance of the plug-in with its ports connected: control inputs at their defaults, MIDI
// into its atom input, every other port given a buffer.
class Player
{
public:
    // The order matters: the worker interface can only be asked of a live instance, and the ports
    // must be connected before the plug-in is activated and run. Gives null when the plug-in
    // refuses to instantiate.
    static std::unique_ptr<Player> make(LilvWorld* world, const LilvPlugin* plugin, double rate, int block)
    {
        auto p = std::unique_ptr<Player>(new Player(world, plugin, block));
        p->instance = lilv_plugin_instantiate(plugin, rate, p->features);
        if (p->instance == nullptr)
            return nullptr;
        p->worker.instance = lilv_instance_get_handle(p->instance);
        p->worker.iface = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(p->instance, LV2_WORKER__interface));
        p->connect(world, plugin);
        lilv_instance_activate(p->instance);
        return p;
    }
    ~Player()
    {
        // make drops a Player without an instance when instantiation fails, and there is nothing
        // to shut down then.
        if (instance == nullptr)
            return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    struct Result
    {
        double busySeconds = 0.0;
        float peak = 0.0f; // of every audio port: a silent render would time nothing
    };

    // The phrase's events for `frames` frames from the start, in blocks; only run() is timed.
    Result play(double rate, int block, int64_t frames)
    {
        const std::vector<render::Event> events = render::phraseEvents();
        size_t next = 0;
        std::chrono::steady_clock::duration busy {};
        Result result;
        for (int64_t start = 0; start < frames; start += block)
        {
            // The last block may be shorter: 1000 frames in blocks of 256 run as 256, 256, 256 and
            // 232.
            const int n = int(std::min<int64_t>(block, frames - start));
            midiIn.clear(sequenceType);
            while (next < events.size())
            {
                // An event at 0.5 s and 48 kHz falls on frame 24000. With blocks of 256 it belongs
                // to the block starting at 23808, at offset 192.
                const int64_t frame = int64_t(std::floor(events[next].seconds * rate));
                // The event belongs to a later block; next stays on it until that block comes.
                if (frame >= start + n)
                    break;
                const render::Event& e = events[next++];
                midiIn.add(std::max<int64_t>(frame - start, 0), midiType, e.bytes, uint32_t(e.length));
            }
            // Tells the plug-in how much room each output sequence has. This is renewed for every
            // block because the plug-in overwrites the size with that of what it wrote.
            for (Sequence& s : atomOuts)
            {
                s.get()->atom.type = 0;
                s.get()->atom.size = s.capacity() - sizeof(LV2_Atom);
            }
            // The clock covers run() and the delivery of worker responses; filling the MIDI input
            // before and scanning for the peak after stay outside it.
            const auto t0 = std::chrono::steady_clock::now();
            lilv_instance_run(instance, uint32_t(n));
            worker.deliver();
            busy += std::chrono::steady_clock::now() - t0;
            // The list holds audio inputs as well, but the host leaves those at the zeros they
            // were created with.
            for (const std::vector<float>& channel : audio)
                for (int i = 0; i < n; ++i)
                    result.peak = std::max(result.peak, std::fabs(channel[size_t(i)]));
        }
        result.busySeconds = std::chrono::duration<double>(busy).count();
        return result;
    }

private:
    Player(LilvWorld*, const LilvPlugin* plugin, int blockFrames)
        : block(blockFrames), midiIn(65536)
    {
        sequenceType = UridTable::map(&urids, LV2_ATOM__Sequence);
        midiType = UridTable::map(&urids, LV2_MIDI__MidiEvent);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        // Given its full size here because the plug-in will hold pointers to single elements;
        // growing it after connect would leave those pointers dangling.
        controls.assign(ports, 0.0f);
        audio.reserve(ports);
        atomOuts.reserve(ports);
    }

    // Hands the plug-in addresses of buffers that this Player owns. They are connected once and
    // used by every run(), so none may be moved or resized while the instance lives.
    void connect(LilvWorld* world, const LilvPlugin* plugin)
    {
        LilvNode* audioClass = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* controlClass = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* atomClass = lilv_new_uri(world, LV2_ATOM__AtomPort);
        LilvNode* inputClass = lilv_new_uri(world, LV2_CORE__InputPort);
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(ports, 0.0f);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool input = lilv_port_is_a(plugin, port, inputClass);
            if (lilv_port_is_a(plugin, port, audioClass))
            {
                audio.emplace_back(size_t(block), 0.0f);
                lilv_instance_connect_port(instance, p, audio.back().data());
            }
            else if (lilv_port_is_a(plugin, port, controlClass))
            {
                // lilv reports NaN for a port without a stated default, and such a control is set
                // to 0.
                controls[p] = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                lilv_instance_connect_port(instance, p, &controls[p]);
            }
            else if (lilv_port_is_a(plugin, port, atomClass))
            {
                // All atom inputs share the one MIDI sequence, so a plug-in with two of them reads
                // the same events on both; each atom output gets a buffer of its own.
                Sequence& s = input ? midiIn : atomOuts.emplace_back(65536);
                lilv_instance_connect_port(instance, p, s.get());
            }
            else
            {
                lilv_instance_connect_port(instance, p, nullptr);
            }
        }
        // Nodes made by lilv_new_uri belong to the caller.
        for (LilvNode* node : { audioClass, controlClass, atomClass, inputClass })
            lilv_node_free(node);
    }

    int block;
    UridTable urids;
    // From here to the feature list, members hold the addresses of other members, so a Player has
    // to stay where it was built; make keeps it on the heap and passes around only the pointer.
    LV2_URID_Map mapData { &urids, UridTable::map };
    LV2_URID_Unmap unmapData { &urids, UridTable::unmap };
    Worker worker;
    LV2_Worker_Schedule scheduleData { &worker, Worker::schedule };
    LV2_Feature mapFeature { LV2_URID__map, &mapData };
    LV2_Feature unmapFeature { LV2_URID__unmap, &unmapData };
    LV2_Feature scheduleFeature { LV2_WORKER__schedule, &scheduleData };
    // LV2 expects the feature list to end with a null pointer.
    const LV2_Feature* features[4] = { &mapFeature, &unmapFeature, &scheduleFeature, nullptr };
    LilvInstance* instance = nullptr;
    LV2_URID sequenceType = 0;
    LV2_URID midiType = 0;
    std::vector<float> controls;
    std::vector<std::vector<float>> audio;
    Sequence midiIn;
    std::vector<Sequence> atomOuts;
};

// Adds blocks that malloc maps separately to those within its arenas; large buffers are often
// mapped and would be missing from the first figure alone.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "velmora-lv2-phrase: times an LV2 instrument playing the benchmark phrase's notes offline\n"
                 "(only the plug-in's run() is timed), for comparing Velmora with a peer synthesizer\n\n"
                 "usage: velmora-lv2-phrase URI [--rate HZ] [--block N] [--seconds S] [--memory]\n"
                 "  --rate HZ        sample rate, 8000..192000 (default 48000)\n"
                 "  --block N        host block size in frames, 1..8192 (default 256)\n"
                 "  --seconds S      length (default: the phrase, 30 s)\n"
                 "  --memory         print the heap a further instance takes (prepared, a second played)\n"
                 "                   instead of the real-time factor\n"
                 "  --help           print this and exit\n");
}
} // namespace

int main(int argc, char** argv)
{
    cli::programName() = "velmora-lv2-phrase";
    std::string uri;
    double rate = 48000.0;
    int block = 256;
    double seconds = render::kPhraseSeconds;
    bool memory = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (cli::isHelpOption(a))
        {
            usage(stdout);
            return 0;
        }
        // An option given last, without a value, fails this test and ends at unknownOption below.
        if ((a == "--rate" || a == "--block" || a == "--seconds") && i + 1 < argc)
        {
            const std::string text = argv[++i];
            if (a == "--rate")
            {
                const auto v = cli::numberOption(a, text, "a sample rate in Hz", 8000.0, 192000.0);
                if (!v)
                    return cli::kUsageError;
                rate = *v;
            }
            else if (a == "--block")
            {
                const auto v = cli::integerOption(a, text, "a block size in frames", 1, 8192);
                if (!v)
                    return cli::kUsageError;
                block = int(*v);
            }
            else
            {
                const auto v = cli::numberOption(a, text, "a length in seconds", 0.0, 3600.0, true);
                if (!v)
                    return cli::kUsageError;
                seconds = *v;
            }
            continue;
        }
        if (a == "--memory")
        {
            memory = true;
            continue;
        }
        // The first argument without a dash is the URI; a second one is refused as unknown.
        if (!a.empty() && a[0] != '-' && uri.empty())
        {
            uri = a;
            continue;
        }
        return cli::unknownOption(a);
    }
    if (uri.empty())
    {
        cli::complain("needs the plug-in's URI (lv2ls lists them)");
        return cli::kUsageError;
    }

    // Some plug-ins start a Qt application for their editor even without one: no display needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uriNode = lilv_new_uri(world, uri.c_str());
    // The plug-in description belongs to the world, so the world has to outlive every use of it.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uriNode);
    if (plugin == nullptr)
    {
        cli::complain("no LV2 plug-in %s", uri.c_str());
        return cli::kRunFailed;
    }

    std::unique_ptr<Player> player = Player::make(world, plugin, rate, block);
    if (player == nullptr)
    {
        cli::complain("%s could not be instantiated", uri.c_str());
        return cli::kRunFailed;
    }
    if (memory)
    {
        // A first instance pays for what the process keeps once; the second is what each costs.
        player->play(rate, block, int64_t(rate));
        // Taken after the first instance has played for one second, so that what plug-in and
        // libraries allocate once is already in this figure.
        const size_t heap0 = heapInUse();
        std::unique_ptr<Player> further = Player::make(world, plugin, rate, block);
        if (further == nullptr)
            return cli::kRunFailed;
        // Playing a second of the phrase brings in memory that the plug-in takes only once notes
        // sound. The instance must still be alive at the next reading.
        further->play(rate, block, int64_t(rate));
        const size_t heap1 = heapInUse();
        // Converted to double before subtracting, so a heap that shrank shows as a negative number
        // and does not wrap around.
        std::printf("%s: memory per further instance at %.0f Hz: %.1f MiB heap\n", uri.c_str(), rate,
                    (double(heap1) - double(heap0)) / 1048576.0);
    }
    else
    {
        const int64_t frames = int64_t(seconds * rate);
        const Player::Result r = player->play(rate, block, frames);
        // The speed is audio length over busy time: 30 s rendered in 0.6 s prints 50.0x. The floor
        // of 1e-10 keeps the logarithm finite, so silence shows as -200 dBFS.
        std::printf("%s: %.1f s at %.0f Hz, host blocks of %d, peak %.1f dBFS, rendered %.1fx real time\n",
                    uri.c_str(), double(frames) / rate, rate, block, 20.0 * std::log10(std::max(r.peak, 1e-10f)),
                    r.busySeconds > 0.0 ? double(frames) / rate / r.busySeconds : 0.0);
        // The figures are printed first, but a silent run still ends in failure, so a script does
        // not take its speed for a result.
        if (!(r.peak > 0.0f))
        {
            cli::complain("the plug-in played nothing");
            return cli::kRunFailed;
        }
    }
    // The instance has to go before the world that its plug-in was loaded from.
    player.reset();
    lilv_node_free(uriNode);
    lilv_world_free(world);
    return 0;
}
