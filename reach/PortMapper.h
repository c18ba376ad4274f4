#pragma once

#include "reach/RouterPorts.h"

#include <QHostAddress>
#include <QObject>
#include <QThread>

namespace tellux {

// Which routers are asked, and how.
struct RouterSettings {
    bool natPmp = true;
    bool upnp = true;
    // The NAT-PMP gateway; null: the default route's.
    QHostAddress natPmpGateway;
    // A router that has not answered within this long is given up, per protocol.
    int answerLimitMs = 2000;
    // Leases run out by themselves after a crash; they are renewed at half their time.
    int leaseSeconds = 3600;
};

class MapperWorker;

// Asks the router to forward this terminal's ports to it (reach::portsFor), with NAT-PMP first and then
// UPnP-IGD, external ports equal to internal ones. The router is spoken to on a thread of its own, so a
// router that is slow or silent delays nothing else. A lease is renewed before it runs out, the ports are
// mapped afresh when the base port changes, and every mapping is removed by stop() (also on destruction).
class PortMapper : public QObject {
    Q_OBJECT

public:
    explicit PortMapper(RouterSettings settings, QObject* parent = nullptr);
    ~PortMapper() override;

    // The terminal listens on base (from bind, when it is a specific address): maps its ports, unless
    // they already are.
    void listening(quint16 base, const QHostAddress& bind = {});
    // Removes every mapping, waiting a few seconds at most for the router.
    void stop();

signals:
    // What came of a mapping (also of each renewal).
    void mapped(tellux::reach::MappingResult result, quint16 base);

private:
    QThread m_thread;
    MapperWorker* m_worker = nullptr;
    quint16 m_base = 0;
    bool m_stopped = false;
};

} // namespace tellux
