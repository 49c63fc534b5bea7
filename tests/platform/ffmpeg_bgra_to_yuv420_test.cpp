// The encoder's own BGRA to 4:2:0 conversion: the vector path gives the
// scalar path's bytes exactly, the scalar path rounds the BT.709 formula
// correctly, and neither writes beyond the picture in its planes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/ffmpeg/bgra_to_yuv420.h"

namespace kavlin::ffmpeg {
namespace {

constexpr uint8_t kUntouched = 0xA5;

// Planes with room to the right of and below the picture, filled with a
// marker that no write may change.
struct Planes {
    // Members are initialised in this order, not in that of the constructor's list. The strides
    // come before the vectors sized from them, and u before v, which copies it; moving one would
    // read an uninitialised value.
    int width, height, chromaWidth, chromaHeight, yBytesPerRow, chromaBytesPerRow;
    std::vector<uint8_t> y, u, v;

    // Chroma sizes round up, so an odd last column or row still gets a sample. A 33x5 picture with
    // padding 11 has 17x3 chroma, strides of 44 and 28, and a Y plane of 44 * 6 = 264 bytes, the
    // sixth row being the marker row below the picture.
    Planes(int pictureWidth, int pictureHeight, int padding)
        : width(pictureWidth),
          height(pictureHeight),
          chromaWidth((pictureWidth + 1) / 2),
          chromaHeight((pictureHeight + 1) / 2),
          yBytesPerRow(pictureWidth + padding),
          chromaBytesPerRow(chromaWidth + padding),
          y(size_t(yBytesPerRow) * (height + 1), kUntouched),
          u(size_t(chromaBytesPerRow) * (chromaHeight + 1), kUntouched),
          v(u) {}

    // The view points into the vectors, so it is valid while this object lives and they are not
    // resized.
    Yuv420Planes view() { return {y.data(), yBytesPerRow, u.data(), chromaBytesPerRow, v.data(), chromaBytesPerRow}; }
    uint8_t luma(int x, int row) const { return y[size_t(row) * yBytesPerRow + x]; }
    uint8_t cb(int x, int row) const { return u[size_t(row) * chromaBytesPerRow + x]; }
    uint8_t cr(int x, int row) const { return v[size_t(row) * chromaBytesPerRow + x]; }
};

ImageBuffer randomPicture(int width, int height, int bytesPerRow, std::mt19937& random) {
    ImageBuffer image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = bytesPerRow;
    // The padding at the end of the rows is filled with random bytes too, so a conversion that
    // took padding for pixels would read arbitrary colours instead of zeros.
    image.pixels.resize(size_t(bytesPerRow) * height);
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint8_t& value : image.pixels) value = uint8_t(byte(random));
    return image;
}

ImageBuffer solidPicture(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    ImageBuffer image;
    image.width = width;
    image.height = height;
    image.bytesPerRow = width * 4;
    // Pixels lie in memory as blue, green, red, alpha, in rows without padding.
    for (int i = 0; i < width * height; ++i) image.pixels.insert(image.pixels.end(), {b, g, r, 255});
    return image;
}

// Every byte outside the picture's area still holds the marker.
void expectOnlyThePictureWritten(const std::vector<uint8_t>& plane, int bytesPerRow, int width, int height,
                                 const char* name) {
    int written = 0;
    for (size_t i = 0; i < plane.size(); ++i) {
        // The index splits into a row (quotient) and a column (remainder). Stray bytes are counted
        // and reported once per plane, as a failure per byte could run to thousands of lines.
        bool inside = int(i / bytesPerRow) < height && int(i % bytesPerRow) < width;
        if (!inside && plane[i] != kUntouched) ++written;
    }
    EXPECT_EQ(written, 0) << name << " plane written outside the picture";
}

struct Shape {
    int width, height, rowPadding;
};

// Sizes around the vector width of 32 columns, odd widths and heights,
// strides that put rows at odd addresses, and a whole 1080p picture.
const Shape kShapes[] = {{1, 1, 0},     {2, 2, 0},       {31, 3, 1},  {32, 2, 0}, {33, 5, 3},
                         {63, 7, 2},    {64, 4, 17},     {65, 1, 5},  {97, 9, 0}, {129, 33, 13},
                         {333, 201, 7}, {1920, 1080, 0}, {1921, 3, 9}};

TEST(BgraToYuv420Test, VectorPathGivesTheScalarBytesAndStaysInsideThePlanes) {
    if (!processorRuns(ConversionPath::Avx2)) GTEST_SKIP() << "this processor has no AVX2, the vector path never runs";
    // A fixed seed gives the same pictures on each run, so a failing shape can be reproduced.
    std::mt19937 random(20240605);
    for (Shape shape : kShapes) {
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height << " +" << shape.rowPadding);
        ImageBuffer image = randomPicture(shape.width, shape.height, shape.width * 4 + shape.rowPadding, random);
        // The extra 8 leaves at least eight marker bytes right of each row, even for shapes whose
        // own padding is 0.
        Planes scalar(shape.width, shape.height, shape.rowPadding + 8);
        Planes vector(shape.width, shape.height, shape.rowPadding + 8);
        convertBgraToYuv420(image, scalar.view(), ConversionPath::Scalar);
        convertBgraToYuv420(image, vector.view(), ConversionPath::Avx2);
        // Whole planes are compared, padding and marker row included. The checks for stray writes
        // below therefore cover the scalar planes as well whenever these hold. EXPECT_TRUE keeps a
        // mismatch from printing whole planes.
        EXPECT_TRUE(vector.y == scalar.y);
        EXPECT_TRUE(vector.u == scalar.u);
        EXPECT_TRUE(vector.v == scalar.v);
        expectOnlyThePictureWritten(vector.y, vector.yBytesPerRow, shape.width, shape.height, "Y");
        expectOnlyThePictureWritten(vector.u, vector.chromaBytesPerRow, vector.chromaWidth, vector.chromaHeight, "U");
        expectOnlyThePictureWritten(vector.v, vector.chromaBytesPerRow, vector.chromaWidth, vector.chromaHeight, "V");
    }
}

// The BT.709 limited-range formula in floating point; chroma from the mean
// of the block, the last column or row repeated on an odd size.
struct Exact {
    // p points at a BGRA pixel, so p[2] is red. The factor 219 / 255 maps 0..255 onto 16..235.
    double luma(const uint8_t* p) const { return 16 + 219.0 / 255 * (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]); }
    double cb(double r, double g, double b) const {
        double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        // 1.8556 is 2 * (1 - 0.0722), which brings b - y into half the range either way. Pure blue
        // has y = 18.41, so 236.59 / 1.8556 = 127.5, times 224 / 255 is 112, and Cb is 240. The
        // 1.5748 in cr is 2 * (1 - 0.2126) and does the same for red.
        return 128 + 224.0 / 255 * (b - y) / 1.8556;
    }
    double cr(double r, double g, double b) const {
        double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        return 128 + 224.0 / 255 * (r - y) / 1.5748;
    }
};

TEST(BgraToYuv420Test, ScalarPathRoundsTheExactFormulaToTheNearestStep) {
    std::mt19937 random(7);
    Exact exact;
    // Rounding to nearest is off by at most one half; the 15-bit weights add
    // well under 0.01. Truncating instead would be off by up to one.
    constexpr double kBound = 0.505;
    for (Shape shape : {Shape{64, 32, 4}, Shape{37, 11, 3}}) {
        SCOPED_TRACE(::testing::Message() << shape.width << "x" << shape.height);
        ImageBuffer image = randomPicture(shape.width, shape.height, shape.width * 4 + shape.rowPadding, random);
        Planes planes(shape.width, shape.height, 0);
        convertBgraToYuv420(image, planes.view(), ConversionPath::Scalar);
        double worstLuma = 0, worstChroma = 0;
        for (int y = 0; y < shape.height; ++y)
            for (int x = 0; x < shape.width; ++x)
                worstLuma = std::max(worstLuma, std::fabs(planes.luma(x, y) - exact.luma(image.row(y) + 4 * x)));
        for (int y = 0; y < planes.chromaHeight; ++y) {
            for (int x = 0; x < planes.chromaWidth; ++x) {
                double r = 0, g = 0, b = 0;
                // In a picture 11 rows high, chroma row 5 takes row 10 twice, since min(11, 10) is
                // 10. The block still has four terms, so dividing each by 4 gives the mean on odd
                // sizes as well.
                for (int row : {2 * y, std::min(2 * y + 1, shape.height - 1)}) {
                    for (int column : {2 * x, std::min(2 * x + 1, shape.width - 1)}) {
                        const uint8_t* pixel = image.row(row) + 4 * column;
                        b += pixel[0] / 4.0;
                        g += pixel[1] / 4.0;
                        r += pixel[2] / 4.0;
                    }
                }
                worstChroma = std::max(worstChroma, std::fabs(planes.cb(x, y) - exact.cb(r, g, b)));
                worstChroma = std::max(worstChroma, std::fabs(planes.cr(x, y) - exact.cr(r, g, b)));
            }
        }
        EXPECT_LE(worstLuma, kBound);
        EXPECT_LE(worstChroma, kBound);
    }
}

TEST(BgraToYuv420Test, PrimariesGetTheirStandardBt709Codes) {
    struct Case {
        uint8_t r, g, b;
        int y, cb, cr;
    };
    // The codes are the rounded formula. Red, for one, has luma 16 + 219 * 0.2126 = 62.56, so 63,
    // and Cb 128 - 224 * 0.2126 / 1.8556 = 102.3, so 102.
    for (Case c : {Case{0, 0, 0, 16, 128, 128}, Case{255, 255, 255, 235, 128, 128}, Case{128, 128, 128, 126, 128, 128},
                   Case{255, 0, 0, 63, 102, 240}, Case{0, 255, 0, 173, 42, 26}, Case{0, 0, 255, 32, 240, 118},
                   Case{255, 255, 0, 219, 16, 138}, Case{0, 255, 255, 188, 154, 16}}) {
        for (ConversionPath path : {ConversionPath::Scalar, ConversionPath::Avx2}) {
            if (!processorRuns(path)) continue;
            SCOPED_TRACE(::testing::Message()
                         << "rgb " << int(c.r) << "," << int(c.g) << "," << int(c.b) << " path " << int(path));
            // 34 columns are one vector of 32 and a tail of 2. Luma columns 0 and 16 lie in the
            // vector and 33 in the tail; chroma column 16 covers picture columns 32 and 33, so it
            // checks the tail too.
            ImageBuffer image = solidPicture(34, 2, c.r, c.g, c.b);
            Planes planes(34, 2, 0);
            convertBgraToYuv420(image, planes.view(), path);
            for (int x : {0, 16, 33}) EXPECT_EQ(planes.luma(x, 1), c.y) << "column " << x;
            for (int x : {0, 16}) {
                EXPECT_EQ(planes.cb(x, 0), c.cb) << "column " << x;
                EXPECT_EQ(planes.cr(x, 0), c.cr) << "column " << x;
            }
        }
    }
}

}  // namespace
}  // namespace kavlin::ffmpeg
