// What a large user preset folder costs a host: a processor built with 0 or 20,000 user presets
// (the library's first scan included), and the scan, the filter and the sort on their own. The
// folder is made once per run under a private configuration folder; the files are real preset
// documents (a factory preset under a new name, author "User"). Budget: an instance with 20,000
// user presets loads within twice the empty folder's time plus one second.

#include "common/xml_gate.h"
#include "presets/plugin_preset_manager.h"
#include "presets/user_preset_scan.h"
#include "processor/factory_presets.h"
#include "processor/velmora_processor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

using namespace velmora;

namespace
{
// The folders made, removed when the run ends.
struct MadeFolders
{
    ~MadeFolders()
    {
        for (auto& [count, config] : configs)
            config.getParentDirectory().deleteRecursively();
    }
    std::map<int, juce::File> configs;
};

// A configuration folder holding `count` user presets, made once per count.
juce::File configurationWith(int count)
{
    static MadeFolders folders;
    auto& made = folders.configs;
    if (auto found = made.find(count); found != made.end())
        return found->second;
    const juce::File root = juce::File::createTempFile("velmora-bench-library");
    const juce::File folder = root.getChildFile("config/Zarn/User Presets/Velmora");
    folder.createDirectory();
    const auto& texts = factoryPresetTexts();
    for (int i = 0; i < count; ++i)
    {
        const char* text = texts[static_cast<size_t>(i % 50)];
        auto document = xml::parse(juce::String::fromUTF8(text != nullptr ? text : "<Tyrn/>")).root;
        const juce::String name = "User Sound " + juce::String(i).paddedLeft('0', 5);
        document->setAttribute("name", name);
        document->setAttribute("author", "User");
        folder.getChildFile(name + ".velmoraPreset").replaceWithText(document->toString());
    }
    made[count] = root.getChildFile("config");
    return made[count];
}

void useConfiguration(int count)
{
    setenv("XDG_CONFIG_HOME", configurationWith(count).getFullPathName().toRawUTF8(), 1);
}

void processorConstruction(benchmark::State& state)
{
    useConfiguration(static_cast<int>(state.range(0)));
    {
        // The first instance of the process reads the files; the ones after find them read.
        VelmoraProcessor first;
    }
    for (auto _ : state)
    {
        auto p = std::make_unique<VelmoraProcessor>();
        benchmark::DoNotOptimize(p.get());
    }
    state.counters["presets"] = static_cast<double>(state.range(0));
}

void libraryStep(benchmark::State& state, int step)
{
    useConfiguration(static_cast<int>(state.range(0)));
    VelmoraProcessor p;
    PluginPresetManager& library = p.getPresetManager();
    for (auto _ : state)
    {
        switch (step)
        {
            case 0: benchmark::DoNotOptimize(scanUserPresetFolder(library.getUserPresetFolder(), "velmoraPreset")); break;
            case 1: library.rebuildLibrary(); break;
            case 2: library.applyFilter(); break;
            default: break;
        }
    }
    state.counters["presets"] = static_cast<double>(library.getNumPresets());
}

void userFolderScan(benchmark::State& state) { libraryStep(state, 0); }

// The scan as the first instance of a process makes it: every file read. Each file's time stamp
// is renewed between iterations (not timed), so that none is taken as already read.
void userFolderFirstScan(benchmark::State& state)
{
    useConfiguration(static_cast<int>(state.range(0)));
    VelmoraProcessor p;
    const juce::File folder = p.getPresetManager().getUserPresetFolder();
    const auto files = folder.findChildFiles(juce::File::findFiles, false, "*.velmoraPreset");
    juce::int64 stamp = juce::Time::currentTimeMillis();
    for (auto _ : state)
    {
        state.PauseTiming();
        ++stamp;
        for (const auto& f : files)
            f.setLastModificationTime(juce::Time(stamp));
        state.ResumeTiming();
        benchmark::DoNotOptimize(scanUserPresetFolder(folder, "velmoraPreset"));
    }
    state.counters["presets"] = static_cast<double>(files.size());
}
void libraryRebuild(benchmark::State& state) { libraryStep(state, 1); }
void filterAndSort(benchmark::State& state) { libraryStep(state, 2); }
} // namespace

BENCHMARK(processorConstruction)->Arg(0)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(userFolderFirstScan)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(userFolderScan)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(libraryRebuild)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(filterAndSort)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(5);

// JUCE runs for the whole run and shuts down inside main, not among the static destructors.
int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
