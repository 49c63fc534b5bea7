/*
 * Checks a recording's output paths and answers with a sentence for the host, or with nothing when
 * the path or paths pass. One check compares the configured files pairwise after resolving their
 * folders; the other asks whether a single path can take a new file. Both shorten the paths they
 * quote, so a huge input cannot flood the message.
 */
#include "recorder/output_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "recorder/input/atomic_file.h"
#include "recorder/message_excerpt.h"

namespace kavlin {

namespace {

namespace fs = std::filesystem;

// The path with its folder resolved (links, "." and ".." followed, relative
// to the working folder). The name itself stays as it is: a link there is
// replaced, never followed.
fs::path resolved(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) return fs::path(path).lexically_normal();
    // The weak form accepts a folder that does not exist yet: the existing part has its links
    // followed, the rest is only tidied as text.
    fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
    if (error) folder = absolute.parent_path().lexically_normal();
    return folder / absolute.filename();
}

}  // namespace

std::optional<std::string> sameFileTwice(const RecorderConfiguration& configuration) {
    std::vector<std::pair<const char*, const std::string*>> files = {{"outputFile", &configuration.outputFile},
                                                                     {"eventsFile", &configuration.eventsFile}};
    // The two optional files take part only when configured, so an absent one can never clash.
    if (configuration.cameraFile) files.emplace_back("cameraFile", &*configuration.cameraFile);
    if (configuration.systemAudioFile) files.emplace_back("systemAudioFile", &*configuration.systemAudioFile);
    std::vector<fs::path> paths;
    for (const auto& file : files) paths.push_back(resolved(*file.second));
    // Each pair is looked at once, and the first clash found is the one reported.
    for (size_t i = 0; i < files.size(); ++i)
        for (size_t j = i + 1; j < files.size(); ++j)
            if (paths[i] == paths[j])
                return "\"" + std::string(files[i].first) + "\" and \"" + files[j].first +
                       "\" name the same file: " + excerpt(paths[i].string());
    return std::nullopt;
}

std::optional<std::string> whyNoFileCanBeWritten(const std::string& path) {
    if (path.empty()) return "the path is empty";
    struct stat status;
    // A trailing slash names a folder even if nothing is there yet. stat follows links, so a link
    // to a folder counts as a folder too.
    if (path.back() == '/' || (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
        return "\"" + excerpt(path) + "\" is a folder";
    if (int error = temporaryFileError(path))
        return "no file can be made at \"" + excerpt(path) + "\": " + std::generic_category().message(error);
    return std::nullopt;
}

}  // namespace kavlin
