/*
 * Translates between SPA pods and plain video format values, in both directions.
 * parseVideoFormatOffers walks the properties of a format object, unpacks their values through
 * listedValues and frameRates, and combines them into offers once the walk is done.
 * buildVideoFormatRequest writes the opposite way, into a builder the caller owns. The pod it
 * returns lies in that builder's buffer and is usable only as long as the buffer is.
 */
#include "platform/pipewire/video_format_offer.h"

#include <spa/param/format-utils.h>
#include <spa/param/video/format.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>

#include <algorithm>

namespace kavlin::pipewire {

namespace {

// The values of a property: the one value, or the alternatives of an
// enumeration (whose first entry is only its default).
template <typename T>
std::vector<T> listedValues(const spa_pod* pod, uint32_t type, uint32_t& choice) {
    uint32_t count = 0;
    const spa_pod* child = spa_pod_get_values(pod, &count, &choice);
    // A value of another type, or one too small to hold a T, is treated as absent, so the cast
    // below reads only matching data.
    if (SPA_POD_TYPE(child) != type || count == 0 || SPA_POD_BODY_SIZE(child) < sizeof(T)) return {};
    const T* values = static_cast<const T*>(SPA_POD_BODY_CONST(child));
    // Dropping the default avoids a duplicate: BGRx, BGRx, BGRA gives BGRx and BGRA.
    if (choice == SPA_CHOICE_Enum && count > 1) return std::vector<T>(values + 1, values + count);
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && count >= 3)
        return std::vector<T>(values, values + 3);  // default, minimum, maximum
    // A plain value, an enumeration holding nothing but its default, or a range with fewer than
    // three entries: only the first value counts.
    return std::vector<T>(values, values + 1);
}

// A zero denominator gives 0 instead of a division by zero; 30000/1001 gives about 29.97.
double perSecond(const spa_fraction& f) { return f.denom ? static_cast<double>(f.num) / f.denom : 0; }

// A range of 30, 0, 60 (default, minimum, maximum) becomes the single entry 0 to 60, and its
// default is dropped. Listed rates such as 30 and 15 become two entries whose ends are equal.
std::vector<FrameRateRange> frameRates(const spa_pod* pod) {
    uint32_t choice = SPA_CHOICE_None;
    std::vector<spa_fraction> values = listedValues<spa_fraction>(pod, SPA_TYPE_Fraction, choice);
    std::vector<FrameRateRange> ranges;
    if ((choice == SPA_CHOICE_Range || choice == SPA_CHOICE_Step) && values.size() == 3) {
        ranges.push_back({perSecond(values[1]), perSecond(values[2])});
        return ranges;
    }
    for (const spa_fraction& value : values) ranges.push_back({perSecond(value), perSecond(value)});
    return ranges;
}

}  // namespace

std::vector<VideoFormatOffer> parseVideoFormatOffers(const spa_pod* param) {
    if (!spa_pod_is_object_type(param, SPA_TYPE_OBJECT_Format)) return {};
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return {};
    if (mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) return {};

    std::vector<uint32_t> pixelFormats;
    std::vector<spa_rectangle> sizes;
    std::vector<FrameRateRange> rates, maxRates;
    const spa_pod_object* object = reinterpret_cast<const spa_pod_object*>(param);
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
        uint32_t choice = SPA_CHOICE_None;
        switch (prop->key) {
        case SPA_FORMAT_VIDEO_format:
            pixelFormats = listedValues<uint32_t>(&prop->value, SPA_TYPE_Id, choice);
            // Only the default of a range is kept, since its minimum and maximum are bounds and
            // not listed formats.
            if (choice != SPA_CHOICE_None && choice != SPA_CHOICE_Enum) pixelFormats.resize(1);
            break;
        case SPA_FORMAT_VIDEO_size:
            // A range of sizes is taken at its default: cameras list
            // their sizes one by one.
            sizes = listedValues<spa_rectangle>(&prop->value, SPA_TYPE_Rectangle, choice);
            if (choice != SPA_CHOICE_None && choice != SPA_CHOICE_Enum) sizes.resize(1);
            break;
        case SPA_FORMAT_VIDEO_framerate: rates = frameRates(&prop->value); break;
        // Kept apart until the loop ends, because the two rate properties may come in either
        // order.
        case SPA_FORMAT_VIDEO_maxFramerate: maxRates = frameRates(&prop->value); break;
        default: break;
        }
    }
    // A variable rate (0/1) says how fast it can go in maxFramerate.
    if (rates.size() == 1 && rates[0].maxFrameRate == 0 && !maxRates.empty()) rates = maxRates;

    // Two pixel formats at three sizes give six offers, each with its own copy of the same rates.
    // Without a pixel format or a size there are no offers; without a rate the offers carry an
    // empty list.
    std::vector<VideoFormatOffer> offers;
    for (uint32_t pixelFormat : pixelFormats)
        for (const spa_rectangle& size : sizes)
            offers.push_back({pixelFormat, static_cast<int>(size.width), static_cast<int>(size.height), rates});
    return offers;
}

const spa_pod* buildVideoFormatRequest(spa_pod_builder& builder, uint32_t pixelFormat,
                                       std::optional<std::pair<int, int>> size, std::optional<int> framesPerSecond) {
    spa_pod_frame frame;
    // The object stays open until the pop at the end, so the properties added in between become
    // part of it.
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The closing 0 ends the variadic list; without it the builder would read past the arguments.
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(pixelFormat), 0);
    if (size) {
        spa_rectangle exact{static_cast<uint32_t>(size->first), static_cast<uint32_t>(size->second)};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&exact), 0);
    } else {
        spa_rectangle preferred{1280, 720}, smallest{1, 1}, largest{16384, 16384};
        spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_size,
                            SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest), 0);
    }
    // Up to the rate asked for, as close to it as the node goes: a node that
    // offers 30000/1001 still matches a request for 30.
    spa_fraction preferred{static_cast<uint32_t>(framesPerSecond.value_or(30)), 1};
    // A lower bound of 0/1 also lets nodes with a variable rate match. A request for 15 prefers 15
    // within 0 to 15; with no request it is 30 within 0 to 1000.
    spa_fraction slowest{0, 1};
    spa_fraction fastest{static_cast<uint32_t>(framesPerSecond.value_or(1000)), 1};
    spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&preferred, &slowest, &fastest), 0);
    // Closes the object and gives its place in the buffer, or null when the buffer was too small
    // for it.
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
}

}  // namespace kavlin::pipewire
