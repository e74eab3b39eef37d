// kolvane.exe itself, started as a child process on the (virtual) display:
// its window seen from outside, its sound through DirectSound, and its end
// on Escape with status 0. The runner
// (scripts/test-windows) gives Wine an ALSA file sink that records what is
// played, and names its file in KOLVANE_RECORDING.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* TITLE = "Kolvane - KJ07 - R. Ostrand - Music M. Quellin";
constexpr size_t BYTES_PER_SECOND = 44100 * 4;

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

    // Until about 4 s of sound have been recorded.
    const uint64_t wanted = BYTES_PER_SECOND * 4;
    for (int i = 0; i < 1200 && file_size(recording) < wanted; ++i) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    ASSERT_EQ(code, static_cast<DWORD>(STILL_ACTIVE)) << "kolvane.exe ended by itself";

    PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "kolvane.exe did not end on Escape";
    ASSERT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);

    // Wine's mixer converts the ring to its device's rate, so what reaches
    // the recording is the song resampled, not its samples (those are
    // compared in SongRender): the start's silence, then sound.
    const std::vector<int16_t> recorded = read_samples(recording);
    ASSERT_GE(recorded.size() * 2, wanted) << "too little was recorded";
    const size_t played_start = first_nonzero(recorded);
    ASSERT_LT(played_start, recorded.size()) << "kolvane.exe played only silence";
    EXPECT_GE(played_start, size_t(16384)) << "no silent start before the song";
    size_t loud = 0;
    for (size_t i = played_start; i < recorded.size(); ++i) loud += recorded[i] > 1000 || recorded[i] < -1000;
    EXPECT_GT(loud, recorded.size() / 100) << "the song is missing from what was played";
}

}  // namespace
