// Opens the instrument's editor as a host would and reports what it costs, or draws it to PNG
// files. Needs an X display (run it under xvfb-run -a).
//
//   editor-view --cost            construction time (and until first painted), message-thread and
//                                 process CPU over 10 s
//                                 with notes playing, resident memory the open editor adds,
//                                 the time to switch to each page and have it painted, and to
//                                 open the editor again at once
//   editor-view --shots DIR       DIR/editor-768x454.png, -1024x605.png, -2048x1209.png and
//                                 DIR/page-synth1.png .. page-output.png at 1024 wide
//
// Figures are printed, never judged: the aims are under 300 ms, under 3 % of a core, under
// 200 MiB and under 100 ms per page switch.

#include "editor/velmora_editor.h"
#include "processor/velmora_processor.h"
#include "platform/command_line.h"
#include "platform/output_file.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace juce
{
// JUCE's own blocking wait for the next event, as an application's dispatch loop uses it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
int xErrors = 0;

// Runs the message loop as an application does, sleeping until the next event. JUCE's
// runDispatchLoopUntil polls every millisecond instead, which would be counted as the editor's cost.
void runMessageLoop(int milliseconds)
{
    struct Wake : juce::Timer
    {
        void timerCallback() override {}
    } wake;
    wake.startTimer(20);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end)
        juce::dispatchNextMessageOnSystemQueue(false);
}

int countXError(void*, void*)
{
    ++xErrors;
    return 0;
}

// Outside a JUCE application JUCE leaves Xlib's default handler, which exits on any X error
// (a window manager's atom missing under Xvfb is one): count them instead, and report them.
void prepareDisplay()
{
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (xlib == nullptr)
        return;
    using InitThreads = int (*)();
    using SetErrorHandler = void* (*)(int (*)(void*, void*));
    if (auto initThreads = reinterpret_cast<InitThreads>(dlsym(xlib, "XInitThreads")))
        initThreads();
    if (auto setHandler = reinterpret_cast<SetErrorHandler>(dlsym(xlib, "XSetErrorHandler")))
        setHandler(countXError);
}

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Renders blocks at the real-time pace with a few notes held, as a host's audio thread would.
class RenderThread
{
public:
    explicit RenderThread(velmora::VelmoraProcessor& p) : processor(p)
    {
        worker = std::thread([this] { run(); });
    }
    ~RenderThread()
    {
        stop = true;
        worker.join();
    }
    double cpuSeconds() const { return cpu.load(); }

private:
    void run()
    {
        constexpr int frames = 256;
        constexpr double rate = 48000.0;
        juce::AudioBuffer<float> buffer(2, frames);
        const double start = threadCpuSeconds();
        auto next = std::chrono::steady_clock::now();
        int block = 0;
        while (!stop)
        {
            juce::MidiBuffer midi;
            // A bass line: one note on every half second, off a quarter second later.
            const int period = static_cast<int>(rate / 2 / frames);
            if (block % period == 0)
                midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (block / period) % 12, (juce::uint8) 100), 0);
            if (block % period == period / 2)
                midi.addEvent(juce::MidiMessage::allNotesOff(1), 0);
            buffer.clear();
            processor.processBlock(buffer, midi);
            ++block;
            cpu = threadCpuSeconds() - start;
            next += std::chrono::microseconds(static_cast<int64_t>(frames * 1e6 / rate));
            std::this_thread::sleep_until(next);
        }
    }

    velmora::VelmoraProcessor& processor;
    std::thread worker;
    std::atomic<bool> stop { false };
    std::atomic<double> cpu { 0.0 };
};

std::unique_ptr<juce::DocumentWindow> windowFor(juce::AudioProcessorEditor& editor)
{
    auto window = std::make_unique<juce::DocumentWindow>("Velmora", juce::Colours::black, 0, true);
    window->setContentNonOwned(&editor, true);
    window->setVisible(true);
    return window;
}

int cost()
{
    velmora::VelmoraProcessor processor;
    processor.prepareToPlay(48000.0, 256);
    RenderThread render(processor);
    runMessageLoop(500);

    // The processor's own message-thread work (its timers) with no editor, for comparison.
    const double idleSeconds = 10.0;
    const double base0 = threadCpuSeconds();
    runMessageLoop(static_cast<int>(idleSeconds * 1000));
    const double baseCpu = threadCpuSeconds() - base0;

    const double memoryBefore = residentMiB();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = threadCpuSeconds();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = threadCpuSeconds();
    auto window = windowFor(*editor);
    // Pictures are drawn when first painted: the first paint belongs to opening the editor.
    if (auto* peer = editor->getPeer())
        peer->performAnyPendingRepaintsNow();
    const auto t2 = std::chrono::steady_clock::now();
    const double c2 = threadCpuSeconds();
    runMessageLoop(1000);
    const double memoryAfter = residentMiB();

    const double thread0 = threadCpuSeconds();
    const double process0 = processCpuSeconds();
    const double render0 = render.cpuSeconds();
    runMessageLoop(static_cast<int>(idleSeconds * 1000));
    const double messageCpu = threadCpuSeconds() - thread0;
    const double processCpu = processCpuSeconds() - process0;
    const double renderCpu = render.cpuSeconds() - render0;

    std::printf("editor construction: %.1f ms (aim < 300 ms); shown and first painted after %.1f ms\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count(),
                std::chrono::duration<double, std::milli>(t2 - t0).count());
    // The message thread's own CPU time, which other programs on a busy machine do not inflate.
    std::printf("  message-thread CPU: construction %.1f ms; until first painted %.1f ms\n", (c1 - c0) * 1000.0,
                (c2 - c0) * 1000.0);
    std::printf("idle editor, notes playing, %.0f s: message thread %.2f %% of a core (aim < 3 %%); "
                "rendering %.2f %%; whole process %.2f %%\n",
                idleSeconds, 100.0 * messageCpu / idleSeconds, 100.0 * renderCpu / idleSeconds,
                100.0 * processCpu / idleSeconds);
    std::printf("  message thread without an editor: %.2f %%; added by the editor: %.2f %% of a core\n",
                100.0 * baseCpu / idleSeconds, 100.0 * (messageCpu - baseCpu) / idleSeconds);
    std::printf("resident memory added by the open editor: %.1f MiB (aim < 200 MiB)\n", memoryAfter - memoryBefore);

    // Page switches: from the shown page to each other page and back, each until painted.
    if (auto* velmoraEditor = dynamic_cast<velmora::VelmoraEditor*>(editor.get()))
    {
        const auto name = [](int page) {
            const char* names[] = { "SYNTH 1", "CNTRL 1", "SYNTH 2", "CNTRL 2", "OUTPUT" };
            return page == velmora::VelmoraEditor::kScalePage ? "SCALE" : names[page];
        };
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::String cpuTimes;
            std::printf("page switch%s:", pass == 0 ? " (first visit)" : " (again)");
            for (int page : { 1, 2, 3, 4, velmora::VelmoraEditor::kScalePage, 0 })
            {
                const auto s0 = std::chrono::steady_clock::now();
                const double sc0 = threadCpuSeconds();
                velmoraEditor->selectPage(page);
                // Painted as the window paints it, into a picture of the window's size: the
                // window itself skips a repaint while the X server still shows the one before.
                const auto frame = velmoraEditor->createComponentSnapshot(velmoraEditor->getLocalBounds(), true, 1.0f);
                juce::ignoreUnused(frame);
                const auto s1 = std::chrono::steady_clock::now();
                cpuTimes << " " << name(page) << " " << juce::String((threadCpuSeconds() - sc0) * 1000.0, 1) << " ms;";
                std::printf(" %s %.1f ms;", name(page), std::chrono::duration<double, std::milli>(s1 - s0).count());
                runMessageLoop(200);
            }
            std::printf(" (aim < 100 ms)\n  message-thread CPU:%s\n", cpuTimes.toRawUTF8());
        }
        runMessageLoop(7000); // past the image cache's hold on released pictures
        std::printf("resident memory added by the open editor after visiting every page: %.1f MiB\n",
                    residentMiB() - memoryBefore);
    }

    window->clearContentComponent();
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    window.reset();

    // A host closing the editor and opening it again: what the first one drew is still shared.
    const auto r0 = std::chrono::steady_clock::now();
    const double rc0 = threadCpuSeconds();
    editor.reset(processor.createEditorIfNeeded());
    const auto r1 = std::chrono::steady_clock::now();
    const double rc1 = threadCpuSeconds();
    window = windowFor(*editor);
    if (auto* peer = editor->getPeer())
        peer->performAnyPendingRepaintsNow();
    const auto r2 = std::chrono::steady_clock::now();
    const double rc2 = threadCpuSeconds();
    std::printf("editor opened again at once: construction %.1f ms; shown and first painted after %.1f ms\n"
                "  message-thread CPU: construction %.1f ms; until first painted %.1f ms\n",
                std::chrono::duration<double, std::milli>(r1 - r0).count(),
                std::chrono::duration<double, std::milli>(r2 - r0).count(), (rc1 - rc0) * 1000.0, (rc2 - rc0) * 1000.0);
    window->clearContentComponent();
    processor.editorBeingDeleted(editor.get());
    editor.reset();
    window.reset();
    return 0;
}

// The picture as a PNG file, written whole or not at all, and listed; false with the reason said.
bool writeShot(const juce::Image& image, const juce::File& file, const juce::String& what)
{
    juce::MemoryOutputStream encoded;
    std::string error;
    if (!juce::PNGImageFormat().writeImageToStream(image, encoded))
        error = "cannot write " + file.getFullPathName().toStdString() + ": the picture cannot be encoded";
    else if (velmora::platform::writeWholeFile(file.getFullPathName().toStdString(), encoded.getData(),
                                               encoded.getDataSize(), error))
    {
        std::printf("%s%s\n", file.getFullPathName().toRawUTF8(), what.toRawUTF8());
        return true;
    }
    velmora::cli::complain("%s", error.c_str());
    return false;
}

int shots(const juce::File& folder)
{
    const juce::Result made = folder.createDirectory();
    if (made.failed() || !folder.isDirectory())
    {
        velmora::cli::complain("cannot create the folder %s: %s", folder.getFullPathName().toRawUTF8(),
                               made.failed() ? made.getErrorMessage().toRawUTF8() : "a file has that name");
        return velmora::cli::kRunFailed;
    }
    velmora::VelmoraProcessor processor;
    processor.getSettings().setValue("welcomeShown", "1");
    for (const auto size : { juce::Point<int> { 768, 454 }, juce::Point<int> { 1024, 605 }, juce::Point<int> { 2048, 1209 } })
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditorIfNeeded());
        auto window = windowFor(*editor);
        editor->setSize(size.x, size.y); // as a host sizes its window
        juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto file = folder.getChildFile("editor-" + juce::String(size.x) + "x" + juce::String(size.y) + ".png");
        bool written = writeShot(image, file,
                                 ": editor " + juce::String(editor->getWidth()) + " x "
                                     + juce::String(editor->getHeight()));
        // Every page at 1024 wide, as the standalone app opens.
        if (auto* velmoraEditor = dynamic_cast<velmora::VelmoraEditor*>(editor.get()); velmoraEditor != nullptr && size.x == 1024)
        {
            const char* names[] = { "synth1", "controllers1", "synth2", "controllers2", "output" };
            for (int page = 0; page < 5 && written; ++page)
            {
                velmoraEditor->selectPage(page);
                juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
                const auto pageImage = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
                written = writeShot(pageImage, folder.getChildFile(juce::String("page-") + names[page] + ".png"), {});
            }
            velmoraEditor->selectPage(0);
        }
        window->clearContentComponent();
        processor.editorBeingDeleted(editor.get());
        editor.reset();
        if (!written)
            return velmora::cli::kRunFailed;
    }
    return 0;
}
} // namespace

namespace
{
void usage(std::FILE* to)
{
    std::fprintf(to, "editor-view: opens the instrument's editor as a host would and prints what it costs, or draws it\n"
                     "to PNG files; needs an X display (run it under xvfb-run -a)\n\n"
                     "usage: editor-view [--cost | --shots DIR]\n"
                     "  --cost           construction time, message-thread and process CPU over 10 s with notes\n"
                     "                   playing, the memory the open editor adds, page switch times, opening\n"
                     "                   it again (default)\n"
                     "  --shots DIR      the editor at three sizes and every page, as PNG files in DIR\n"
                     "  --help           print this and exit\n");
}
} // namespace

int main(int argc, char* argv[])
{
    velmora::cli::programName() = "editor-view";
    velmora::platform::removePartialFilesOnSignal();
    const juce::ArgumentList args(argc, argv);
    juce::String mode = "--cost";
    juce::String shotsFolder;
    for (int i = 0; i < args.size(); ++i)
    {
        const juce::String a = args[i].text;
        if (velmora::cli::isHelpOption(a.toStdString()))
        {
            usage(stdout);
            return 0;
        }
        if (a == "--cost")
            mode = a;
        else if (a == "--shots")
        {
            if (i + 1 >= args.size() || args[i + 1].text.isEmpty())
            {
                velmora::cli::complain("--shots needs the folder to write into");
                return velmora::cli::kUsageError;
            }
            mode = a;
            shotsFolder = args[++i].text;
        }
        else
            return velmora::cli::unknownOption(a.toStdString());
    }
    if (!velmora::cli::displayReachable())
        return velmora::cli::noDisplay();
    prepareDisplay();
    juce::ScopedJuceInitialiser_GUI gui;
    const int result = mode == "--shots" ? shots(juce::File::getCurrentWorkingDirectory().getChildFile(shotsFolder)) : cost();
    std::printf("X errors: %d\n", xErrors);
    return result;
}
