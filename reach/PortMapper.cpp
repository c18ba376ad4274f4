/*
 * Keeps the router forwarding the terminal's ports, from a worker on a thread of its own.
 * listening() posts a map to the worker, which tries NAT-PMP, then UPnP-IGD when that did not map
 * everything, records per protocol the ports it holds, and emits done; the owner passes on only
 * results for the base port it still wants. A single-shot timer repeats the map at half the lease.
 * stop() raises an atomic flag the worker reads between ports, then blocks until unmap has deleted
 * the held mappings.
 */
#include "reach/PortMapper.h"

#include "reach/Logging.h"

#include <QDeadlineTimer>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
// The library has the texts of its errors; its header declares them only on request.
#define ENABLE_STRNATPMPERR
#include <natpmp.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tellux {

using reach::MappingResult;
using reach::RouterPort;

namespace {

// UPnP's "ConflictInMappingEntry": another computer holds the port.
constexpr int kUpnpConflict = 718;

// Waits for the answer to the NAT-PMP request sent, resending as the library says, until the deadline.
int natPmpAnswer(natpmp_t& handle, natpmpresp_t& response, const QDeadlineTimer& deadline) {
    // Each pass sleeps until the library's next resend time or the deadline, whichever comes
    // first, then lets the library read an answer or resend.
    for (;;) {
        timeval wait{};
        getnatpmprequesttimeout(&handle, &wait);
        const qint64 left = deadline.remainingTime();
        // Silence until the deadline is reported as the library's try-again code.
        if (left == 0)
            return NATPMP_TRYAGAIN;
        // The extra millisecond keeps poll from waking just before the resend time: 0 s and 250000
        // µs give 251 ms, cut to 120 when only 120 remain.
        const qint64 waitMs = qBound<qint64>(0, qint64(wait.tv_sec) * 1000 + wait.tv_usec / 1000 + 1, left);
        pollfd ready{handle.s, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(waitMs));
        const int result = readnatpmpresponseorretry(&handle, &response);
        if (result != NATPMP_TRYAGAIN)
            return result;
    }
}

// A NAT-PMP handle whose requests leave from bind (a specific address), so that the router maps the
// ports to it.
struct NatPmp {
    natpmp_t handle{};
    bool open = false;

    NatPmp(const QHostAddress& gateway, const QHostAddress& bind) {
        // An IPv4 gateway is forced on the library; any other address, a null one included, lets
        // the library find the default route's gateway.
        const bool forced = gateway.protocol() == QAbstractSocket::IPv4Protocol;
        const in_addr_t forcedAddress = forced ? htonl(gateway.toIPv4Address()) : 0;
        if (const int result = initnatpmp(&handle, forced ? 1 : 0, forcedAddress); result < 0) {
            qCInfo(lcReach) << "NAT-PMP:" << strnatpmperr(result);
            return;
        }
        open = true;
        // Only a specific, non-loopback IPv4 address gets a socket of its own; otherwise the
        // library's socket stays.
        if (bind.protocol() == QAbstractSocket::IPv4Protocol && !bind.isLoopback() &&
            bind != QHostAddress::AnyIPv4)
            rebind(bind);
    }
    ~NatPmp() {
        if (open)
            closenatpmp(&handle);
    }
    NatPmp(const NatPmp&) = delete;
    NatPmp& operator=(const NatPmp&) = delete;

    // Gives the handle a socket bound to bind and connected to the gateway the library chose; the
    // library's socket is closed only once the new one is ready, so any failure leaves the handle
    // as it was.
    void rebind(const QHostAddress& bind) {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(bind.toIPv4Address());
        sockaddr_in router{};
        router.sin_family = AF_INET;
        router.sin_port = htons(NATPMP_PORT);
        router.sin_addr.s_addr = handle.gateway;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(s, reinterpret_cast<sockaddr*>(&router), sizeof router) != 0 ||
            ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK) != 0) {
            qCInfo(lcReach) << "NAT-PMP: cannot send from" << bind.toString() << ::strerror(errno);
            if (s >= 0)
                ::close(s);
            return;
        }
        ::close(handle.s);
        handle.s = s;
    }

    // Sends a mapping request and waits for its answer. The library takes the next answer that comes for
    // the answer to the request out; an answer that came late to an earlier request (one the router
    // answered twice, say) is for another port: the request is sent again and its own answer waited for.
    int request(const RouterPort& port, quint16 external, quint32 lifetime, natpmpresp_t& response,
                const QDeadlineTimer& deadline) {
        const bool tcp = port.protocol == RouterPort::Protocol::Tcp;
        for (;;) {
            if (const int sent =
                    sendnewportmappingrequest(&handle, tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP,
                                              port.number, external, lifetime);
                sent < 0)
                return sent;
            const int result = natPmpAnswer(handle, response, deadline);
            const int type = tcp ? NATPMP_RESPTYPE_TCPPORTMAPPING : NATPMP_RESPTYPE_UDPPORTMAPPING;
            // An answer counts only when both its type and its private port match this request;
            // any other keeps the loop sending again until the deadline.
            if (result < 0 ||
                (response.type == type && response.pnu.newportmapping.privateport == port.number))
                return result;
            if (deadline.hasExpired())
                return NATPMP_TRYAGAIN;
        }
    }
};

const char* upnpProtocol(const RouterPort& port) {
    return port.protocol == RouterPort::Protocol::Tcp ? "TCP" : "UDP";
}

// Whether a NAT-PMP result means that nothing answered.
bool unanswered(int result) {
    // These are the results where no reply came from a router, as against an error code the router
    // sent; the first kind lets map try UPnP, the second is reported as the router's answer.
    return result == NATPMP_TRYAGAIN || result == NATPMP_ERR_NOGATEWAYSUPPORT ||
           result == NATPMP_ERR_RECVFROM || result == NATPMP_ERR_SENDERR ||
           result == NATPMP_ERR_SOCKETERROR || result == NATPMP_ERR_CONNECTERR ||
           result == NATPMP_ERR_CANNOTGETGATEWAY;
}

} // namespace

// The side of the mapper that talks to the router, on the mapper's thread. Every call may block for a few
// seconds.
class MapperWorker : public QObject {
    Q_OBJECT

public:
    // The renewal repeats the last map with the same base and bind; as the base is unchanged, map
    // does not unmap first, and asking again for each port renews its lease.
    explicit MapperWorker(RouterSettings settings) : m_settings(std::move(settings)) {
        m_renewal.setSingleShot(true);
        connect(&m_renewal, &QTimer::timeout, this, [this] { map(m_base, m_bind); });
    }
    ~MapperWorker() override { dropIgd(); }

    // Set from the mapper's thread: a stop does not wait for the rest of a mapping under way.
    std::atomic<bool> stopping = false;

    void map(quint16 base, QHostAddress bind) {
        if (stopping)
            return;
        // A new base port first removes the old one's mappings; on the first call, with m_base 0,
        // both lists are empty and nothing is deleted.
        if (base != m_base)
            unmap();
        m_base = base;
        m_bind = std::move(bind);
        const QList<RouterPort> ports = reach::portsFor(base);
        MappingResult result;
        std::optional<MappingResult> answer;
        if (m_settings.natPmp)
            answer = mapNatPmp(ports);
        // UPnP is asked only when NAT-PMP gave no answer or an incomplete one; its result replaces
        // NAT-PMP's only when NAT-PMP was silent or UPnP mapped everything, so an incomplete
        // NAT-PMP answer beats an incomplete UPnP one.
        if ((!answer || !answer->complete()) && m_settings.upnp && !stopping) {
            if (std::optional<MappingResult> upnp = mapUpnp(ports); upnp && (!answer || upnp->complete()))
                answer = upnp;
        }
        if (answer)
            result = *answer;
        qCInfo(lcReach) << "mapping of base port" << base << ":" << reach::resultLine(result, base);
        // Renewed only after a router answered: a 3600 s lease starts the timer for 1800000 ms.
        if (result.answered)
            m_renewal.start(m_settings.leaseSeconds * 1000 / 2);
        emit done(result, base);
    }

    // Removes what this worker holds, with one deadline for all NAT-PMP deletions; both lists are
    // emptied even when the router cannot be reached, and stopping is not read here.
    void unmap() {
        m_renewal.stop();
        const QDeadlineTimer deadline(m_settings.answerLimitMs);
        if (!m_natPmpMapped.isEmpty()) {
            NatPmp natPmp(m_settings.natPmpGateway, m_bind);
            for (const RouterPort& port : std::exchange(m_natPmpMapped, {})) {
                natpmpresp_t response{};
                // External port 0 with lifetime 0 asks the router to delete the mapping of this
                // private port.
                if (natPmp.open && !deadline.hasExpired())
                    natPmp.request(port, 0, 0, response, deadline);
            }
        }
        for (const RouterPort& port : std::exchange(m_upnpMapped, {})) {
            const QByteArray number = QByteArray::number(port.number);
            if (m_igd)
                UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype, number.constData(),
                                       upnpProtocol(port), nullptr);
        }
        dropIgd();
    }

signals:
    void done(tellux::reach::MappingResult result, quint16 base);

private:
    // The public address is asked first: only a reply to it shows the router speaks NAT-PMP, and
    // silence returns nothing, so map goes on to UPnP.
    std::optional<MappingResult> mapNatPmp(const QList<RouterPort>& ports) {
        NatPmp natPmp(m_settings.natPmpGateway, m_bind);
        if (!natPmp.open)
            return std::nullopt;
        const QDeadlineTimer deadline(m_settings.answerLimitMs);
        natpmpresp_t response{};
        int result = sendpublicaddressrequest(&natPmp.handle);
        if (result >= 0)
            result = natPmpAnswer(natPmp.handle, response, deadline);
        if (unanswered(result)) {
            qCInfo(lcReach) << "NAT-PMP: no answer:" << strnatpmperr(result);
            return std::nullopt;
        }
        MappingResult mapping;
        mapping.answered = true;
        mapping.protocol = QStringLiteral("NAT-PMP");
        if (result < 0) {
            mapping.error = QString::fromLatin1(strnatpmperr(result));
            return mapping;
        }
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &response.pnu.publicaddress.addr, address, sizeof address);
        mapping.externalAddress = QString::fromLatin1(address);
        // A fresh deadline, so the port requests get their own answerLimitMs after the address
        // question.
        const QDeadlineTimer mappingDeadline(m_settings.answerLimitMs);
        for (const RouterPort& port : ports) {
            if (stopping)
                break;
            response = {};
            result = natPmp.request(port, port.number, static_cast<quint32>(m_settings.leaseSeconds),
                                    response, mappingDeadline);
            if (result < 0) {
                qCInfo(lcReach) << "NAT-PMP: port" << port.number << strnatpmperr(result);
                // The error becomes the result's only when every port has failed and the last
                // failure came from the router, not from silence.
                mapping.failed << port;
                if (!unanswered(result) && mapping.failed.size() == ports.size())
                    mapping.error = QString::fromLatin1(strnatpmperr(result));
                continue;
            }
            if (response.pnu.newportmapping.mappedpublicport != port.number) {
                // The router offered another port: the one asked for is another computer's. Ours goes.
                natpmpresp_t dropped{};
                natPmp.request(port, 0, 0, dropped, mappingDeadline);
                mapping.taken << port;
                continue;
            }
            m_natPmpMapped << port;
        }
        // With an error set, the per-port failures are dropped: the error speaks for all of them.
        if (!mapping.error.isEmpty())
            mapping.failed.clear();
        return mapping;
    }

    std::optional<MappingResult> mapUpnp(const QList<RouterPort>& ports) {
        int error = 0;
        // A specific address is handed to discovery to search from; null, loopback and the
        // any-addresses leave the choice to the library.
        const QByteArray bind = m_bind.isNull() || m_bind.isLoopback() || m_bind == QHostAddress::Any ||
                                        m_bind == QHostAddress::AnyIPv4
                                    ? QByteArray()
                                    : m_bind.toString().toLatin1();
        UPNPDev* devices = upnpDiscover(m_settings.answerLimitMs, bind.isEmpty() ? nullptr : bind.constData(),
                                        nullptr, 0, 0, 2, &error);
        if (!devices) {
            qCInfo(lcReach) << "UPnP: no device answered" << error;
            return std::nullopt;
        }
        // Earlier URLs are freed before GetValidIGD fills m_urls anew.
        dropIgd();
        char lan[64] = {};
        // found is 0 when no IGD is found and 1 for a connected one; lan receives this computer's
        // address toward the router, used as the mappings' client.
        const int found = UPNP_GetValidIGD(devices, &m_urls, &m_data, lan, sizeof lan);
        freeUPNPDevlist(devices);
        if (found == 0)
            return std::nullopt;
        // m_urls now holds what GetValidIGD filled, so the flag lets dropIgd free it even when the
        // gateway is not usable.
        m_igd = true;
        MappingResult mapping;
        mapping.answered = true;
        mapping.protocol = QStringLiteral("UPnP");
        if (found != 1) {
            mapping.error = QStringLiteral("no connected gateway");
            return mapping;
        }
        char external[40] = {};
        if (UPNP_GetExternalIPAddress(m_urls.controlURL, m_data.first.servicetype, external) == 0)
            mapping.externalAddress = QString::fromLatin1(external);
        const QByteArray lease = QByteArray::number(m_settings.leaseSeconds);
        for (const RouterPort& port : ports) {
            if (stopping)
                break;
            const QByteArray number = QByteArray::number(port.number);
            char client[64] = {}, internalPort[8] = {}, description[80] = {}, enabled[8] = {},
                 duration[16] = {};
            // An existing entry for this port whose client is not this computer's LAN address
            // belongs to another computer, so it is marked taken and left alone; one for this
            // computer is requested again.
            if (UPNP_GetSpecificPortMappingEntry(m_urls.controlURL, m_data.first.servicetype,
                                                 number.constData(), upnpProtocol(port), nullptr, client,
                                                 internalPort, description, enabled, duration) == 0 &&
                qstrcmp(client, lan) != 0) {
                mapping.taken << port;
                continue;
            }
            const int result = UPNP_AddPortMapping(m_urls.controlURL, m_data.first.servicetype,
                                                   number.constData(), number.constData(), lan, "TELLUX",
                                                   upnpProtocol(port), nullptr, lease.constData());
            if (result == 0)
                m_upnpMapped << port;
            else if (result == kUpnpConflict)
                mapping.taken << port;
            else {
                qCInfo(lcReach) << "UPnP: port" << port.number << strupnperror(result);
                mapping.failed << port;
                if (mapping.failed.size() == ports.size())
                    mapping.error = QString::fromLatin1(strupnperror(result));
            }
        }
        if (!mapping.error.isEmpty())
            mapping.failed.clear();
        return mapping;
    }

    // The flag makes FreeUPNPUrls run once, whether called from unmap, a new discovery or the
    // destructor.
    void dropIgd() {
        if (!m_igd)
            return;
        FreeUPNPUrls(&m_urls);
        m_igd = false;
    }

    const RouterSettings m_settings;
    quint16 m_base = 0;
    QHostAddress m_bind;
    // Parented to the worker so moveToThread takes the timer along, and it starts and fires on the
    // worker's thread.
    QTimer m_renewal{this};
    // The ports this worker mapped per protocol, which unmap deletes.
    QList<RouterPort> m_natPmpMapped;
    QList<RouterPort> m_upnpMapped;
    bool m_igd = false;
    UPNPUrls m_urls{};
    IGDdatas m_data{};
};

PortMapper::PortMapper(RouterSettings settings, QObject* parent)
    : QObject(parent), m_worker(new MapperWorker(std::move(settings))) {
    qRegisterMetaType<reach::MappingResult>();
    m_thread.setObjectName(QStringLiteral("port mapper"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    // The lambda's context is this, so it runs on the owner's thread, where m_base and m_stopped
    // are read.
    connect(m_worker, &MapperWorker::done, this, [this](const MappingResult& result, quint16 base) {
        // A result for a base port left meanwhile is nobody's.
        if (!m_stopped && base == m_base)
            emit mapped(result, base);
    });
    m_thread.start();
}

// stop runs first, while the thread still handles events, so unmap can run on it; only then is the
// thread ended.
PortMapper::~PortMapper() {
    stop();
    m_thread.quit();
    m_thread.wait();
}

void PortMapper::listening(quint16 base, const QHostAddress& bind) {
    // A repeated base port asks for nothing, even with another bind address; after stop nothing
    // more is mapped.
    if (m_stopped || base == m_base)
        return;
    m_base = base;
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, base, bind] { worker->map(base, bind); });
}

void PortMapper::stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    // Set directly, not posted, so a map under way sees it between ports and ends early; the
    // blocking call then waits until that map has returned and unmap has run.
    m_worker->stopping = true;
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->unmap(); }, Qt::BlockingQueuedConnection);
}

} // namespace tellux

#include "PortMapper.moc"
