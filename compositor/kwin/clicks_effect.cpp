#include "compositor/kwin/clicks_effect.h"

#include <time.h>

#include "compositor/kwin/pointer_buttons.h"

namespace kavlin::clicks {

namespace {

// KWin hands the change over while it handles the input event, so the
// moment it arrives is the event's, within the same millisecond; the
// signal carries no time of its own.
uint64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000U + static_cast<uint64_t>(now.tv_nsec) / 1000U;
}

}  // namespace

ClicksEffect::ClicksEffect() {
    connect(&service_, &ClicksService::watchedChanged, this, &ClicksEffect::follow);
}

void ClicksEffect::follow(bool watched) {
    if (!watched) {
        disconnect(pointer_);
        pointer_ = {};
        return;
    }
    if (pointer_) return;
    pointer_ = connect(KWin::effects, &KWin::EffectsHandler::mouseChanged, this,
                       [this](const PointerPosition& position, const PointerPosition&, Qt::MouseButtons buttons,
                              Qt::MouseButtons before, Qt::KeyboardModifiers, Qt::KeyboardModifiers) {
                           pointerChanged(position, buttons, before);
                       });
}

void ClicksEffect::pointerChanged(const PointerPosition& position, Qt::MouseButtons buttons,
                                  Qt::MouseButtons before) {
    if (buttons == before) return;
    const uint64_t time = monotonicMicroseconds();
    for (const ButtonChange& change : buttonChanges(buttons, before)) {
        service_.send(change, position.x(), position.y(), time);
    }
}

}  // namespace kavlin::clicks

KWIN_EFFECT_FACTORY(kavlin::clicks::ClicksEffect, "kavlin_clicks.json")

#include "clicks_effect.moc"
