// A temporary copy of the repository's shaders/ folder made the current
// directory, so a rebuild reads and the preprocessor writes there and the
// working tree is never touched. The previous directory is restored and the
// copy removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class ShaderFolder {
public:
    std::filesystem::path root;

    ShaderFolder()
    {
        namespace fs = std::filesystem;
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "kv-rebuild-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        root = pattern;
        fs::create_directory(root / "shaders");
        for (const auto& entry : fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "shaders")) {
            if (!entry.is_regular_file() || entry.path().extension() == ".pr") continue;
            fs::copy_file(entry.path(), root / "shaders" / entry.path().filename());
        }
        fs::current_path(root);
    }

    ~ShaderFolder()
    {
        std::filesystem::current_path(previous_);
        if (!root.empty()) std::filesystem::remove_all(root);
    }

    // A file under the copy, relative to it ("shaders/x.glsl").
    std::string read(const std::string& relative) const
    {
        std::ifstream in(root / relative, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const std::string& relative, const std::string& text) const
    {
        std::ofstream out(root / relative, std::ios::binary | std::ios::trunc);
        out << text;
    }

    void remove(const std::string& relative) const { std::filesystem::remove(root / relative); }

private:
    std::filesystem::path previous_;
};
