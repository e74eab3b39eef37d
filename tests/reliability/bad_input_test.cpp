// Bad input for every tool: a missing, empty, truncated, damaged, endless or
// oversized input, a directory where a file belongs, an output path that
// cannot be written or that is one of the inputs, and bad options. Each must
// end with a non-zero status (not a crash; 2 for a bad command line, where
// the case says so), a short message that names the file or option and the
// problem, and must leave every file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sound/song_format.h"
#include "sound/song_image.h"

// Declared here so that posix_spawn hands each tool the test's own environment unchanged.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Holds what one spawned run reported. The test reads signal to tell a crash from an ordinary
// failure. When posix_spawn itself fails, status stays -1 and err says the program could not
// start, so that case fails the status check.
struct Outcome {
    int status = -1;     // exit status, or -1 when the process did not exit
    int signal = 0;      // the signal that ended it
    std::string err;     // stderr and stdout, in that order
};

// Reads the whole file in binary mode, so bytes such as zeros in the exported MIDI come back
// unchanged.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Truncates and writes in binary mode. An empty string leaves an empty file, which is how the
// empty fixtures are made.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs argv[0] with the arguments, stdout and stderr to files outside the
// fixture folder.
Outcome run(const std::vector<std::string>& argv, const fs::path& logs) {
    // The logs live under root_/logs rather than in the fixture folder, so listing(dir_) never
    // sees them and the before and after listings can stay equal.
    const std::string out_path = (logs / "stdout").string(), err_path = (logs / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are opened only in the child. O_TRUNC makes each run's log start empty,
    // so an earlier case's message cannot satisfy a later case's expectations.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    // posix_spawn takes non-const char pointers. The strings belong to the caller's argv, which
    // lives until run returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer for posix_spawn.
    args.push_back(nullptr);
    pid_t pid = 0;
    Outcome o;
    // posix_spawn uses args[0] as a path and does not search PATH, so every entry that tool()
    // returns must be a full path to the program.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        o.err = "cannot start " + argv[0];
        return o;
    }
    int status = 0;
    // Blocks until this one child ends, so runs never overlap and the shared stdout and stderr
    // files are never written by two runs at once.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    // stderr comes first, so a failure report shows the tool's message before any normal output.
    // The expectations search the combined text.
    o.err = read_text(err_path) + read_text(out_path);
    return o;
}

// Every file and folder under root with its size, to see what a run left.
std::map<std::string, uintmax_t> listing(const fs::path& root) {
    // Maps each path relative to root to its size. Folders record 0, so the comparison catches
    // entries that were added, removed or resized, and catches a folder by its presence alone.
    std::map<std::string, uintmax_t> files;
    // is_regular_file and file_size follow symbolic links. So link.img records the size of
    // game.img, while zero.kvs, which points at a device, records 0 and is never read.
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).string()] = e.is_regular_file() ? e.file_size() : 0;
    return files;
}

// The search resumes just past the inserted text, so a replacement that contains `from` is not
// replaced again. For example, "{d}/missing.img" becomes the fixture folder's path followed by
// "/missing.img".
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// One row of kCases. Any "{d}" in args or expect is replaced with the fixture folder before use.
struct BadInput {
    const char* name;
    const char* tool;  // song, songc, shot, preprocessor
    std::vector<std::string> args;    // {d}: the fixture folder
    std::vector<std::string> expect;  // all of these in the message
    // Cases about the command line set 2 here. Cases about files leave 0, and then any status from
    // 1 to 127 passes.
    int status = 0;                   // the exit status; 0: any from 1 to 127
};

// Lets googletest print a case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const BadInput& c) { return os << c.name; }

// One fixture serves every case. Its files are built once per suite by the static setup, and each
// case must leave them exactly as they were.
class ToolBadInput : public ::testing::TestWithParam<BadInput> {
protected:
    // root_ carries the process id, so two test binaries running at once use different folders.
    static fs::path root_, dir_, logs_;

    // Maps a case's tool name to the program to start. An empty result makes the test skip the
    // case, which happens for shot when KOLVANE_SHOT_TOOL is not defined.
    static std::string tool(const std::string& name) {
        if (name == "song") return KOLVANE_SONG_TOOL;
        if (name == "songc") return KOLVANE_SONGC_TOOL;
#ifdef KOLVANE_SHOT_TOOL
        if (name == "shot") return KOLVANE_SHOT_TOOL;
#endif
        // The preprocessor cases start the Python interpreter. The test body then inserts the
        // script path as the first argument.
        if (name == "preprocessor") return KOLVANE_PYTHON;
        return {};
    }

    // Builds every fixture the cases name. The per-case listing check means a case that alters a
    // fixture fails on its own, instead of only confusing the cases after it.
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("kolvane-bad-input-" + std::to_string(getpid()));
        dir_ = root_ / "files";
        logs_ = root_ / "logs";
        fs::create_directories(dir_);
        fs::create_directories(logs_);
        // A folder with a song source extension, so a tool cannot rely on the name to tell a
        // directory from a source file.
        fs::create_directories(dir_ / "folder");
        fs::create_directories(dir_ / "folder.kvs");
        const std::string image(reinterpret_cast<const char*>(song_image), song_image_size);
        write_bytes(dir_ / "game.img", image);
        // The truncated copy is 7 bytes short. The oversized copy has 16 zero bytes appended,
        // which is the count SongInfoOversized expects in its message.
        write_bytes(dir_ / "truncated.img", image.substr(0, image.size() - 7));
        write_bytes(dir_ / "oversized.img", image + std::string(16, '\0'));
        // file.txt also serves as a parent path that is not a directory, which makes outputs such
        // as {d}/file.txt/out.wav impossible to create.
        for (const char* empty : {"empty.img", "empty.kvs", "empty.mid", "file.txt"}) write_bytes(dir_ / empty, "");
        // The second line is the bad one, which is what the "{d}/bad.kvs:2" expectations look for.
        write_bytes(dir_ / "bad.kvs", "division 128\nthis is no source line\n");
        write_bytes(dir_ / "bad.script", "0 press w\n10 jump\n");
        write_bytes(dir_ / "angle.glsl", "#version 440\n#include <other.glsl>\n");
        write_bytes(dir_ / "plain.glsl", "#version 440\nvoid main() {}\n");
        write_bytes(dir_ / "lost.glsl", "#version 440\n#include \"nowhere.glsl\"\n");
        // A real instrument source, so build and import cases fail only through the damage each
        // case adds. The file is also the target of the hard link created below.
        fs::copy_file(fs::path(KOLVANE_SOURCE_DIR) / "sound/songs/kolvane/instruments.kvs", dir_ / "instruments.kvs");
        // A good run first: it shows the harness sees success, and gives the
        // MIDI file the import cases cut short.
        const Outcome exported = run({KOLVANE_SONG_TOOL, "export-midi", "-o", (dir_ / "game.mid").string()}, logs_);
        ASSERT_EQ(exported.status, 0) << exported.err;
        const std::string midi = read_text(dir_ / "game.mid");
        // More than 400 bytes, so cutting at 300 stops inside the data and byte 11 exists.
        ASSERT_GT(midi.size(), 400u);
        write_bytes(dir_ / "truncated.mid", midi.substr(0, 300));
        std::string more_tracks = midi;
        // In a MIDI file, bytes 10 and 11 of the MThd header hold the track count. For an export
        // of n tracks, the header now claims n + 3.
        more_tracks[11] = char(more_tracks[11] + 3);  // the header promises three tracks more
        write_bytes(dir_ / "missing_tracks.mid", more_tracks);
        std::string fewer_tracks = midi;
        // The count drops to 1 while the remaining track chunks still follow, which is what the
        // expected "track 1 follows" message reports.
        fewer_tracks[11] = 1;  // the header counts one track of several
        write_bytes(dir_ / "fewer_tracks.mid", fewer_tracks);

        // Images whose damage only the streams show: an event data byte above
        // 127, and a song length word that disagrees with the last event.
        SongLayout layout;
        // Parsing the good image gives the stream positions, so the byte to damage is found from
        // the layout rather than from a fixed offset.
        ASSERT_TRUE(song_parse(song_image, song_image_size, &layout, nullptr, 0));
        // The note stream of channel 0, which is the stream named in the "channel 0 note stream
        // entry 0" expectation.
        const SongStreamRef& notes = layout.streams[0][STREAM_NOTE];
        std::string loud = image;
        // The index is the stream's byte offset within the image plus four bytes for each of its
        // count entries.
        loud[size_t(notes.start - song_image) + 4 * notes.count] = char(200);  // the first velocity
        write_bytes(dir_ / "velocity200.img", loud);
        std::string long_song = image;
        long_song[6] = 0x5F;  // the song length word becomes 0x005F5099
        write_bytes(dir_ / "length.img", long_song);

        // Outputs that are inputs, also through links; endless inputs.
        write_bytes(dir_ / "good.script", "0 press w\n");
        // --png {d} would write a frame under this very name, so ShotPngOntoScript expects the
        // tool to refuse.
        write_bytes(dir_ / "frame_000000.png", "0 press w\n");  // a script, named as a frame
        // The link cases name a different path that reaches the same file, so a tool that compares
        // only the names of input and output would not notice the clash.
        fs::create_symlink(dir_ / "game.img", dir_ / "link.img");
        // A hard link shares the file itself with instruments.kvs, so only a check on file
        // identity sees that the two names are the same file.
        fs::create_hard_link(dir_ / "instruments.kvs", dir_ / "hard.kvs");
        // An input with no end that carries a song source name, for the "larger than 256 MiB"
        // cases.
        fs::create_symlink("/dev/zero", dir_ / "zero.kvs");
    }

    // Removes the fixtures and the logs together, since both live under root_.
    static void TearDownTestSuite() { fs::remove_all(root_); }
};

fs::path ToolBadInput::root_, ToolBadInput::dir_, ToolBadInput::logs_;

TEST_P(ToolBadInput, FailsWithAClearMessageAndLeavesNothing) {
    const BadInput& c = GetParam();
    const std::string program = tool(c.tool);
    // The listing below is not taken for a skipped case, so a missing tool leaves no trace in the
    // results.
    if (program.empty()) GTEST_SKIP() << "tool " << c.tool << " is not part of this build";
    std::vector<std::string> argv{program};
    // The script path goes before the case's arguments, so the case's arguments reach the script.
    if (std::string(c.tool) == "preprocessor") argv.push_back(std::string(KOLVANE_SOURCE_DIR) + "/shaders/preprocessor.py");
    for (const std::string& a : c.args) argv.push_back(replace_all(a, "{d}", dir_.string()));

    // The listing is taken per case. A file a case leaves behind therefore fails that case alone,
    // as long as the later listings include it too.
    const auto before = listing(dir_);
    const Outcome o = run(argv, logs_);
    EXPECT_EQ(o.signal, 0) << "the tool crashed: " << o.err;
    EXPECT_GT(o.status, 0) << "the tool reported success: " << o.err;
    // Statuses of 128 and above are taken as a crash, since that is the range a shell uses to
    // report a process that a signal ended.
    EXPECT_LT(o.status, 128) << "the tool crashed: " << o.err;
    if (c.status) {
        EXPECT_EQ(o.status, c.status) << o.err;
    }
    // Short lines in the tool's words: no 300-digit range bound, no dump.
    std::istringstream lines(o.err);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 300u) << "a long message line: " << line;
    // Each expected fragment must appear somewhere in the combined stderr and stdout, after "{d}"
    // is replaced.
    for (const std::string& e : c.expect) {
        const std::string text = replace_all(e, "{d}", dir_.string());
        EXPECT_NE(o.err.find(text), std::string::npos) << "the message lacks \"" << text << "\":\n" << o.err;
    }
    const auto after = listing(dir_);
    EXPECT_EQ(after, before) << "the run left, changed or removed files";
    // Names each new entry on its own line, so the report says what was left behind and not only
    // that the listings differ.
    for (const auto& [name, size] : after) {
        if (!before.count(name)) ADD_FAILURE() << "left behind: " << name;
    }
}

// Fields go in declaration order: name, tool, args, expected fragments, then an optional status.
// Each name must be unique and usable as a googletest name, because the generator below uses it.
const BadInput kCases[] = {
    // kolvane-song
    {"SongInfoMissing", "song", {"info", "{d}/missing.img"}, {"{d}/missing.img", "cannot be read"}},
    {"SongInfoEmpty", "song", {"info", "{d}/empty.img"}, {"{d}/empty.img", "empty"}},
    {"SongInfoDirectory", "song", {"info", "{d}/folder"}, {"{d}/folder", "directory"}},
    {"SongInfoTruncated", "song", {"info", "{d}/truncated.img"}, {"{d}/truncated.img", "truncated"}},
    {"SongInfoOversized", "song", {"info", "{d}/oversized.img"}, {"{d}/oversized.img", "16 unexpected bytes"}},
    {"SongRenderTruncated", "song", {"render", "{d}/truncated.img", "-o", "{d}/out.wav"}, {"{d}/truncated.img", "truncated"}},
    {"SongRenderDirectory", "song", {"render", "{d}/folder", "-o", "{d}/out.wav"}, {"{d}/folder", "directory"}},
    {"SongRenderUnwritable", "song", {"render", "--seconds", "0.05", "-o", "{d}/file.txt/out.wav"}, {"{d}/file.txt/out.wav", "cannot be written"}},
    {"SongRenderOntoDirectory", "song", {"render", "--seconds", "0.05", "-o", "{d}/folder"}, {"{d}/folder", "cannot be written"}},
    {"SongRenderBadRate", "song", {"render", "--rate", "5", "-o", "{d}/out.wav"}, {"--rate", "8000"}, 2},
    {"SongRenderBadSolo", "song", {"render", "--solo", "16", "-o", "{d}/out.wav"}, {"--solo", "16"}, 2},
    {"SongRenderBadSeconds", "song", {"render", "--seconds", "soon", "-o", "{d}/out.wav"}, {"--seconds", "soon"}, 2},
    {"SongRenderNoOutput", "song", {"render"}, {"--output", "required"}, 2},
    {"SongUnknownOption", "song", {"render", "--loud", "-o", "{d}/out.wav"}, {"--loud"}, 2},
    {"SongNoSubcommand", "song", {}, {"subcommand"}, 2},
    {"SongBuildMissing", "song", {"build", "{d}/missing.kvs", "-o", "{d}/out.img"}, {"{d}/missing.kvs", "cannot be read"}},
    {"SongBuildEmpty", "song", {"build", "{d}/empty.kvs", "-o", "{d}/out.img"}, {"{d}/empty.kvs: no instrument is defined"}},
    {"SongBuildDirectory", "song", {"build", "{d}/folder.kvs", "-o", "{d}/out.img"}, {"{d}/folder.kvs", "directory"}},
    {"SongBuildBadSource", "song", {"build", "{d}/bad.kvs", "-o", "{d}/out.img"}, {"{d}/bad.kvs:2"}},
    {"SongBuildImageAsSource", "song", {"build", "{d}/game.img", "-o", "{d}/out.img"}, {"{d}/game.img", "not a song source"}},
    {"SongBuildUnwritable", "song", {"build", "-o", "{d}/file.txt/out.img"}, {"{d}/file.txt/out.img", "cannot be written"}},
    {"SongImportMissing", "song", {"import-midi", "{d}/missing.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/missing.mid", "cannot be read"}},
    {"SongImportEmpty", "song", {"import-midi", "{d}/empty.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/empty.mid", "MThd"}},
    {"SongImportDirectory", "song", {"import-midi", "{d}/folder", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/folder", "directory"}},
    {"SongImportTruncated", "song", {"import-midi", "{d}/truncated.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/truncated.mid", "past the end"}},
    {"SongImportMissingTracks", "song", {"import-midi", "{d}/missing_tracks.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/missing_tracks.mid", "ends before track"}},
    {"SongImportMissingInstruments", "song", {"import-midi", "{d}/game.mid", "--instruments", "{d}/missing.kvs", "-o", "{d}/out.img"}, {"{d}/missing.kvs", "cannot be read"}},
    {"SongImportUnwritable", "song", {"import-midi", "{d}/game.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/file.txt/out.img"}, {"{d}/file.txt/out.img", "cannot be written"}},
    {"SongExportTruncated", "song", {"export-midi", "{d}/truncated.img", "-o", "{d}/out.mid"}, {"{d}/truncated.img", "truncated"}},
    {"SongExportUnwritable", "song", {"export-midi", "-o", "{d}/file.txt/out.mid"}, {"{d}/file.txt/out.mid", "cannot be written"}},
    {"SongExportOntoDirectory", "song", {"export-midi", "-o", "{d}/folder"}, {"{d}/folder", "cannot be written"}},
    // damage only the streams show
    {"SongInfoDataByteAbove127", "song", {"info", "{d}/velocity200.img"}, {"{d}/velocity200.img", "channel 0 note stream entry 0: value 200 is above 127 (byte"}},
    {"SongExportDataByteAbove127", "song", {"export-midi", "{d}/velocity200.img", "-o", "{d}/out.mid"}, {"{d}/velocity200.img", "above 127"}},
    {"SongInfoDamagedLength", "song", {"info", "{d}/length.img"}, {"{d}/length.img", "song length 6246553 ticks disagrees with the last event at tick 20633"}},
    {"SongRenderDamagedLength", "song", {"render", "{d}/length.img", "-o", "{d}/out.wav"}, {"{d}/length.img", "song length"}},
    {"SongImportFewerTracksInHeader", "song", {"import-midi", "{d}/fewer_tracks.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"{d}/fewer_tracks.mid", "the header counts 1 track, but track 1 follows at byte"}},
    // an output that is an input
    {"SongRenderOntoInput", "song", {"render", "{d}/game.img", "-o", "{d}/game.img"}, {"{d}/game.img: is the same file as the input {d}/game.img"}},
    {"SongRenderOntoLinkedInput", "song", {"render", "{d}/game.img", "-o", "{d}/link.img"}, {"{d}/link.img: is the same file as the input {d}/game.img"}},
    {"SongBuildOntoInput", "song", {"build", "{d}/instruments.kvs", "-o", "{d}/instruments.kvs"}, {"{d}/instruments.kvs: is the same file"}},
    {"SongBuildOntoHardLink", "song", {"build", "{d}/instruments.kvs", "-o", "{d}/hard.kvs"}, {"{d}/hard.kvs: is the same file as the input {d}/instruments.kvs"}},
    {"SongImportOntoMidi", "song", {"import-midi", "{d}/game.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/game.mid"}, {"{d}/game.mid: is the same file"}},
    {"SongImportOntoInstruments", "song", {"import-midi", "{d}/game.mid", "--instruments", "{d}/instruments.kvs", "-o", "{d}/instruments.kvs"}, {"{d}/instruments.kvs: is the same file"}},
    {"SongExportOntoInput", "song", {"export-midi", "{d}/game.img", "-o", "{d}/game.img"}, {"{d}/game.img: is the same file"}},
    // endless inputs
    {"SongInfoEndless", "song", {"info", "/dev/zero"}, {"/dev/zero: is larger than 256 MiB"}},
    {"SongBuildEndless", "song", {"build", "{d}/zero.kvs", "-o", "{d}/out.img"}, {"{d}/zero.kvs: is larger than 256 MiB"}},
    {"SongImportEndless", "song", {"import-midi", "/dev/zero", "--instruments", "{d}/instruments.kvs", "-o", "{d}/out.img"}, {"/dev/zero: is larger than 256 MiB"}},
    // values the options' types hold but a render cannot use
    {"SongRenderNanVolume", "song", {"render", "--volume", "nan", "-o", "{d}/out.wav"}, {"--volume: nan"}, 2},
    {"SongRenderInfiniteVolume", "song", {"render", "--volume", "inf", "-o", "{d}/out.wav"}, {"--volume: inf"}, 2},
    {"SongRenderNanSeconds", "song", {"render", "--seconds", "nan", "-o", "{d}/out.wav"}, {"--seconds: nan"}, 2},
    {"SongRenderZeroSeconds", "song", {"render", "--seconds", "0", "-o", "{d}/out.wav"}, {"--seconds: 0 is not a length above 0"}, 2},
    {"SongRenderBelowAFrame", "song", {"render", "--seconds", "0.00001", "-o", "{d}/out.wav"}, {"--seconds: 1e-05 is less than one frame at 44100 Hz"}, 2},
    {"SongRenderEndlessSeconds", "song", {"render", "--seconds", "1e300", "-o", "{d}/out.wav"}, {"--seconds: 1e+300 is more than 86400"}, 2},
    {"SongUnknownSubcommand", "song", {"frobnicate"}, {"unknown subcommand 'frobnicate'"}, 2},
    // kolvane-songc
    {"SongcMissing", "songc", {"-o", "{d}/out.cpp", "{d}/missing.kvs"}, {"{d}/missing.kvs", "cannot be read"}},
    {"SongcEmpty", "songc", {"-o", "{d}/out.cpp", "{d}/empty.kvs"}, {"{d}/empty.kvs: no instrument is defined"}},
    {"SongcDirectory", "songc", {"-o", "{d}/out.cpp", "{d}/folder.kvs"}, {"{d}/folder.kvs", "directory"}},
    {"SongcBadSource", "songc", {"-o", "{d}/out.cpp", "{d}/bad.kvs"}, {"{d}/bad.kvs:2"}},
    {"SongcUnwritable", "songc", {"-o", "{d}/file.txt/out.cpp", "{d}/instruments.kvs"}, {"{d}/file.txt/out.cpp", "cannot be written"}},
    {"SongcNoArguments", "songc", {}, {"usage"}, 2},
    {"SongcOntoSource", "songc", {"-o", "{d}/instruments.kvs", "{d}/instruments.kvs"}, {"{d}/instruments.kvs: is the same file"}},
    {"SongcEndless", "songc", {"-o", "{d}/out.cpp", "{d}/zero.kvs"}, {"{d}/zero.kvs: is larger than 256 MiB"}},
    // kolvane-shot
    {"ShotScriptMissing", "shot", {"--no-render", "--script", "{d}/missing.script"}, {"--script", "{d}/missing.script"}},
    {"ShotScriptDirectory", "shot", {"--no-render", "--script", "{d}/folder"}, {"{d}/folder", "directory"}},
    {"ShotScriptBadLine", "shot", {"--no-render", "--script", "{d}/bad.script"}, {"{d}/bad.script:2", "jump"}},
    {"ShotTraceUnwritable", "shot", {"--no-render", "--trace", "{d}/file.txt/trace.json"}, {"{d}/file.txt/trace.json", "cannot be written"}},
    {"ShotTraceOntoDirectory", "shot", {"--no-render", "--trace", "{d}/folder"}, {"{d}/folder", "cannot be written"}},
    {"ShotPngUnwritable", "shot", {"--png", "{d}/file.txt/frames"}, {"{d}/file.txt/frames", "cannot create"}},
    {"ShotPngWithoutRendering", "shot", {"--no-render", "--png", "{d}/frames"}, {"--png", "--no-render"}, 2},
    {"ShotBadFrames", "shot", {"--no-render", "--frames", "0"}, {"--frames", "0"}, 2},
    {"ShotDecreasingTimes", "shot", {"--no-render", "--times", "0,5,3"}, {"--times", "decrease"}, 2},
    {"ShotBadTimes", "shot", {"--no-render", "--times", "0,x"}, {"--times", "\"x\""}, 2},
    {"ShotUnknownOption", "shot", {"--no-render", "--fast"}, {"--fast"}, 2},
    {"ShotTraceOntoScript", "shot", {"--no-render", "--script", "{d}/good.script", "--trace", "{d}/good.script"}, {"{d}/good.script: is the same file"}},
    {"ShotPngOntoScript", "shot", {"--png", "{d}", "--script", "{d}/frame_000000.png"}, {"{d}/frame_000000.png: is a frame this run writes"}},
    {"ShotScriptEndless", "shot", {"--no-render", "--script", "/dev/zero"}, {"/dev/zero: is larger than 256 MiB"}},
    // the shader preprocessor
    {"PreprocessorMissing", "preprocessor", {"{d}/missing.glsl", "-o", "{d}/out.pr"}, {"{d}/missing.glsl"}},
    {"PreprocessorDirectory", "preprocessor", {"{d}/folder", "-o", "{d}/out.pr"}, {"{d}/folder"}},
    {"PreprocessorAngleInclude", "preprocessor", {"{d}/angle.glsl", "-o", "{d}/out.pr"}, {"{d}/angle.glsl", "2"}},
    {"PreprocessorMissingInclude", "preprocessor", {"{d}/lost.glsl", "-o", "{d}/out.pr"}, {"nowhere.glsl"}},
    {"PreprocessorUnwritable", "preprocessor", {"{d}/plain.glsl", "-o", "{d}/file.txt/out.pr"}, {"{d}/file.txt/out.pr"}},
    {"PreprocessorNoSource", "preprocessor", {}, {"source"}},
};

// The test names come from the case names, so a failure reads as, for example,
// Tools/ToolBadInput.SongInfoEmpty/SongInfoEmpty.
INSTANTIATE_TEST_SUITE_P(Tools, ToolBadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
