/*
 * Works out the file position and size of each sample from the bytes of a moof box. boxesIn splits
 * bytes into boxes and is applied at three levels: the moof, its children, and the children of
 * each traf. fragmentSamples then takes a track's base position from the tfhd and walks the trun
 * boxes, adding up sample sizes. Optional fields it has no use for are still read, since each one
 * present shifts those behind it.
 */
#include "platform/ffmpeg/fragment_samples.h"

namespace kavlin::ffmpeg {

namespace {

// Track fragment header and run flags of ISO/IEC 14496-12.
constexpr uint32_t kBaseDataOffsetPresent = 0x1;
constexpr uint32_t kSampleDescriptionIndexPresent = 0x2;
constexpr uint32_t kDefaultDurationPresent = 0x8;
constexpr uint32_t kDefaultSizePresent = 0x10;
constexpr uint32_t kDefaultFlagsPresent = 0x20;
constexpr uint32_t kDefaultBaseIsMoof = 0x20000;
// From here on the flags belong to the trun box, which has a flag word of its own: 0x1 announces a
// base offset in a tfhd but a data offset in a trun.
constexpr uint32_t kDataOffsetPresent = 0x1;
constexpr uint32_t kFirstSampleFlagsPresent = 0x4;
constexpr uint32_t kSampleDurationPresent = 0x100;
constexpr uint32_t kSampleSizePresent = 0x200;
constexpr uint32_t kSampleFlagsPresent = 0x400;
constexpr uint32_t kCompositionOffsetPresent = 0x800;

// Big-endian fields read in order; reading past the end marks it failed.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    uint64_t read(int size) {
        if (failed_ || at_ + size > bytes_.size()) {
            // Failure sticks and later reads give 0, so callers can read several fields in a row
            // and check once at the end.
            failed_ = true;
            return 0;
        }
        uint64_t value = 0;
        // The cast matters where char is signed: a byte of 0xff would otherwise widen to -1 and
        // set all the higher bits.
        for (int i = 0; i < size; ++i) value = value << 8 | static_cast<uint8_t>(bytes_[at_++]);
        return value;
    }
    uint32_t u32() { return static_cast<uint32_t>(read(4)); }
    bool failed() const { return failed_; }

private:
    std::string_view bytes_;
    size_t at_ = 0;
    bool failed_ = false;
};

struct Box {
    // Both views point into the caller's bytes and are valid only as long as those are.
    std::string_view type;
    std::string_view body;
};

// The boxes inside `bytes`, which must be filled exactly by them.
std::optional<std::vector<Box>> boxesIn(std::string_view bytes) {
    std::vector<Box> boxes;
    while (!bytes.empty()) {
        Reader reader(bytes);
        uint64_t size = reader.u32();
        reader.read(4);
        size_t header = 8;
        // A size of 1 means that the real size follows the type as 64 bits. Sizes include the
        // header, so a 24-byte box with a short header has a body of 16.
        if (size == 1) {
            size = reader.read(8);
            header = 16;
        }
        // A size below the header's is refused, 0 included, which also guarantees that each round
        // of the loop moves forward.
        if (reader.failed() || size < header || size > bytes.size()) return std::nullopt;
        boxes.push_back({bytes.substr(4, 4), bytes.substr(header, size - header)});
        bytes.remove_prefix(size);
    }
    return boxes;
}

}  // namespace

std::optional<std::map<uint32_t, std::vector<SamplePlace>>> fragmentSamples(std::string_view moof,
                                                                            int64_t moofPosition) {
    auto top = boxesIn(moof);
    if (!top || top->size() != 1 || top->front().type != "moof") return std::nullopt;
    auto parts = boxesIn(top->front().body);
    if (!parts) return std::nullopt;

    std::map<uint32_t, std::vector<SamplePlace>> samples;
    // Without an explicit base, a track's data follows the previous track's.
    int64_t previousEnd = moofPosition;
    for (const Box& traf : *parts) {
        if (traf.type != "traf") continue;
        auto boxes = boxesIn(traf.body);
        if (!boxes || boxes->empty() || boxes->front().type != "tfhd") return std::nullopt;
        Reader tfhd(boxes->front().body);
        // The top byte is the box's version; only the lower 24 bits are flags.
        uint32_t flags = tfhd.u32() & 0xffffff;
        uint32_t trackId = tfhd.u32();
        int64_t base = previousEnd;
        if (flags & kBaseDataOffsetPresent)
            base = static_cast<int64_t>(tfhd.read(8));
        else if (flags & kDefaultBaseIsMoof)
            base = moofPosition;
        if (flags & kSampleDescriptionIndexPresent) tfhd.u32();
        if (flags & kDefaultDurationPresent) tfhd.u32();
        // Left empty to tell a missing default from a default size of 0; a sample with neither a
        // default nor its own size fails the whole fragment.
        std::optional<int64_t> defaultSize;
        if (flags & kDefaultSizePresent) defaultSize = tfhd.u32();
        if (flags & kDefaultFlagsPresent) tfhd.u32();
        if (tfhd.failed()) return std::nullopt;

        std::vector<SamplePlace>& places = samples[trackId];
        int64_t next = base;
        for (const Box& trun : *boxes) {
            if (trun.type != "trun") continue;
            Reader run(trun.body);
            uint32_t runFlags = run.u32() & 0xffffff;
            uint32_t count = run.u32();
            // The offset is signed and counts from the base, not from the previous run. With a
            // base of 1000, an offset of 208 and sizes 50 and 70, the samples lie at 1208 and
            // 1258, and a next run without an offset starts at 1328.
            if (runFlags & kDataOffsetPresent) next = base + static_cast<int32_t>(run.u32());
            if (runFlags & kFirstSampleFlagsPresent) run.u32();
            for (uint32_t i = 0; i < count && !run.failed(); ++i) {
                if (runFlags & kSampleDurationPresent) run.u32();
                std::optional<int64_t> size = defaultSize;
                if (runFlags & kSampleSizePresent) size = run.u32();
                if (runFlags & kSampleFlagsPresent) run.u32();
                if (runFlags & kCompositionOffsetPresent) run.u32();
                if (!size) return std::nullopt;
                places.push_back({next, *size});
                next += *size;
            }
            if (run.failed()) return std::nullopt;
        }
        previousEnd = next;
    }
    return samples;
}

}  // namespace kavlin::ffmpeg
