#include "platform/pipewire/pipewire_video_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <cerrno>

#include "platform/pipewire/video_format_offer.h"

namespace kavlin::pipewire {

namespace {

constexpr const char* kDomain = "PipeWire";

// Pictures are copied out as soon as they arrive; a few buffers let the node
// fill the next while one is copied.
constexpr int kBufferCount = 4;
// Damage regions asked room for in each buffer.
constexpr int kDamageRegions = 16;

std::string subjectOf(const VideoRequest& request) {
    return request.subject.empty() ? "the PipeWire node" : request.subject;
}

// The subject at the start of a sentence.
std::string sentence(std::string subject, const std::string& rest) {
    // Only a plain a to z is raised, so "the PipeWire node" becomes "The PipeWire node" and a
    // subject that starts otherwise stays as it is.
    if (!subject.empty() && subject[0] >= 'a' && subject[0] <= 'z') subject[0] = static_cast<char>(subject[0] - 'a' + 'A');
    return subject + rest;
}

// A crop region that lies within a picture of this size, else nothing.
std::optional<PixelRect> cropWithin(const spa_meta_region& meta, int width, int height) {
    if (!spa_meta_region_is_valid(&meta)) return std::nullopt;
    // Positions are signed and sizes unsigned 32-bit numbers; in 64 bits their sums cannot wrap
    // round and slip past the check below. In a picture 1920 wide, x 1800 with width 200 ends at
    // 2000 and is refused.
    int64_t x = meta.region.position.x, y = meta.region.position.y;
    int64_t right = x + meta.region.size.width, bottom = y + meta.region.size.height;
    if (x < 0 || y < 0 || right > width || bottom > height) return std::nullopt;
    return PixelRect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(meta.region.size.width),
                     static_cast<int>(meta.region.size.height)};
}

// The bounds of the damage regions, which end at the first invalid one.
PixelRect damageBounds(spa_meta& damage) {
    // Stays as it is when the very first region is invalid, so no damage gives the default
    // rectangle.
    PixelRect all;
    spa_meta_region* region;
    spa_meta_for_each(region, &damage) {
        if (!spa_meta_region_is_valid(region)) break;
        all = bounds(all, PixelRect{region->region.position.x, region->region.position.y,
                                    static_cast<int>(region->region.size.width),
                                    static_cast<int>(region->region.size.height)});
    }
    return all;
}

}  // namespace

// Kept on the heap because the stream links the hook into its list by address.
struct PipeWireVideoStream::Hook {
    spa_hook hook{};
};

struct StreamEvents {
    static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto& stream = *static_cast<PipeWireVideoStream*>(data);
        stream.state_ = state;
        if (state == PW_STREAM_STATE_ERROR) stream.error_ = error ? error : "stream error";
        if (state == PW_STREAM_STATE_STREAMING) stream.flowed_ = true;
        // A node that goes away takes the stream from streaming through
        // paused to unconnected (mutter's, when its monitor is removed).
        if (stream.flowed_ && !stream.ended_ &&
            (state == PW_STREAM_STATE_UNCONNECTED || state == PW_STREAM_STATE_ERROR)) {
            stream.ended_ = true;
            if (stream.endHandler_)
                stream.endHandler_(state == PW_STREAM_STATE_ERROR ? stream.error_ : "its node went away");
        }
        stream.connection_->signal();
    }

    static void paramChanged(void* data, uint32_t id, const spa_pod* param) {
        auto& stream = *static_cast<PipeWireVideoStream*>(data);
        // A null format means the old one was withdrawn; the last size is kept until another is
        // settled.
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        {
            // Pixel format and size change together, so that process() never pairs a new width
            // with an old height.
            std::lock_guard lock(stream.formatMutex_);
            stream.pixelFormat_ = info.format;
            stream.width_ = static_cast<int>(info.size.width);
            stream.height_ = static_cast<int>(info.size.height);
        }

        // Ask for the time stamp of each picture, and the pointer and the
        // crop region when wanted; the buffers are the node's to size.
        uint8_t storage[1024];
        // The pods are written into storage and the pointers in params lead there, so both must
        // last until pw_stream_update_params() has taken its copy.
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        // Two entries are always sent and up to three depend on what was asked for, which fills
        // the array exactly; a further one needs a larger array.
        const spa_pod* params[5];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // Prefers four buffers and takes 2 to 16. Only plain memory and memory file descriptors
        // are accepted, since the pictures are read by the processor.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(kBufferCount, 2, 16), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        uint32_t count = 2;
        // The pointer's picture varies in size, so a range is offered: room for side 64 preferred,
        // from side 1 up to kMaxCursorSide.
        if (stream.cursorHandler_)
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(static_cast<int>(cursorMetadataSize(64)),
                                         static_cast<int>(cursorMetadataSize(1)),
                                         static_cast<int>(cursorMetadataSize(kMaxCursorSide)))));
        if (stream.wantsCrop_)
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoCrop),
                SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_region))));
        // Room for as many regions as a compositor is likely to send; the
        // node marks the end of fewer with an invalid one.
        if (stream.wantsDamage_)
            params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
                SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(static_cast<int>(sizeof(spa_meta_region) * kDamageRegions),
                                         static_cast<int>(sizeof(spa_meta_region)),
                                         static_cast<int>(sizeof(spa_meta_region) * kDamageRegions))));
        pw_stream_update_params(stream.stream_, params, count);
    }

    static void process(void* data) {
        auto& stream = *static_cast<PipeWireVideoStream*>(data);
        VideoFrame frame;
        {
            // The format is copied once and the mutex let go before any handler runs, so a slow
            // handler does not hold up a format change.
            std::lock_guard lock(stream.formatMutex_);
            frame.pixelFormat = stream.pixelFormat_;
            frame.width = stream.width_;
            frame.height = stream.height_;
        }
        // Empties the queue, handing over each picture and not just the newest.
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream.stream_)) {
            take(stream, *buffer->buffer, frame);
            // The node may overwrite the buffer from here on, so a handler has to copy what it
            // wants of frame.data before it returns.
            pw_stream_queue_buffer(stream.stream_, buffer);
        }
    }

    static void take(PipeWireVideoStream& stream, spa_buffer& buffer, VideoFrame frame) {
        // A buffer without a valid region (one that carries only the
        // pointer) leaves the last one in force.
        if (stream.wantsCrop_)
            if (auto* region = static_cast<spa_meta_region*>(
                    spa_buffer_find_meta_data(&buffer, SPA_META_VideoCrop, sizeof(spa_meta_region))))
                if (std::optional<PixelRect> crop = cropWithin(*region, frame.width, frame.height)) stream.crop_ = crop;
        frame.crop = stream.crop_;
        if (stream.wantsDamage_)
            if (spa_meta* damage = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage)) frame.damage = damageBounds(*damage);
        auto* header =
            static_cast<spa_meta_header*>(spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && header->pts > 0) frame.monotonicNanoseconds = header->pts;
        const spa_data& plane = buffer.datas[0];
        const bool picture = plane.data && plane.chunk && plane.chunk->size > 0 && frame.width > 0;
        // A buffer may carry only a pointer that moved, without a picture:
        // it is timed by its arrival (mutter's come at once; KWin's bear
        // stamps that put a window recording's moves outside it), while the
        // stamp of a picture is when the pointer was where it shows it.
        if (stream.cursorHandler_)
            if (const spa_meta* meta = spa_buffer_find_meta(&buffer, SPA_META_Cursor))
                if (std::optional<StreamCursor> cursor = readStreamCursor(meta->data, meta->size)) {
                    if (picture) cursor->monotonicNanoseconds = frame.monotonicNanoseconds;
                    stream.cursorHandler_(*cursor, frame.width, stream.crop_);
                }
        if (picture) {
            frame.stride = plane.chunk->stride;
            frame.data = static_cast<const uint8_t*>(plane.data) + plane.chunk->offset;
            if (frame.stride > 0 && static_cast<int64_t>(frame.stride) * frame.height <= plane.chunk->size)
                stream.handler_(frame);
        }
    }

    // One table for all streams, kept for the life of the process because each listener points to
    // it.
    static const pw_stream_events& events() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = stateChanged;
            e.param_changed = paramChanged;
            e.process = process;
            return e;
        }();
        return events;
    }
};

PipeWireVideoStream::PipeWireVideoStream(std::shared_ptr<PipeWireConnection> connection, const std::string& name,
                                         FrameHandler handler)
    : connection_(std::move(connection)), handler_(std::move(handler)), hook_(std::make_unique<Hook>()) {
    // pw_stream_new() takes over these properties whether it succeeds or not, so they are not
    // freed here.
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                             PW_KEY_NODE_NAME, name.c_str(), nullptr);
    // Without its properties the stream would have no name and no media
    // class: connect then says it could not be made.
    stream_ = props ? pw_stream_new(connection_->core(), name.c_str(), props) : nullptr;
    if (stream_) pw_stream_add_listener(stream_, &hook_->hook, &StreamEvents::events(), this);
}

PipeWireVideoStream::~PipeWireVideoStream() {
    // Released at the end of the body, before connection_ is let go, so that the connection never
    // stops its thread with the loop locked.
    PipeWireConnection::Lock lock(*connection_);
    if (!stream_) return;
    // Removed first, so that the state changes caused by destroying the stream do not call back
    // into an object on its way out.
    spa_hook_remove(&hook_->hook);
    pw_stream_destroy(stream_);
}

std::optional<Error> PipeWireVideoStream::connect(const std::string& target, const VideoRequest& request,
                                                  CursorHandler cursorHandler) {
    subject_ = subjectOf(request);
    if (!stream_) return Error{kDomain, 0, "Cannot make a PipeWire stream"};
    // These are set before the stream connects because the events read them, some from the data
    // thread; they must not change while it runs.
    cursorHandler_ = std::move(cursorHandler);
    wantsCrop_ = request.crop;
    wantsDamage_ = request.damage;
    // A region from an earlier connection belongs to another picture.
    crop_.reset();
    pw_properties* props = pw_properties_new(PW_KEY_TARGET_OBJECT, target.c_str(),
                                             // Another node in its place would be a different picture.
                                             PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    // Without the target the session manager would link any source.
    if (!props) return Error{kDomain, ENOMEM, "Cannot name the target of " + subject_};
    pw_stream_update_properties(stream_, &props->dict);
    // The stream has copied the entries by now, and unlike in the constructor the properties are
    // still owned here.
    pw_properties_free(props);

    // All format pods share these 4096 bytes and params points into them, so the vector must
    // neither be resized nor go away before pw_stream_connect() returns. A longer list of formats
    // may need more room.
    std::vector<uint8_t> storage(4096);
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (uint32_t pixelFormat : request.pixelFormats)
        params.push_back(buildVideoFormatRequest(builder, pixelFormat, request.size, request.framesPerSecond));
    int result =
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          // Pictures are taken on PipeWire's real-time data thread: a
                          // consumer that misses its turn in the graph loses the picture.
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                       PW_STREAM_FLAG_DONT_RECONNECT | PW_STREAM_FLAG_RT_PROCESS),
                          params.data(), static_cast<uint32_t>(params.size()));
    // PipeWire returns the error number negated; the Error carries it as a positive one. A result
    // of 0 or more says only that the request went out, and linking and formats are settled later.
    if (result < 0) return Error{kDomain, -result, "Cannot connect to " + subject_ + ": " + spa_strerror(result)};
    return std::nullopt;
}

std::optional<Error> PipeWireVideoStream::waitUntilStreaming(double seconds) {
    timespec deadline;
    // An absolute deadline, because any signal on the connection ends a single wait and must not
    // restart the time.
    pw_thread_loop_get_time(connection_->loop(), &deadline, static_cast<int64_t>(seconds * SPA_NSEC_PER_SEC));
    // The state is checked before the first sleep, so a stream that is already running returns at
    // once.
    while (state_ != PW_STREAM_STATE_STREAMING) {
        if (state_ == PW_STREAM_STATE_ERROR) return Error{kDomain, 0, sentence(subject_, " cannot deliver: " + error_)};
        if (connection_->broken()) return Error{kDomain, 0, "The PipeWire server went away"};
        // The width tells how far it got: above 0 a format was settled but no pictures started,
        // otherwise no format was agreed. It is read without formatMutex_, since its writer runs
        // on the loop's thread and the lock held here keeps that out.
        if (pw_thread_loop_timed_wait_full(connection_->loop(), &deadline) != 0)
            return Error{kDomain, 0,
                         sentence(subject_, width_ > 0 ? " did not start; it may be in use"
                                                       : " offers none of the formats asked for, or is in use")};
    }
    return std::nullopt;
}

void PipeWireVideoStream::disconnect() {
    // Our own ending is no loss.
    ended_ = true;
    if (stream_) pw_stream_disconnect(stream_);
}

// The id is the stream's own node, not the camera's, and is also invalid until the server has made
// that node.
uint32_t PipeWireVideoStream::nodeId() const { return stream_ ? pw_stream_get_node_id(stream_) : SPA_ID_INVALID; }

}  // namespace kavlin::pipewire
