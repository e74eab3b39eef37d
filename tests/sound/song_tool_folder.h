// A fresh folder for each test that runs the kolvane-song tool, and the tool
// run as a shell command in it.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

class SongToolFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("kolvane-song-test-" + std::to_string(::getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs the tool with the arguments (words of a shell command line);
    // returns its exit status, or -1 when it did not exit. What it wrote to
    // its standard output and error is in out_ and err_ (and in the folder
    // as stdout.txt and stderr.txt).
    int run(const std::string& args) {
        const std::string out = path("stdout.txt"), err = path("stderr.txt");
        const int status = std::system((std::string(KOLVANE_SONG_TOOL) + " " + args + " >" + out + " 2>" + err).c_str());
        out_ = read_text(out);
        err_ = read_text(err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string read_text(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static std::vector<uint8_t> read_bytes(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::filesystem::path dir_;
    std::string out_, err_;
};
