// Naming the system's cursor: the 100 ms cache, the comparison by size and
// hot spot, and the tie-break by pixels.
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/scripted/cursor_service.h"
#include "recorder/input/cursor_shapes.h"

namespace kavlin {
namespace {

// Drives CursorShapes with a scripted cursor service that counts its queries, so tests can check
// both the name given and how often the system was asked. The fixture registers four standard
// cursors; a test then sets the current cursor and calls current with a time in milliseconds of
// its own choosing, so nothing waits for a real clock. A call to reset makes the next call ask
// again. The last two tests share one CursorShapes between threads.
CursorImage image(double size, double spotX, double spotY, std::optional<uint32_t> fill) {
    CursorImage cursor{size, size, spotX, spotY, std::nullopt};
    if (fill) cursor.pixels = std::vector<uint32_t>(static_cast<size_t>(size * size), *fill);
    return cursor;
}

class CursorShapesTest : public ::testing::Test {
protected:
    CursorShapesTest() {
        // ibeam and arrow look alike by size and hot spot; only their pixels
        // tell them apart.
        service->setStandardCursor(StandardCursor::iBeam, image(24, 4, 4, 0xff000001));
        service->setStandardCursor(StandardCursor::arrow, image(24, 4, 4, 0xff000017));
        service->setStandardCursor(StandardCursor::pointingHand, image(24, 8, 2, 0xff000003));
        // With no pixels registered, the crosshair can be recognised only by its size and hot
        // spot.
        service->setStandardCursor(StandardCursor::crosshair, image(32, 16, 16, std::nullopt));
    }
    // Declared before shapes because members are initialised in declaration order and shapes takes
    // this pointer. The constructor body registers the cursors after shapes exists, so the tests
    // rely on CursorShapes reading them later, on use.
    std::shared_ptr<scripted::ScriptedCursorService> service = std::make_shared<scripted::ScriptedCursorService>();
    CursorShapes shapes{service};
};

TEST_F(CursorShapesTest, AsksTheSystemAtMostOncePer100Ms) {
    service->setCurrentCursor(image(24, 8, 2, 0xff000003));
    EXPECT_EQ(shapes.current(1000), "pointinghand");
    EXPECT_EQ(service->currentQueries(), 1);

    service->setCurrentCursor(image(32, 16, 16, std::nullopt));
    // The answer from 1000 holds for less than 100 ms: an age of 99.9 is still cached, while
    // exactly 100, at 1100, asks again.
    EXPECT_EQ(shapes.current(1099.9), "pointinghand");
    EXPECT_EQ(shapes.current(500), "pointinghand") << "an earlier time keeps the cached answer";
    EXPECT_EQ(service->currentQueries(), 1);

    EXPECT_EQ(shapes.current(1100), "crosshair");
    EXPECT_EQ(service->currentQueries(), 2);
}

TEST_F(CursorShapesTest, TheFirstCallAndACallAfterResetAskTheSystem) {
    service->setCurrentCursor(image(24, 8, 2, 0xff000003));
    // Time 0 must count as a first call; a last-query time that merely started at 0 would make it
    // look cached.
    EXPECT_EQ(shapes.current(0), "pointinghand");
    EXPECT_EQ(service->currentQueries(), 1);
    shapes.reset();
    // Only 1 ms has passed, so the second query can come only from the reset.
    EXPECT_EQ(shapes.current(1), "pointinghand");
    EXPECT_EQ(service->currentQueries(), 2);
}

TEST_F(CursorShapesTest, AnUnrecognisedCursorHasNoNameForThe100MsAfter) {
    // The hot spot is one pixel lower than the pointing hand's, which is enough to match nothing.
    // That empty answer is cached like a name.
    service->setCurrentCursor(image(24, 8, 3, 0xff000003));
    EXPECT_EQ(shapes.current(0), std::nullopt);
    service->setCurrentCursor(image(24, 8, 2, 0xff000003));
    EXPECT_EQ(shapes.current(99), std::nullopt);
    EXPECT_EQ(shapes.current(100), "pointinghand");
}

TEST_F(CursorShapesTest, WithoutACurrentCursorTheLastNameStandsAndTheQueryTimeMoves) {
    service->setCurrentCursor(image(24, 8, 2, 0xff000003));
    EXPECT_EQ(shapes.current(0), "pointinghand");
    service->setCurrentCursor(std::nullopt);
    EXPECT_EQ(shapes.current(200), "pointinghand");
    service->setCurrentCursor(image(32, 16, 16, std::nullopt));
    // The query at 200 found no cursor but still restarted the 100 ms, so at 250 the old name is
    // kept. Had the time stayed at 0, this call would already answer "crosshair".
    EXPECT_EQ(shapes.current(250), "pointinghand");
    EXPECT_EQ(service->currentQueries(), 2);
    EXPECT_EQ(shapes.current(300), "crosshair");
}

TEST_F(CursorShapesTest, TiesAreDecidedByPixelsThenByTableOrder) {
    struct Case {
        std::optional<uint32_t> fill;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {0xff000017, "arrow"},
        {0xff000001, "ibeam"},
        {0xff0000aa, "ibeam"},  // no identical image: the first listed
        {std::nullopt, "ibeam"},
    };
    for (const Case& c : cases) {
        // Every case asks at time 0, so without a reset the later ones would get the first case's
        // cached name.
        shapes.reset();
        service->setCurrentCursor(image(24, 4, 4, c.fill));
        EXPECT_EQ(shapes.current(0), c.expected);
    }
}

TEST_F(CursorShapesTest, ASingleCandidateIsNamedWithoutLookingAtPixels) {
    // The fill differs from the registered pointing hand's, yet it is the only cursor of that size
    // and hot spot.
    service->setCurrentCursor(image(24, 8, 2, 0x12345678));
    EXPECT_EQ(shapes.current(0), "pointinghand");
}

TEST_F(CursorShapesTest, SizesAndHotSpotsAreTruncatedAndNonNumbersAreUnrecognised) {
    // Truncation turns 24.9, 24.2, 8.99 and 2.5 into 24, 24, 8 and 2; rounding would give 25 and 9
    // and miss. NaN, infinity and 1e300 fit no integer type, and converting them is undefined in
    // C++, so they have to be rejected beforehand.
    const std::pair<CursorImage, std::optional<std::string>> cases[] = {
        {CursorImage{24.9, 24.2, 8.99, 2.5, std::nullopt}, "pointinghand"},
        {CursorImage{std::nan(""), 24, 8, 2, std::nullopt}, std::nullopt},
        {CursorImage{24, 24, 8, std::numeric_limits<double>::infinity(), std::nullopt}, std::nullopt},
        {CursorImage{24, 24, 8, 1e300, std::nullopt}, std::nullopt},
    };
    for (const auto& [cursor, expected] : cases) {
        shapes.reset();
        service->setCurrentCursor(cursor);
        EXPECT_EQ(shapes.current(0), expected);
    }
}

TEST_F(CursorShapesTest, CursorsTheSystemLacksAreNeverNamed) {
    // Only four of the seventeen exist here: an image that matches none of
    // them (even one with a zero size) has no name.
    service->setCurrentCursor(image(0, 0, 0, std::nullopt));
    EXPECT_EQ(shapes.current(0), std::nullopt);
}

TEST_F(CursorShapesTest, TheTableIsBuiltOnceUnderConcurrentFirstUse) {
    service->setCurrentCursor(image(24, 8, 2, 0xff000003));
    // Holds the threads back until all are created, so that their first calls overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < 200; ++n) shapes.current(i * 1000 + n * 100.0);
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    // One lookup for each of the seventeen standard cursors; a complete second build would bring
    // the count to 34.
    EXPECT_EQ(service->standardQueries(), 17);
}

TEST_F(CursorShapesTest, TwoThreadsNeverSeeATornName) {
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        for (int n = 0; !done; ++n)
            service->setCurrentCursor(n % 2 ? image(24, 8, 2, 0xff000003) : image(32, 16, 16, std::nullopt));
    });
    const std::set<std::string> names = {"pointinghand", "crosshair"};
    auto ask = [&](double start) {
        // Steps of 100 ms make each thread's next time due again, which keeps fresh queries racing
        // with cached reads.
        for (int n = 0; n < 20000; ++n) {
            std::optional<std::string> name = shapes.current(start + n * 100.0);
            // An empty answer is accepted, since a query may run before the flipper has set its
            // first cursor.
            if (name) {
                // A failed ASSERT returns from this lambda only, so the joins below still run;
                // destroying a joinable std::thread would end the process.
                ASSERT_TRUE(names.count(*name)) << *name;
            }
        }
    };
    std::thread other(ask, 0.0);
    ask(50.0);
    other.join();
    // Set only after both askers finish, so the cursor keeps changing throughout their calls.
    done = true;
    flipper.join();
}

}  // namespace
}  // namespace kavlin
