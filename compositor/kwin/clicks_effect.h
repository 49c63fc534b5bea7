// The KWin effect that tells the recorder of mouse presses on a Wayland
// session: KWin sees every button change, over Wayland and X clients alike,
// and hands it to effects; a program of the session sees none of those over
// Wayland clients. It draws nothing.
#pragma once

#include <QMetaObject>

#include "compositor/kwin/clicks_service.h"
#include "compositor/kwin/kwin_effect_api.h"

namespace kavlin::clicks {

class ClicksEffect : public KWin::Effect {
    Q_OBJECT
public:
    ClicksEffect();

    // Never in KWin's painting: KWin then spends nothing on it per frame.
    bool isActive() const override { return false; }

private:
    // The pointer is followed only while someone watches.
    void follow(bool watched);
    void pointerChanged(const PointerPosition& position, Qt::MouseButtons buttons, Qt::MouseButtons before);

    ClicksService service_;
    QMetaObject::Connection pointer_;
};

}  // namespace kavlin::clicks
