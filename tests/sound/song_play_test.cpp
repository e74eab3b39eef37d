// kolvane-song play, run as a process on SDL's disk and dummy drivers: what
// it plays is what render writes, and --watch reloads the sources on save.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "song_tool_folder.h"
#include "sound_files.h"

namespace {

const char kSong[] = R"(globals
  reverb_time 40
  reverb_high_cut 100
  reverb_volume 60
  echo_amount 64
end
instrument 0 pluck
  transpose 76
  osc1_mode saw
  osc1_volume 100
  filter1_mode lowpass
  filter1_cutoff 90
  env1_decay 56
  env1_release 50
  env1_amplify 127
  reverb_send 60
  volume 100
  polyphony 4
end
pattern line step 64 gate 48 vel 100
  a3 c4 e4 a4 e4 c4 a3 e3
end
channel 0
play 0 line*4
)";

class SongPlay : public SongToolFolder {
protected:
    void SetUp() override {
        SongToolFolder::SetUp();
        std::ofstream(path("song.kvs")) << kSong;
    }

    // Starts the tool with args and the given environment (plus PATH, HOME
    // and the sanitizer options); stderr into play-stderr.txt.
    pid_t spawn(const std::vector<std::string>& args, std::vector<std::string> env) {
        std::vector<std::string> command = {KOLVANE_SONG_TOOL};
        command.insert(command.end(), args.begin(), args.end());
        return spawn_child(command, std::move(env), path("play-stderr.txt"));
    }
    // Exit status, or -1 after killing a process that outlived the timeout.
    static int wait_for(pid_t pid, int seconds) {
        return child_exit_status(wait_child(pid, std::chrono::seconds(seconds)));
    }
    std::string err() const { return read_text(path("play-stderr.txt")); }
};

std::vector<int16_t> without_leading_silence(std::vector<int16_t> s) {
    size_t i = 0;
    while (i < s.size() && s[i] == 0) ++i;
    s.erase(s.begin(), s.begin() + long(i & ~size_t(1)));
    return s;
}

TEST_F(SongPlay, TheDiskDriverRecordsExactlyWhatRenderWrites) {
    const pid_t pid = spawn({"play", path("song.kvs"), "--seconds", "1.5"},
                            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + path("rec.raw"), "SDL_DISKAUDIODELAY=20"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(wait_for(pid, 60), 0) << err();
    ASSERT_EQ(run("render " + path("song.kvs") + " --seconds 1.5 -o " + path("ref.wav")), 0) << err_;
    std::vector<int16_t> rec = read_raw_pcm16(path("rec.raw"));
    SF_INFO info{};
    std::vector<int16_t> ref;
    ASSERT_TRUE(read_sound_file(path("ref.wav"), &ref, &info));
    ASSERT_EQ(info.channels, 2);

    rec = without_leading_silence(rec);
    ref = without_leading_silence(ref);
    ASSERT_GT(ref.size(), 2u * 44100);
    ASSERT_GE(rec.size(), ref.size()) << "the recording stops early";
    EXPECT_TRUE(std::equal(ref.begin(), ref.end(), rec.begin()));
    // Then silence: playing stopped after exactly 1.5 s.
    for (size_t i = ref.size(); i < rec.size(); ++i) ASSERT_EQ(rec[i], 0) << i;
}

TEST_F(SongPlay, WatchReloadsOnSaveAndKeepsTheLastGoodVersionOnAnError) {
    const pid_t pid = spawn({"play", path("song.kvs"), "--watch", "--loop", "--seconds", "6"},
                            {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(pid, 0);
    auto wait_for_text = [&](const std::string& text) {
        for (int i = 0; i < 400 && err().find(text) == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return err().find(text) != std::string::npos;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::string broken = kSong;
    broken.replace(broken.find("filter1_cutoff 90"), 17, "filter1_cutoff 900");
    std::ofstream(path("song.kvs")) << broken;
    EXPECT_TRUE(wait_for_text("filter1_cutoff 900 is outside 0..127 (playing the last good version)")) << err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // a new modification time
    std::string fixed = kSong;
    fixed.replace(fixed.find("filter1_cutoff 90"), 17, "filter1_cutoff 70");
    std::ofstream(path("song.kvs")) << fixed;
    ASSERT_TRUE(wait_for_text("reloaded at ")) << err();
    // It goes on from where it was (over two seconds in), not from the start.
    const std::string text = err();
    EXPECT_GT(std::stod(text.substr(text.find("reloaded at ") + 12)), 1.5) << text;
    EXPECT_EQ(wait_for(pid, 60), 0) << err();
}

TEST_F(SongPlay, CtrlCStopsCleanly) {
    const pid_t pid = spawn({"play", path("song.kvs"), "--loop"}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid, 20), 0) << err();
}

} // namespace
