// The recording's files: never one file named twice, and an events file that
// can be written, both found out before anything is recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "recorder/output_files.h"

namespace kavlin {
namespace {

namespace fs = std::filesystem;

// Tests two checks on a recording's paths against a real temporary folder that holds a folder and
// a symbolic link to it. sameFileTwice finds two settings that lead to one file however they are
// spelled, and whyNoFileCanBeWritten says why a path cannot take a file. Both give nothing when
// all is well and otherwise a text, which the tables here compare word for word. Each test gets a
// fresh folder, removed again by the destructor.
class OutputFiles : public ::testing::Test {
protected:
    OutputFiles() {
        // mkdtemp writes the chosen name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char name[] = "/tmp/kavlin-output-files.XXXXXX";
        folder = mkdtemp(name);
        fs::create_directory(folder / "real");
        fs::create_directory_symlink(folder / "real", folder / "link");
    }
    // remove_all deletes the link itself and does not follow it, so the files under "real" are
    // removed once, through their own folder.
    ~OutputFiles() override { fs::remove_all(folder); }

    RecorderConfiguration configuration(std::string output, std::string events) {
        RecorderConfiguration c;
        c.outputFile = std::move(output);
        c.eventsFile = std::move(events);
        return c;
    }

    fs::path folder;
};

TEST_F(OutputFiles, TheSameFileUnderTwoNamesIsFound) {
    std::string real = (folder / "real").string();
    std::string link = (folder / "link").string();
    struct Case {
        const char* name;
        RecorderConfiguration configuration;
        std::optional<std::string> problem;
    };
    RecorderConfiguration camera = configuration(real + "/movie.mov", real + "/events.json");
    // link and real lie side by side, so "link/.." is the common folder whether it is worked out
    // from the text or by following the link. The path ends at real/movie.mov.
    camera.cameraFile = link + "/../real/movie.mov";
    RecorderConfiguration sound = configuration(real + "/movie.mov", real + "/events.json");
    sound.cameraFile = real + "/camera.mov";
    sound.systemAudioFile = real + "/./camera.mov";
    RecorderConfiguration distinct = configuration(real + "/movie.mov", real + "/events.json");
    distinct.cameraFile = real + "/camera.mov";
    distinct.systemAudioFile = real + "/sound.m4a";
    // The message shows the resolved path and not the spelling: real/new/../new/a is reported as
    // real/new/a. That case also requires the comparison to work when the folder does not exist
    // yet. The last case guards against comparing file names without their folders.
    const Case cases[] = {
        {"spelled alike", configuration(real + "/a", real + "/a"),
         "\"outputFile\" and \"eventsFile\" name the same file: " + real + "/a"},
        {"through a link to the folder", configuration(real + "/a", link + "/a"),
         "\"outputFile\" and \"eventsFile\" name the same file: " + real + "/a"},
        {"in a folder that does not exist", configuration(real + "/new/../new/a", real + "/new/a"),
         "\"outputFile\" and \"eventsFile\" name the same file: " + real + "/new/a"},
        {"camera and movie", camera, "\"outputFile\" and \"cameraFile\" name the same file: " + real + "/movie.mov"},
        {"camera and system audio", sound,
         "\"cameraFile\" and \"systemAudioFile\" name the same file: " + real + "/camera.mov"},
        {"all distinct", distinct, std::nullopt},
        {"names alike in different folders", configuration(real + "/a", folder.string() + "/a"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sameFileTwice(c.configuration), c.problem) << c.name;
}

TEST_F(OutputFiles, RelativeAndAbsoluteNamesMeet) {
    fs::path before = fs::current_path();
    // The working directory belongs to the whole process. It is put back before the expectation,
    // so later tests don't run inside a folder that is about to be deleted.
    fs::current_path(folder / "real");
    auto problem = sameFileTwice(configuration("movie.mov", (folder / "link/movie.mov").string()));
    fs::current_path(before);
    EXPECT_TRUE(problem);
}

TEST_F(OutputFiles, AnEventsFileThatCannotBeWrittenIsFoundBeforehand) {
    std::string real = (folder / "real").string();
    // Serves twice below: as an existing file that may be written, and as a file standing where a
    // folder is needed.
    std::ofstream(folder / "real/plain") << "x";
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> problem;
    };
    // In the last case the quoted path is cut to its first 160 and last 80 bytes. With real at 36
    // bytes, the start is those 36, a slash and 159 - 36 = 123 n's, and the whole path counts 36 +
    // 1 + 300 = 337 bytes. The 300-byte name itself exceeds the 255 bytes that common Linux file
    // systems allow.
    const Case cases[] = {
        {"a new file", real + "/events.json", std::nullopt},
        {"an existing file", real + "/plain", std::nullopt},
        {"an empty path", "", "the path is empty"},
        {"a folder", real, "\"" + real + "\" is a folder"},
        {"a folder by its slash", real + "/new/", "\"" + real + "/new/\" is a folder"},
        {"a folder that does not exist", real + "/new/events.json",
         "no file can be made at \"" + real + "/new/events.json\": No such file or directory"},
        {"a file for a folder", real + "/plain/events.json",
         "no file can be made at \"" + real + "/plain/events.json\": Not a directory"},
        {"a name too long", real + "/" + std::string(300, 'n'),
         "no file can be made at \"" + real + "/" + std::string(159 - real.size(), 'n') + "…(" +
             std::to_string(real.size() + 301) + " bytes)…" + std::string(80, 'n') + "\": File name too long"},
    };
    for (const Case& c : cases) EXPECT_EQ(whyNoFileCanBeWritten(c.path), c.problem) << c.name;
    std::vector<std::string> left;
    // The check of "a new file" succeeded on events.json in this folder, so a file made for the
    // trial and not removed would appear here beside "plain".
    for (const auto& entry : fs::directory_iterator(folder / "real")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"plain"}) << "no probe file is left behind";
}

}  // namespace
}  // namespace kavlin
