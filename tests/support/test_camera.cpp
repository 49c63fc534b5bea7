// kavlin-test-camera: a camera for the tests, as a PipeWire node of media
// class Video/Source. It offers the formats given on its command line, draws
// a moving bar and its frame counter (16 black or white squares, most
// significant bit first, along the top), and stamps every picture with
// CLOCK_MONOTONIC. It prints "READY <node id>" once the node is published.
// With --pictures empty it sends every buffer empty and marked corrupted, as
// KWin's virtual backend does for a screen cast: a stream that flows without
// a picture.
//
//   kavlin-test-camera --name test-camera --description "Test Camera"
//                      --format 1280x720@60 --format 1920x1080@30 [--pixel-format BGRx|YUY2]
//                      [--pictures drawn|empty]
#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses the command line into offers, turns each into a raw video format for one PipeWire output
// stream, then runs the main loop until a signal stops it. The format agreed with the consumer
// arrives in onParamChanged, which asks for matching buffers. Once the stream reports streaming,
// onStateChanged arms a timer at the agreed rate, and each tick triggers onProcess to fill and
// queue one buffer. One Camera on main's stack carries the state between the callbacks. They run
// on the main loop's thread, so it needs no lock.
struct Offer {
    uint32_t width, height, fps;
};

// Passed as the user pointer to the callbacks, so it must outlive the loop. pixelFormat is what
// the command line asks to offer, while format is what the consumer agreed to; drawing and timing
// go by the latter.
struct Camera {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    uint32_t pixelFormat = SPA_VIDEO_FORMAT_BGRx;
    spa_video_info_raw format{};
    bool negotiated = false;
    bool announced = false;
    bool empty = false;
    uint64_t counter = 0;
};

// The picture shows just the low 16 bits of the 64-bit counter, so the squares start again from
// black after picture 65535.
constexpr int kCounterBits = 16;

int64_t monotonicNow() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// The size of one counter square: 16 squares and margins fit the width.
uint32_t squareSize(uint32_t width, uint32_t height) {
    // Two extra squares leave a margin of one on either side. For 1280x720 this is min(71, 90) =
    // 71, rounded down to 70, so the row of squares spans x from 70 up to 1190.
    uint32_t size = std::min(width / (kCounterBits + 2), height / 8);
    // The size must be even: a YUY2 pixel pair shares its colour values, so a square edge at an
    // odd x would fall inside a pair. The minimum of 2 also keeps the divisions by the square size
    // valid in tiny pictures.
    return std::max<uint32_t>(size, 2) & ~1u;
}

void drawBgrx(uint8_t* data, uint32_t stride, uint32_t width, uint32_t height, uint64_t counter) {
    uint32_t square = squareSize(width, height);
    // The bar moves 8 pixels per picture and starts again at the left edge: at width 1280 a sweep
    // takes 160 pictures. It is 16 pixels wide and is cut off at the right edge, not wrapped.
    uint32_t bar = static_cast<uint32_t>((counter * 8) % width);
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t{y} * stride);
        for (uint32_t x = 0; x < width; ++x) {
            // The background runs from 64 to at most 127, so it can't be mistaken for the black or
            // white of a counter square.
            uint32_t grey = 64 + (x * 64 / width);
            uint32_t pixel = 0xff000000u | grey << 16 | grey << 8 | grey;
            if (x >= bar && x < bar + 16) pixel = 0xffff4000u;
            // Tested after the bar so that the squares overwrite it; otherwise the passing bar
            // would spoil the counter for a reader.
            if (y >= square && y < 2 * square && x >= square && x < square * (kCounterBits + 1)) {
                // With squares of 70, x = 70 gives bit 15 and x = 1189 gives bit 0. Counter 5
                // therefore ends in white, black, white.
                int bit = kCounterBits - 1 - static_cast<int>((x - square) / square);
                pixel = (counter >> bit) & 1 ? 0xffffffffu : 0xff000000u;
            }
            row[x] = pixel;
        }
    }
}

// Same layout as drawBgrx, but it works in steps of two pixels, since YUY2 packs a pair into four
// bytes: luma, U, luma, V. Both pixels of a pair get the same luma here.
void drawYuy2(uint8_t* data, uint32_t stride, uint32_t width, uint32_t height, uint64_t counter) {
    uint32_t square = squareSize(width, height);
    uint32_t bar = static_cast<uint32_t>((counter * 8) % width);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = data + size_t{y} * stride;
        for (uint32_t x = 0; x < width; x += 2) {
            uint8_t luma = static_cast<uint8_t>(80 + x * 64 / width), u = 128, v = 128;
            if (x >= bar && x < bar + 16) luma = 120, u = 90, v = 200;
            if (y >= square && y < 2 * square && x >= square && x < square * (kCounterBits + 1)) {
                int bit = kCounterBits - 1 - static_cast<int>((x - square) / square);
                // 235 and 16 are white and black in limited-range video; U and V at 128 mean no
                // colour, which also clears the bar's tint where it passes behind a square.
                luma = (counter >> bit) & 1 ? 235 : 16;
                u = v = 128;
            }
            row[x * 2] = luma;
            row[x * 2 + 1] = u;
            row[x * 2 + 2] = luma;
            row[x * 2 + 3] = v;
        }
    }
}

void onProcess(void* data) {
    auto& camera = *static_cast<Camera*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(camera.stream);
    // No free buffer means that the consumer still holds them. The tick is dropped and the counter
    // stays, so the numbers in the pictures have no gap.
    if (!buffer) return;
    spa_buffer* spaBuffer = buffer->buffer;
    spa_data& plane = spaBuffer->datas[0];
    if (camera.empty) {
        plane.chunk->offset = 0;
        plane.chunk->stride = 0;
        plane.chunk->size = 0;
        // The chunk describes zero bytes and carries the corrupted flag, yet the buffer is still
        // queued below, so the stream keeps flowing. Neither the counter nor the header is touched
        // in this mode.
        plane.chunk->flags = SPA_CHUNK_FLAG_CORRUPTED;
    } else if (plane.data) {
        uint32_t width = camera.format.size.width, height = camera.format.size.height;
        // Must agree with the stride and size that onParamChanged requested, because the drawing
        // code writes stride * height bytes into this plane.
        uint32_t stride = camera.format.format == SPA_VIDEO_FORMAT_YUY2 ? width * 2 : width * 4;
        // Taken before drawing, so the stamp marks when the picture was begun and doesn't include
        // the drawing time.
        int64_t now = monotonicNow();
        if (camera.format.format == SPA_VIDEO_FORMAT_YUY2)
            drawYuy2(static_cast<uint8_t*>(plane.data), stride, width, height, camera.counter);
        else
            drawBgrx(static_cast<uint8_t*>(plane.data), stride, width, height, camera.counter);
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(spaBuffer, SPA_META_Header, sizeof(spa_meta_header)));
        // The header is there only if the metadata asked for in onParamChanged was granted;
        // without it the picture goes out unstamped.
        if (header) {
            header->pts = now;
            header->flags = 0;
            header->seq = camera.counter;
            header->dts_offset = 0;
        }
        plane.chunk->offset = 0;
        plane.chunk->stride = static_cast<int32_t>(stride);
        plane.chunk->size = stride * height;
        ++camera.counter;
    }
    pw_stream_queue_buffer(camera.stream, buffer);
}

void onTimer(void* data, uint64_t) {
    auto& camera = *static_cast<Camera*>(data);
    // The stream is connected as a driver, so nothing else sets its pace: this call starts a
    // cycle, which leads to onProcess.
    pw_stream_trigger_process(camera.stream);
}

void armTimer(Camera& camera, bool on) {
    // Both values zero disarm the timer, which is what happens when on is false.
    timespec value{}, interval{};
    if (on) {
        // A zero numerator or denominator falls back to 30 or 1, which also avoids a division by
        // zero.
        uint32_t num = camera.format.framerate.num ? camera.format.framerate.num : 30;
        uint32_t denom = camera.format.framerate.denom ? camera.format.framerate.denom : 1;
        // At 60/1 the period is 16666666 ns. The 64-bit constant keeps the product from
        // overflowing even for the largest 32-bit denominator.
        int64_t period = int64_t{1000000000} * denom / num;
        // A first expiry of zero would leave the timer disarmed, so one nanosecond stands for "at
        // once".
        value.tv_nsec = 1;
        // The nanosecond part has to stay below one second, so a rate of 1/1 becomes 1 s and 0 ns.
        interval.tv_sec = period / 1000000000;
        interval.tv_nsec = period % 1000000000;
    }
    pw_loop_update_timer(pw_main_loop_get_loop(camera.loop), camera.timer, &value, &interval, false);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto& camera = *static_cast<Camera*>(data);
    if (state == PW_STREAM_STATE_ERROR) std::fprintf(stderr, "kavlin-test-camera: %s\n", error ? error : "error");
    // The stream returns to paused whenever a consumer stops it, so the flag keeps the READY line
    // to a single one per run.
    if (state == PW_STREAM_STATE_PAUSED && !camera.announced) {
        camera.announced = true;
        std::printf("READY %u\n", pw_stream_get_node_id(camera.stream));
        // Standard output is fully buffered when it goes to a pipe; without the flush a waiting
        // test wouldn't see the line.
        std::fflush(stdout);
    }
    // Runs on every state change, so leaving the streaming state for any reason, an error
    // included, stops the ticks.
    armTimer(camera, state == PW_STREAM_STATE_STREAMING);
}

void onParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto& camera = *static_cast<Camera*>(data);
    // A null param means that the format was cleared; the last one is kept and no buffers are
    // requested.
    if (id != SPA_PARAM_Format || !param) return;
    if (spa_format_video_raw_parse(param, &camera.format) < 0) return;
    uint32_t bytesPerPixel = camera.format.format == SPA_VIDEO_FORMAT_YUY2 ? 2 : 4;
    // 1280x720 gives a stride of 5120 and a size of 3686400 bytes for BGRx, half of each for YUY2.
    int32_t stride = static_cast<int32_t>(camera.format.size.width * bytesPerPixel);
    int32_t size = stride * static_cast<int32_t>(camera.format.size.height);
    // The pods built below lie in this array, so it has to live until pw_stream_update_params has
    // returned.
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[2];
    // One plane per buffer and 8 buffers by preference, between 2 and 16. The data types are
    // limited to memory the CPU can write, as the drawing code needs.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(8, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    pw_stream_update_params(camera.stream, params, 2);
    camera.negotiated = true;
}

// Filled by name so that the events not handled stay null. It has static lifetime because the
// stream refers to it as long as it exists.
const pw_stream_events kEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = onStateChanged;
    events.param_changed = onParamChanged;
    events.process = onProcess;
    return events;
}();

// The loop delivers signals as ordinary events, so this doesn't run inside a signal handler and
// may call into PipeWire.
void quit(void* data, int) { pw_main_loop_quit(static_cast<Camera*>(data)->loop); }

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: kavlin-test-camera --name NAME [--description TEXT] --format WxH@FPS... "
                 "[--pixel-format BGRx|YUY2] [--pictures drawn|empty]\n");
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, description;
    std::vector<Offer> offers;
    Camera camera;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Options come in pairs, so a last word without a value ends here, whatever it is.
        if (i + 1 >= argc) usage();
        std::string value = argv[++i];
        if (arg == "--name") {
            name = value;
        } else if (arg == "--description") {
            description = value;
        } else if (arg == "--format") {
            Offer offer{};
            // "1280x720@60" must yield all three numbers. A rate of zero is refused because it
            // would become the upper end of the offered rate range.
            if (std::sscanf(value.c_str(), "%ux%u@%u", &offer.width, &offer.height, &offer.fps) != 3 || !offer.fps)
                usage();
            offers.push_back(offer);
        } else if (arg == "--pictures") {
            if (value != "drawn" && value != "empty") usage();
            camera.empty = value == "empty";
        } else if (arg == "--pixel-format") {
            if (value == "BGRx")
                camera.pixelFormat = SPA_VIDEO_FORMAT_BGRx;
            else if (value == "YUY2")
                camera.pixelFormat = SPA_VIDEO_FORMAT_YUY2;
            else
                usage();
        } else {
            usage();
        }
    }
    if (name.empty() || offers.empty()) usage();
    if (description.empty()) description = name;

    pw_init(&argc, &argv);
    camera.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(camera.loop);
    pw_loop_add_signal(loop, SIGINT, quit, &camera);
    pw_loop_add_signal(loop, SIGTERM, quit, &camera);
    // Created before the stream, since the stream's state changes arm or disarm it.
    camera.timer = pw_loop_add_timer(loop, onTimer, &camera);

    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                          "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, name.c_str(),
                          PW_KEY_NODE_DESCRIPTION, description.c_str(), nullptr);
    // The stream takes ownership of props, so they aren't freed here.
    camera.stream = pw_stream_new_simple(loop, name.c_str(), props, &kEvents, &camera);

    // The format pods stay inside this buffer and params points into it; it must not be resized
    // before the connect call below.
    std::vector<uint8_t> storage(8192);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (const Offer& offer : offers) {
        spa_rectangle size{offer.width, offer.height};
        // Any rate from 1/1 up to the offer's own is acceptable, with the offer's as the default:
        // "@60" allows a consumer to settle on 15.
        spa_fraction fastest{offer.fps, 1}, slowest{1, 1};
        params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
            SPA_FORMAT_VIDEO_format, SPA_POD_Id(camera.pixelFormat), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&fastest, &slowest, &fastest))));
    }
    // The driver flag lets the timer set the pace; the mapping flag makes the buffers' memory
    // available through plane.data, which onProcess writes to.
    if (pw_stream_connect(camera.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                          params.data(), static_cast<uint32_t>(params.size())) < 0) {
        std::fprintf(stderr, "kavlin-test-camera: cannot connect to PipeWire\n");
        std::_Exit(1);
    }
    pw_main_loop_run(camera.loop);
    // Leaves without tearing down stream or loop; the end of the process closes the connection.
    std::_Exit(0);
}
