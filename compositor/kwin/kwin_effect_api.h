// What differs between the two KWin releases this effect is built against,
// kept here: KWin 5.27 (Debian 12) ships its effect API as libkwineffects
// with flat headers and hands effects the pointer in whole pixels; KWin 6
// (Debian 13) ships it inside libkwin under effect/ and in fractional
// logical pixels. The signal the effect follows reads the same on both.
#pragma once

#if KAVLIN_KWIN_MAJOR >= 6
#include <effect/effect.h>
#include <effect/effecthandler.h>
#else
#include <kwineffects.h>
#endif

#include <QPointF>

namespace kavlin::clicks {

#if KAVLIN_KWIN_MAJOR >= 6
using PointerPosition = QPointF;
#else
using PointerPosition = QPoint;
#endif

}  // namespace kavlin::clicks
