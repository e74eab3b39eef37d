// kolvane.exe itself, started as a child process on the (virtual) display:
// its window seen from outside, its sound through DirectSound, and its end
// on Escape with status 0. The runner (scripts/test-windows) gives Wine an
// ALSA device that takes only 44100 Hz 16-bit stereo, plays at the pace of
// the clock and records what it is given (KOLVANE_RECORDING), so DirectSound
// mixes the ring in its own format and its samples reach the recording
// unchanged; KOLVANE_SONG_RAW is kolvane-song's rendering of the song by the
// Linux build at the game's volume.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* TITLE = "Kolvane - KJ07 - R. Ostrand - Music M. Quellin";
constexpr size_t BYTES_PER_SECOND = 44100 * 4;
constexpr size_t SAMPLES_PER_SECOND = 44100 * 2;
constexpr size_t RING_SAMPLES = 65536 / 2;  // the silence written at start

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<int16_t> read_samples(const std::string& path) {
    std::vector<int16_t> samples;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return samples;
    int16_t block[4096];
    size_t got = 0;
    while ((got = std::fread(block, sizeof block[0], 4096, file)) > 0) samples.insert(samples.end(), block, block + got);
    std::fclose(file);
    return samples;
}

uint64_t file_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

size_t first_nonzero(const std::vector<int16_t>& s) {
    size_t i = 0;
    while (i < s.size() && s[i] == 0) ++i;
    return i;
}

// Waits for the game's window, at most timeout_ms.
HWND wait_for_window(HANDLE process, DWORD timeout_ms) {
    for (DWORD waited = 0; waited < timeout_ms; waited += 50) {
        HWND window = FindWindowA("kv_", TITLE);
        if (window) return window;
        if (WaitForSingleObject(process, 50) == WAIT_OBJECT_0) return nullptr;
    }
    return nullptr;
}

TEST(KolvaneExe, ShowsItsWindowPlaysThroughDirectSoundAndQuitsOnEscape) {
    const std::string recording = env("KOLVANE_RECORDING");
    ASSERT_FALSE(recording.empty()) << "run through scripts/test-windows";
    const std::vector<int16_t> song = read_samples(env("KOLVANE_SONG_RAW"));
    ASSERT_GE(song.size(), SAMPLES_PER_SECOND * 10) << "no reference rendering (KOLVANE_SONG_RAW)";
    DeleteFileA(recording.c_str());

    char command[] = KOLVANE_EXE;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hThread);

    HWND window = wait_for_window(process.hProcess, 60000);
    ASSERT_NE(window, nullptr) << "no window of class kv_ with the game's title";
    RECT client{};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 1080);
    EXPECT_EQ(client.bottom, 720);

    // Until about 5 s of sound have been recorded.
    const uint64_t wanted = BYTES_PER_SECOND * 5;
    for (int i = 0; i < 1200 && file_size(recording) < wanted; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    ASSERT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "kolvane.exe ended by itself";

    // What is recorded up to here is the ring playing; after Escape the
    // game stops the ring and Wine's output trails off in silence.
    const size_t playing_samples = static_cast<size_t>(file_size(recording) / 2);
    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "kolvane.exe did not end on Escape";
    ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    // The ring's silence (and whatever silence Wine's output adds before
    // it), then the song from its start, sample for sample, over every whole
    // second recorded before Escape. Both are aligned on their first nonzero
    // sample (the song itself begins with a few silent frames).
    std::vector<int16_t> recorded = read_samples(recording);
    ASSERT_GE(recorded.size() * 2, wanted) << "too little was recorded";
    recorded.resize(std::min(recorded.size(), playing_samples));
    const size_t played_start = first_nonzero(recorded);
    ASSERT_LT(played_start, recorded.size()) << "kolvane.exe played only silence";
    const size_t song_start = first_nonzero(song);
    ASSERT_GE(played_start, RING_SAMPLES + song_start) << "no silent ring before the song";
    const size_t offset = played_start - song_start;
    ASSERT_EQ(offset % 2, 0u) << "the song begins in the other channel: samples lost or channels swapped";
    const size_t compared =
        std::min(recorded.size() - offset, song.size()) / SAMPLES_PER_SECOND * SAMPLES_PER_SECOND;
    ASSERT_GE(compared, SAMPLES_PER_SECOND * 3) << "less than 3 s of the song recorded";
    size_t differing = 0, first_difference = compared;
    for (size_t i = 0; i < compared; ++i) {
        if (recorded[offset + i] == song[i]) continue;
        if (!differing++) first_difference = i;
    }
    EXPECT_EQ(differing, 0u) << "of " << compared << " samples (" << compared / SAMPLES_PER_SECOND
                             << " s); the first at frame " << first_difference / 2 << " channel "
                             << first_difference % 2 << " of the song: recorded "
                             << (differing ? recorded[offset + first_difference] : 0) << ", rendered "
                             << (differing ? song[first_difference] : 0);
}

}  // namespace
