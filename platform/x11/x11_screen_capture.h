// The screen capture service on X11.
#pragma once

#include "contracts/media/screen_capture.h"

namespace kavlin {

// Keeps no state of its own: a content request returns at once and answers through its completion,
// and each createStream call makes a new stream.
class X11ScreenCaptureService final : public ScreenCaptureService {
public:
    void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                             ShareableContentCompletion completion) override;
    std::shared_ptr<CaptureStream> createStream(const ContentFilter& filter,
                                                const StreamConfiguration& configuration) override;
};

}  // namespace kavlin
