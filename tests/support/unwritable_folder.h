#pragma once
// A folder the product cannot write into, in the shapes users meet: its place taken by a file (the
// folder gone), read-only (its permissions for a user; for root, who ignores permissions, a
// read-only file system mounted over it), a full disk (a small file system mounted over it and
// filled up) and a file size limit that cuts a write short. The files the folder held stay
// visible in every shape but the first. A shape the machine cannot make (mounting without the
// privilege) is reported as unavailable, and its test skips that row.

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::test
{
enum class Unwritable
{
    folderGone,
    readOnly,
    diskFull,
    sizeLimit
};

inline const char* nameOf(Unwritable shape)
{
    switch (shape)
    {
        case Unwritable::folderGone: return "folder gone";
        case Unwritable::readOnly: return "read-only";
        case Unwritable::diskFull: return "disk full";
        case Unwritable::sizeLimit: return "file size limit";
    }
    return "?";
}

inline std::vector<Unwritable> allUnwritableShapes()
{
    return { Unwritable::folderGone, Unwritable::readOnly, Unwritable::diskFull, Unwritable::sizeLimit };
}

class UnwritableFolder
{
public:
    // `folder` must exist; what it holds is kept and comes back when this object goes.
    UnwritableFolder(const juce::File& folder_, Unwritable shape_)
        : folder(folder_), saved(folder_.getSiblingFile(folder_.getFileName() + ".saved")), shape(shape_)
    {
        switch (shape)
        {
            case Unwritable::folderGone:
                ok = folder.moveFileTo(saved) && folder.replaceWithText("not a folder");
                problem = "the folder does not exist";
                break;
            case Unwritable::readOnly:
                if (::geteuid() != 0)
                {
                    ok = ::chmod(path(folder), 0555) == 0;
                    problem = "there is no permission to write there";
                }
                else
                {
                    ok = mountCopy("size=4m") && ::mount("tmpfs", path(folder), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
                    problem = "the disk is read-only";
                }
                break;
            case Unwritable::diskFull:
                ok = mountCopy("size=256k") && fill();
                problem = "the disk is full";
                break;
            case Unwritable::sizeLimit:
                ::getrlimit(RLIMIT_FSIZE, &oldLimit);
                {
                    // A write past the limit fails with EFBIG, instead of killing the process.
                    previousHandler = std::signal(SIGXFSZ, SIG_IGN);
                    struct rlimit limit = oldLimit;
                    limit.rlim_cur = 64;
                    ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
                }
                problem = "the file is larger than the system allows";
                break;
        }
        if (!ok)
            whyNot = juce::String("this machine cannot make the shape \"") + nameOf(shape) + "\": " + juce::String(std::strerror(errno));
    }

    ~UnwritableFolder()
    {
        switch (shape)
        {
            case Unwritable::folderGone:
                folder.deleteFile();
                saved.moveFileTo(folder);
                break;
            case Unwritable::readOnly:
                if (::geteuid() != 0)
                    ::chmod(path(folder), 0755);
                else
                    unmountCopy();
                break;
            case Unwritable::diskFull: unmountCopy(); break;
            case Unwritable::sizeLimit:
                ::setrlimit(RLIMIT_FSIZE, &oldLimit);
                std::signal(SIGXFSZ, previousHandler);
                break;
        }
    }

    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    bool available() const { return ok; }
    const juce::String& unavailableReason() const { return whyNot; }
    // The reason the product gives the user for a write that fails here.
    const juce::String& expectedProblem() const { return problem; }
    juce::String expectedSentence() const
    {
        return problem.substring(0, 1).toUpperCase() + problem.substring(1) + ".";
    }

private:
    static const char* path(const juce::File& f) { return f.getFullPathName().toRawUTF8(); }

    // The folder's files moved aside, a fresh file system mounted in its place and the files
    // copied onto it.
    bool mountCopy(const char* options)
    {
        if (!folder.moveFileTo(saved) || !folder.createDirectory())
            return false;
        if (::mount("tmpfs", path(folder), "tmpfs", 0, options) != 0)
        {
            const int error = errno;
            folder.deleteRecursively();
            saved.moveFileTo(folder);
            errno = error;
            return false;
        }
        mounted = true;
        for (const auto& f : saved.findChildFiles(juce::File::findFiles, false))
            f.copyFileTo(folder.getChildFile(f.getFileName()));
        return true;
    }

    void unmountCopy()
    {
        if (!mounted)
            return;
        ::umount2(path(folder), MNT_DETACH);
        folder.deleteRecursively();
        saved.moveFileTo(folder);
    }

    // Takes every free block, leaving the mount's files as they were.
    bool fill()
    {
        const juce::File filler = folder.getChildFile(".filler");
        FILE* out = std::fopen(path(filler), "wb");
        if (out == nullptr)
            return false;
        std::vector<char> block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size())
        {
        }
        std::fclose(out);
        errno = ENOSPC;
        return true;
    }

    juce::File folder;
    juce::File saved;
    Unwritable shape;
    bool ok = false;
    bool mounted = false;
    juce::String problem;
    juce::String whyNot;
    struct rlimit oldLimit {};
    void (*previousHandler)(int) = SIG_DFL;
};
} // namespace velmora::test
