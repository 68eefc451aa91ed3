/*
 * Tests for the BMP encoder and file writer. Each test image gives every pixel its own colour, so
 * a misplaced byte shows up, and the encoded bytes are checked one by one against the 24-bit
 * bottom-up layout with rows padded to four bytes. EncodeBmp signals a bad view only by returning
 * an empty vector. WriteBmpFile's bool result is checked when overwriting a file, for a missing
 * folder and for a bad stride. The last test covers the save-as helper, which lower-cases the file
 * name (not its folder) and warns when the extension is not .bmp.
 */
#include "formats/bmp_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/byte_order.h"
#include "tests/support/qgk_test_support.h"
#include "engine/bmp_file.h"

namespace varnok {
namespace {

using namespace testing_qgk;

// Pixel (x, y) of a test image: a colour no other pixel has.
std::array<uint8_t, 3> Colour(int x, int y) { return {uint8_t(10 + x), uint8_t(100 + y), uint8_t(200 + x + y)}; }

// Top-down RGB rows, `stride` bytes apart, the gap filled with junk.
std::vector<uint8_t> TestImage(int width, int height, size_t stride) {
    // Every byte starts as 0xEE, so the gap between a row's 3*width pixel bytes and its stride
    // holds junk that the encoder must not copy.
    std::vector<uint8_t> pixels(stride * size_t(height), 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = Colour(x, y);
            // Pixel x of row y starts at y*stride + 3x, in R, G, B order; with stride 8, pixel (1,
            // 2) fills bytes 19 to 21.
            for (int k = 0; k < 3; ++k) pixels[size_t(y) * stride + size_t(3 * x + k)] = c[size_t(k)];
        }
    return pixels;
}

TEST(BmpWriter, RowSizeRoundsUpToFourBytes) {
    // A row is 3*width bytes rounded up to a multiple of four: width 4 gives exactly 12, width 5
    // gives 15 rounded to 16, width 1030 gives 3090 rounded to 3092.
    const std::pair<int, uint32_t> cases[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {1030, 3092}, {1034, 3104}};
    for (auto [width, row] : cases) EXPECT_EQ(BmpRowSize(width), row) << width;
    EXPECT_EQ(BmpRowSize(0), 0u);
}

TEST(BmpWriter, HeadersOfAWindowPicture) {
    const std::vector<uint8_t> pixels = TestImage(1030, 3, 1030 * 3);
    // The pixels are packed 3090 bytes per row but the view's stride is 0, and encoding still
    // succeeds.
    const std::vector<uint8_t> bmp = EncodeBmp({pixels, 1030, 3, 0});
    // A 14-byte file header plus a 40-byte info header, then three padded rows: 54 + 3 * 3092 =
    // 9330 bytes.
    ASSERT_EQ(bmp.size(), 54u + 3u * 3092u);
    std::span<const uint8_t> b(bmp);
    using namespace bytes;
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // Offset 2 holds the whole file size, offset 6 a reserved zero and offset 10 where the pixels
    // start.
    EXPECT_EQ(GetU32LE(b, 2), 54u + 3u * 3092u);
    EXPECT_EQ(GetU32LE(b, 6), 0u);
    EXPECT_EQ(GetU32LE(b, 10), 54u);
    // Info header: its own size 40, width, a positive height for bottom-up rows, one plane, 24
    // bits, no compression, then the size of the padded pixel data.
    EXPECT_EQ(GetU32LE(b, 14), 40u);
    EXPECT_EQ(GetI32LE(b, 18), 1030);
    EXPECT_EQ(GetI32LE(b, 22), 3);
    EXPECT_EQ(GetU16LE(b, 26), 1);
    EXPECT_EQ(GetU16LE(b, 28), 24);
    EXPECT_EQ(GetU32LE(b, 30), 0u);
    EXPECT_EQ(GetU32LE(b, 34), 3u * 3092u);
    // The resolution and palette-count fields are all zero.
    for (size_t i = 38; i < 54; ++i) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST(BmpWriter, RowsBottomUpBlueGreenRedZeroPadded) {
    // Width 2: six pixel bytes and two padding bytes per row; the source rows
    // are 4-byte aligned like a toolkit image, with junk in the gap.
    const int width = 2, height = 3;
    const std::vector<uint8_t> pixels = TestImage(width, height, 8);
    const std::vector<uint8_t> bmp = EncodeBmp({pixels, width, height, 8});
    ASSERT_EQ(bmp.size(), 54u + 3u * 8u);
    for (int row = 0; row < height; ++row) {
        const int y = height - 1 - row;  // the file's first row is the image's last
        // Each file row is 8 bytes, 6 of pixels and 2 of padding, and row 0 follows the 54 header
        // bytes.
        const size_t at = 54 + size_t(row) * 8;
        for (int x = 0; x < width; ++x) {
            const auto c = Colour(x, y);
            // The file stores each pixel as blue, green, red, the reverse of the source order.
            EXPECT_EQ(bmp[at + size_t(3 * x)], c[2]) << "blue " << x << "," << y;
            EXPECT_EQ(bmp[at + size_t(3 * x + 1)], c[1]) << "green " << x << "," << y;
            EXPECT_EQ(bmp[at + size_t(3 * x + 2)], c[0]) << "red " << x << "," << y;
        }
        // Padding must be zero even though the source gap holds 0xEE.
        EXPECT_EQ(bmp[at + 6], 0);
        EXPECT_EQ(bmp[at + 7], 0);
    }
}

TEST(BmpWriter, InconsistentViewsGiveNothing) {
    const std::vector<uint8_t> pixels = TestImage(4, 4, 12);
    const std::vector<uint8_t> wide = TestImage(4, 4, 16);
    struct Case {
        const char* what;
        RgbImageView view;
        bool ok;
    };
    // A 4x4 view at stride 12 needs 3 strides plus one 12-byte row, which is 48 bytes, so 47
    // fails. The last row may stop short of a full stride: 3*16 + 12 = 60 bytes is enough at
    // stride 16.
    const Case cases[] = {
        {"whole", {pixels, 4, 4, 12}, true},
        {"last row without a full stride", {std::span<const uint8_t>(wide).first(3 * 16 + 12), 4, 4, 16}, true},
        {"zero width", {pixels, 0, 4, 0}, false},
        {"zero height", {pixels, 4, 0, 0}, false},
        {"negative height", {pixels, 4, -4, 0}, false},
        {"stride shorter than a row", {pixels, 4, 4, 11}, false},
        {"one byte short", {std::span<const uint8_t>(pixels).first(47), 4, 4, 12}, false},
        {"no pixels", {{}, 4, 4, 0}, false},
        {"size beyond the header fields", {pixels, 70000, 70000, 0}, false},
    };
    // An empty result is the only failure signal checked.
    for (const Case& c : cases) EXPECT_EQ(EncodeBmp(c.view).empty(), !c.ok) << c.what;
}

TEST(BmpWriter, FileHoldsTheEncodedBytes) {
    TempDir dir;
    const std::vector<uint8_t> pixels = TestImage(5, 7, 15);
    const RgbImageView view{pixels, 5, 7, 15};
    // A 5000-byte file of ones already exists, far longer than the 54 + 7 * 16 = 166-byte image,
    // so an append or a leftover tail would show.
    WriteBytes(dir.File("old.bmp"), std::vector<uint8_t>(5000, 1));
    ASSERT_TRUE(WriteBmpFile(dir.File("old.bmp"), view));
    EXPECT_EQ(ReadBytes(dir.File("old.bmp")), EncodeBmp(view));  // replaced, not appended to
    // A folder that does not exist, and a stride of 2 that is shorter than the 15-byte row, each
    // make the writer return false.
    EXPECT_FALSE(WriteBmpFile(dir.File("no/such/folder.bmp"), view));
    EXPECT_FALSE(WriteBmpFile(dir.File("bad.bmp"), {pixels, 5, 7, 2}));
}

TEST(SaveScreen, NameIsLowerCasedAndMustEndInBmp) {
    struct Case {
        std::string answer;
        std::string chosen;
        bool warned;
    };
    const Case cases[] = {
        {"/shots/SCREEN.BMP", "/shots/screen.bmp", false},
        {"/Shots/Main.bmp", "/Shots/main.bmp", false},
        {"/shots/screen.png", "", true},
        {"/shots/bmp", "", true},
        {"", "", false},  // cancelled
    };
    // Only the last path part is lower-cased. Another extension, or a bare name "bmp" without a
    // dot, gives an empty choice and one warning. An empty answer is a cancel and gives no
    // warning.
    for (const Case& c : cases) {
        // A fresh fixture per case keeps one case's messages out of the next case's count.
        LiveFixture f;
        f.host.saveFileAnswers = {c.answer};
        EXPECT_EQ(ChooseScreenCaptureFile(*f.state), c.chosen) << c.answer;
        ASSERT_EQ(f.host.messages.size(), c.warned ? 1u : 0u) << c.answer;
        if (c.warned) {
            EXPECT_EQ(f.host.messages[0].caption, "Save Screen As");
            EXPECT_EQ(f.host.messages[0].text, "File extension must be .BMP");
        }
    }
}

}  // namespace
}  // namespace varnok
