#include "compositor/kwin/clicks_service.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include "compositor/kwin/pointer_buttons.h"

namespace kavlin::clicks {

namespace {

constexpr auto kName = "org.kavlin.Clicks";
constexpr auto kPath = "/org/kavlin/Clicks";
constexpr auto kInterface = "org.kavlin.Clicks";
constexpr uint32_t kVersion = 1;

}  // namespace

ClicksService::ClicksService()
    : bus_(QDBusConnection::sessionBus()),
      departures_(QString(), bus_, QDBusServiceWatcher::WatchForUnregistration) {
    new ClicksAdaptor(this);
    connect(&departures_, &QDBusServiceWatcher::serviceUnregistered, this, &ClicksService::forget);
    if (!bus_.registerObject(QString::fromLatin1(kPath), this)) {
        qWarning("kavlin_clicks: %s is taken on the session bus: no clicks are told", kPath);
        return;
    }
    ownsName_ = bus_.registerService(QString::fromLatin1(kName));
    if (!ownsName_) qWarning("kavlin_clicks: %s is owned by another program: no clicks are told", kName);
}

ClicksService::~ClicksService() {
    if (ownsName_) bus_.unregisterService(QString::fromLatin1(kName));
    bus_.unregisterObject(QString::fromLatin1(kPath));
}

uint32_t ClicksService::watch(const QString& watcher) {
    if (watchers_.contains(watcher)) return kVersion;
    const bool wasWatched = watched();
    watchers_.insert(watcher);
    departures_.addWatchedService(watcher);
    // A caller that left before its departure was watched for would be kept
    // for ever: the bus is asked once more, after the watch, without waiting
    // for its answer in the compositor's thread.
    auto* check = new QDBusPendingCallWatcher(bus_.interface()->asyncCall(QStringLiteral("NameHasOwner"), watcher),
                                              this);
    connect(check, &QDBusPendingCallWatcher::finished, this, [this, watcher](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<bool> present = *call;
        if (present.isValid() && !present.value()) forget(watcher);
        call->deleteLater();
    });
    if (!wasWatched) Q_EMIT watchedChanged(true);
    return kVersion;
}

void ClicksService::unwatch(const QString& watcher) { forget(watcher); }

void ClicksService::forget(const QString& watcher) {
    if (!watchers_.remove(watcher)) return;
    departures_.removeWatchedService(watcher);
    if (!watched()) Q_EMIT watchedChanged(false);
}

void ClicksService::send(const ButtonChange& change, double x, double y, uint64_t timeUs) {
    for (const QString& watcher : std::as_const(watchers_)) {
        QDBusMessage signal = QDBusMessage::createTargetedSignal(watcher, QString::fromLatin1(kPath),
                                                                 QString::fromLatin1(kInterface),
                                                                 QStringLiteral("Button"));
        signal << change.button << change.pressed << x << y << static_cast<qulonglong>(timeUs);
        bus_.send(signal);
    }
}

ClicksAdaptor::ClicksAdaptor(ClicksService* service) : QDBusAbstractAdaptor(service), service_(service) {}

uint ClicksAdaptor::Watch(const QDBusMessage& message) { return service_->watch(message.service()); }

void ClicksAdaptor::Unwatch(const QDBusMessage& message) { service_->unwatch(message.service()); }

}  // namespace kavlin::clicks
