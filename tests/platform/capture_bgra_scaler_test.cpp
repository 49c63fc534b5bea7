// The BGRA scaler: copies, averages, interpolates and letterboxes exactly
// where a wrong table or a wrong shift would show.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/capture/bgra_scaler.h"

namespace kavlin {
namespace {

struct Picture {
    int width;
    int height;
    std::vector<uint8_t> bytes;

    Picture(int w, int h, uint32_t fill = 0) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 4) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, fill);
    }
    void set(int x, int y, uint32_t bgra) {
        uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = bgra & 0xFF;
        p[1] = (bgra >> 8) & 0xFF;
        p[2] = (bgra >> 16) & 0xFF;
        p[3] = bgra >> 24;
    }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

Picture scaled(const Picture& source, int width, int height) {
    Picture frame(width, height, 0x12345678);  // garbage the scaler must overwrite
    BgraScaler scaler(source.width, source.height, width, height);
    scaler.scale(source.bytes.data(), source.width * 4, frame.bytes.data(), width * 4);
    return frame;
}

TEST(BgraScalerTest, SameSizeCopiesAndMakesOpaque) {
    Picture source(3, 2);
    source.set(0, 0, 0x00112233);
    source.set(2, 1, 0x7F445566);
    Picture frame = scaled(source, 3, 2);
    EXPECT_EQ(frame.at(0, 0), 0xFF112233u);
    EXPECT_EQ(frame.at(2, 1), 0xFF445566u);
    EXPECT_EQ(frame.at(1, 0), 0xFF000000u);

    // Rows of 37 pixels start at every alignment: each pixel, whether copied
    // alone or in a block, arrives whole.
    Picture odd(37, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 37; ++x) odd.set(x, y, static_cast<uint32_t>(y * 37 + x) * 0x01030507u);
    Picture copied = scaled(odd, 37, 4);
    int wrong = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 37; ++x) wrong += copied.at(x, y) != (odd.at(x, y) | 0xFF000000u);
    EXPECT_EQ(wrong, 0);
}

TEST(BgraScalerTest, ShrinkingAveragesTheCoveredPixels) {
    // 4x2 into 2x1: each output pixel is the mean of a 2x2 block.
    Picture source(4, 2);
    source.set(0, 0, 0xFF000000);
    source.set(1, 0, 0xFF646464);
    source.set(0, 1, 0xFF0000C8);
    source.set(1, 1, 0xFF0000C8);
    for (int x = 2; x < 4; ++x)
        for (int y = 0; y < 2; ++y) source.set(x, y, 0xFF102030);
    Picture frame = scaled(source, 2, 1);
    EXPECT_EQ(frame.at(0, 0), 0xFF19197Du);  // R and G (0+100+0+0)/4 = 25, B (0+100+200+200)/4 = 125
    EXPECT_EQ(frame.at(1, 0), 0xFF102030u);

    // 3x3 into 1x1: an odd number of taps both ways; blue 0..80 by tens.
    Picture square(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) square.set(x, y, static_cast<uint32_t>((y * 3 + x) * 10));
    EXPECT_EQ(scaled(square, 1, 1).at(0, 0), 0xFF000028u);  // mean 40
}

TEST(BgraScalerTest, UniformPicturesStayUniformAtAnySize) {
    struct Case {
        int sourceWidth, sourceHeight, width, height;
    } cases[] = {{1920, 1080, 1280, 720}, {640, 480, 1918, 1438}, {7, 5, 3, 2}, {3, 2, 702, 468}, {1000, 3, 33, 1}};
    for (const Case& c : cases) {
        Picture frame = scaled(Picture(c.sourceWidth, c.sourceHeight, 0x00FF804D), c.width, c.height);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) wrong += frame.at(x, y) != 0xFFFF804Du;
        EXPECT_EQ(wrong, 0) << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width << "x" << c.height;
    }
}

TEST(BgraScalerTest, GrowingKeepsColoursInPlaceAndBlendsOnlyAtEdges) {
    // Left half red, right half blue, grown four times.
    Picture source(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) source.set(x, y, x < 2 ? 0xFFFF0000 : 0xFF0000FF);
    Picture frame = scaled(source, 16, 8);
    EXPECT_EQ(frame.at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(frame.at(5, 4), 0xFFFF0000u);
    EXPECT_EQ(frame.at(10, 4), 0xFF0000FFu);
    EXPECT_EQ(frame.at(15, 7), 0xFF0000FFu);
    uint32_t edge = frame.at(8, 3);
    EXPECT_GT(edge & 0xFF, 0u);
    EXPECT_GT((edge >> 16) & 0xFF, 0u);
}

TEST(BgraScalerTest, OtherShapesGetBlackBars) {
    BgraScaler wide(100, 50, 100, 100);
    EXPECT_EQ(wide.placement(), (PixelRect{0, 25, 100, 50}));
    Picture frame = scaled(Picture(100, 50, 0xFFFFFFFF), 100, 100);
    EXPECT_EQ(frame.at(50, 10), 0xFF000000u);
    EXPECT_EQ(frame.at(50, 24), 0xFF000000u);
    EXPECT_EQ(frame.at(50, 25), 0xFFFFFFFFu);
    EXPECT_EQ(frame.at(50, 74), 0xFFFFFFFFu);
    EXPECT_EQ(frame.at(50, 75), 0xFF000000u);

    BgraScaler tall(50, 100, 200, 200);
    EXPECT_EQ(tall.placement(), (PixelRect{50, 0, 100, 200}));
}

// Sizes rounded to even numbers differ by a pixel or two: the picture is
// copied, cut or with a black edge, not resampled into a blur.
TEST(BgraScalerTest, RoundingDifferencesAreCutNotResampled) {
    auto gradient = [](int width, int height) {
        Picture picture(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) picture.set(x, y, static_cast<uint32_t>(x * 3 + y * 5000));
        return picture;
    };
    Picture larger = gradient(802, 451);
    Picture cut = scaled(larger, 800, 450);
    EXPECT_EQ(cut.at(0, 0), larger.at(1, 0) | 0xFF000000u);
    EXPECT_EQ(cut.at(799, 449), larger.at(800, 449) | 0xFF000000u);

    Picture smaller = gradient(799, 449);
    Picture edged = scaled(smaller, 800, 450);
    EXPECT_EQ(edged.at(0, 0), smaller.at(0, 0) | 0xFF000000u);
    EXPECT_EQ(edged.at(798, 448), smaller.at(798, 448) | 0xFF000000u);
    EXPECT_EQ(edged.at(799, 100), 0xFF000000u);
    EXPECT_EQ(edged.at(100, 449), 0xFF000000u);
}

}  // namespace
}  // namespace kavlin
