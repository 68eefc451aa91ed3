#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

// Runs a command and returns its standard output and exit status.
std::pair<std::string, int> RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {"", -1};
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
    return {out, pclose(pipe)};
}

const std::string kProgram = std::string(VARNOK_BINARY_DIR) + "/varnok";

TEST(Program, AnswersHelpAndVersionWithoutADisplay) {
    auto [help, helpStatus] = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY " + kProgram + " --help");
    EXPECT_EQ(helpStatus, 0);
    EXPECT_NE(help.find("Usage: varnok"), std::string::npos);
    EXPECT_NE(help.find("/p"), std::string::npos);
    EXPECT_NE(help.find("/x"), std::string::npos);

    auto [version, versionStatus] = RunCommand(kProgram + " --version");
    EXPECT_EQ(versionStatus, 0);
    EXPECT_EQ(version.rfind("varnok ", 0), 0u);
}

}  // namespace
