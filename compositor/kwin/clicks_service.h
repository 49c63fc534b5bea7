// org.kavlin.Clicks on the session bus, from inside KWin: the programs that
// called Watch are told of each button press and release, each by a signal
// addressed to it alone, until it calls Unwatch or leaves the bus.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>

namespace kavlin::clicks {

struct ButtonChange;

class ClicksService : public QObject {
    Q_OBJECT
public:
    ClicksService();
    ~ClicksService() override;

    bool watched() const { return !watchers_.isEmpty(); }
    // x, y in KWin's global logical pixels; time in microseconds of
    // CLOCK_MONOTONIC.
    void send(const ButtonChange& change, double x, double y, uint64_t timeUs);

    uint32_t watch(const QString& watcher);
    void unwatch(const QString& watcher);

Q_SIGNALS:
    // From nobody watching to someone, and back.
    void watchedChanged(bool watched);

private:
    void forget(const QString& watcher);

    QDBusConnection bus_;
    QDBusServiceWatcher departures_;
    QSet<QString> watchers_;
    bool ownsName_ = false;
};

// The interface's methods as the bus calls them, each with the caller's
// message, whose sender is the watcher.
class ClicksAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kavlin.Clicks")
    // Written out, since the signal is sent to each watcher alone and so is
    // no Qt signal the generated description would show.
    Q_CLASSINFO("D-Bus Introspection",
                "  <interface name=\"org.kavlin.Clicks\">\n"
                "    <method name=\"Watch\">\n"
                "      <arg name=\"version\" type=\"u\" direction=\"out\"/>\n"
                "    </method>\n"
                "    <method name=\"Unwatch\"/>\n"
                "    <signal name=\"Button\">\n"
                "      <arg name=\"button\" type=\"u\"/>\n"
                "      <arg name=\"pressed\" type=\"b\"/>\n"
                "      <arg name=\"x\" type=\"d\"/>\n"
                "      <arg name=\"y\" type=\"d\"/>\n"
                "      <arg name=\"time\" type=\"t\"/>\n"
                "    </signal>\n"
                "  </interface>\n")
public:
    explicit ClicksAdaptor(ClicksService* service);

public Q_SLOTS:
    uint Watch(const QDBusMessage& message);
    void Unwatch(const QDBusMessage& message);

private:
    ClicksService* service_;
};

}  // namespace kavlin::clicks
