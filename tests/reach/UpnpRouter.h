/*
 * Runs a UPnP-IGD responder for tests. The constructor opens and binds both sockets, then starts
 * one thread. Its run() loop polls the sockets, passing SSDP datagrams to search() and HTTP
 * connections to serve(); serve() reads one whole request and hands it to answer(). answer()
 * either serves the XML built by description() or dispatches a SOAP action. Table actions work on
 * the inherited m_table under m_mutex and call tell() once the lock is released. The owning thread
 * reaches the loop through the atomics m_stop and m_errorCode.
 */
#pragma once

// A UPnP-IGD router of the tests' own, on an address of a network namespace and a thread of its own: it
// answers an SSDP search (UDP 1900, group 239.255.255.250) with where its description is, serves that
// description over HTTP, and answers the SOAP actions of WANIPConnection a client needs to map ports
// (GetStatusInfo, GetExternalIPAddress, GetSpecificPortMappingEntry, AddPortMapping,
// DeletePortMapping), keeping a table of mappings (RouterTable). It can refuse every mapping with
// a UPnP error. Every change of the table is told to changed, on its thread.
//
//   search  M-SEARCH * HTTP/1.1 ... ST: <type>       answer  HTTP/1.1 200 OK ... ST: <type>,
//                                                            LOCATION: http://<address>:<port>/rootDesc.xml
//   action  POST /ctl/IPConn, SOAPAction: "<service>#<action>", arguments as <NewName>value</NewName>
//   answer  200 with <u:<action>Response>, or 500 with a UPnPError's errorCode

#include "tests/reach/RouterTable.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace tellux::test {

class UpnpRouter : public RouterTable {
public:
    // Port of the description and control server, bound on the router's own address. base() writes
    // it into both the SSDP LOCATION and the description's URLBase.
    static constexpr quint16 kHttpPort = 5000;

    // Both sockets are opened and the thread is started even when binding fails, so callers must
    // check isBound(). The SSDP socket binds port 1900 on every address (any stays zeroed, so
    // INADDR_ANY) and joins the multicast group on the interface of address. The HTTP socket binds
    // address:kHttpPort.
    UpnpRouter(const QHostAddress& address, const QHostAddress& external, Changed changed)
        : RouterTable(std::move(changed)), m_address(address), m_external(external) {
        m_ssdp = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int yes = 1;
        ::setsockopt(m_ssdp, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(1900);
        ip_mreq group{};
        group.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
        group.imr_interface.s_addr = htonl(address.toIPv4Address());
        m_http = ::socket(AF_INET, SOCK_STREAM, 0);
        ::setsockopt(m_http, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(kHttpPort);
        local.sin_addr.s_addr = htonl(address.toIPv4Address());
        // The && chain stops at the first failing call, so m_bound is true only when the bind, the
        // group join, the second bind and listen all succeeded.
        m_bound = ::bind(m_ssdp, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
                  ::setsockopt(m_ssdp, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0 &&
                  ::bind(m_http, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                  ::listen(m_http, 8) == 0;
        // Started last, once both socket fields hold their descriptors, because run() polls them
        // at once.
        m_thread = std::thread([this] { run(); });
    }
    ~UpnpRouter() {
        // run() sees m_stop within one 20 ms poll timeout, so join() returns promptly. The sockets
        // are closed only after the thread has stopped using them.
        m_stop = true;
        m_thread.join();
        ::close(m_ssdp);
        ::close(m_http);
    }
    bool isBound() const { return m_bound; }
    // Every AddPortMapping is answered with this UPnP error (0: mapped).
    void setErrorCode(int code) { m_errorCode = code; }

private:
    static constexpr char kService[] = "urn:schemas-upnp-org:service:WANIPConnection:1";

    void run() {
        while (!m_stop) {
            pollfd ready[2] = {{m_ssdp, POLLIN, 0}, {m_http, POLLIN, 0}};
            // The timeout bounds how long a stop waits; a timeout or poll error simply loops back
            // to check m_stop.
            if (::poll(ready, 2, 20) <= 0)
                continue;
            // Both sockets can be ready in one turn; each is handled once per turn, SSDP first.
            if (ready[0].revents & POLLIN)
                search();
            if (ready[1].revents & POLLIN)
                serve();
        }
    }

    void search() {
        char bytes[2048];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // Reads one datagram of at most 2048 bytes. A failed read gives size <= 0 and an empty
        // request, which the M-SEARCH check then drops.
        const ssize_t size =
            ::recvfrom(m_ssdp, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        const QByteArray request(bytes, size > 0 ? static_cast<int>(size) : 0);
        if (!request.startsWith("M-SEARCH"))
            return;
        // ST is matched only after a CRLF, so never on the request line. Its value runs to the
        // next CR, and the header name matches in any case.
        static const QRegularExpression st(QStringLiteral("\\r\\nST:\\s*([^\\r]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
        const QString type = st.match(QString::fromLatin1(request)).captured(1).trimmed();
        // Only searches for the gateway or its connection service, or the two catch-all targets,
        // are answered. For example, ST urn:schemas-upnp-org:device:InternetGatewayDevice:1 is
        // answered, while ST urn:schemas-upnp-org:device:MediaServer:1 is silently ignored.
        if (!type.contains(u"InternetGatewayDevice") && !type.contains(u"WANIPConnection") &&
            type != u"ssdp:all" && type != u"upnp:rootdevice")
            return;
        // The reply echoes the searched type in ST and USN and goes unicast back to the sender's
        // address and port.
        const QByteArray answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + type.toLatin1() +
                                  "\r\nUSN: uuid:" + kUuid + "::" + type.toLatin1() +
                                  "\r\nEXT:\r\nSERVER: Linux UPnP/1.1 tests/1.0\r\nLOCATION: " + base() +
                                  "/rootDesc.xml\r\n\r\n";
        ::sendto(m_ssdp, answer.constData(), static_cast<size_t>(answer.size()), 0,
                 reinterpret_cast<sockaddr*>(&from), fromLength);
    }

    QByteArray base() const {
        return "http://" + m_address.toString().toLatin1() + ':' + QByteArray::number(kHttpPort);
    }

    // One request per connection, as the client closes after each.
    void serve() {
        // run() calls this only after poll reported the listening socket readable; a failed accept
        // just ends the turn.
        const int client = ::accept(m_http, nullptr, nullptr);
        if (client < 0)
            return;
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        // This peer address is what DeletePortMapping compares against a mapping's host.
        const QString host = QHostAddress(ntohl(peer.sin_addr.s_addr)).toString();
        QByteArray request;
        qsizetype headerEnd = -1;
        qsizetype length = 0;
        // Reads until the headers have ended and Content-Length body bytes have followed them. For
        // example, headers ending at index 100 with Content-Length 300 need 100 + 4 + 300 = 404
        // bytes. Five seconds of silence or a closed connection stops reading early, and whatever
        // arrived is answered anyway.
        while (headerEnd < 0 || request.size() < headerEnd + 4 + length) {
            pollfd ready{client, POLLIN, 0};
            char bytes[4096];
            if (::poll(&ready, 1, 5000) <= 0)
                break;
            const ssize_t read = ::recv(client, bytes, sizeof bytes, 0);
            if (read <= 0)
                break;
            request.append(bytes, read);
            if (headerEnd < 0 && (headerEnd = request.indexOf("\r\n\r\n")) >= 0) {
                static const QRegularExpression contentLength(
                    QStringLiteral("\\r\\nContent-Length:\\s*(\\d+)"),
                    QRegularExpression::CaseInsensitiveOption);
                // Content-Length is looked for only within the headers. If it is absent, the
                // capture is empty, toLongLong gives 0, and reading stops at the blank line.
                length = contentLength.match(QString::fromLatin1(request.first(headerEnd + 2)))
                             .captured(1)
                             .toLongLong();
            }
        }
        const QByteArray reply = answer(request, host);
        // Loops because send may accept only part of the reply. MSG_NOSIGNAL turns a hung-up peer
        // into an error return, which ends the loop, instead of SIGPIPE.
        for (qsizetype sent = 0; sent < reply.size();) {
            const ssize_t n = ::send(client, reply.constData() + sent,
                                     static_cast<size_t>(reply.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        ::close(client);
    }

    // Only 200 is labelled OK; every other status is labelled Internal Server Error. The
    // Connection: close header matches serve() closing after one reply.
    static QByteArray http(int status, const QByteArray& body) {
        return "HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Internal Server Error") +
               "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    static QByteArray envelope(const QByteArray& body) {
        return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
               body + "</s:Body></s:Envelope>\r\n";
    }
    // Wraps arguments in <u:actionResponse> in the kService namespace. With no arguments the
    // element is empty, as AddPortMapping and DeletePortMapping send it.
    static QByteArray response(const QByteArray& action, const QByteArray& arguments = {}) {
        return http(200, envelope("<u:" + action + "Response xmlns:u=\"" + kService + "\">" + arguments +
                                  "</u:" + action + "Response>"));
    }
    // A UPnP error travels as a SOAP Client fault inside an HTTP 500, with the code and
    // description in the UPnPError detail.
    static QByteArray fault(int code, const QByteArray& description) {
        return http(500,
                    envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                             "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                             QByteArray::number(code) + "</errorCode><errorDescription>" + description +
                             "</errorDescription></UPnPError></detail></s:Fault>"));
    }
    // Returns the trimmed text of the first <name>value</name> in the body. A missing tag, or one
    // carrying attributes or a prefix, gives an empty string, which later reads as port 0 or as a
    // protocol other than UDP.
    static QString argument(const QByteArray& body, const char* name) {
        const QRegularExpression tag(QStringLiteral("<%1>([^<]*)</%1>").arg(QLatin1String(name)));
        return tag.match(QString::fromUtf8(body)).captured(1).trimmed();
    }

    QByteArray answer(const QByteArray& request, const QString& host) {
        // Only this GET and POSTs to /ctl/IPConn are served. Every other request, including the
        // other URLs listed in description(), gets fault 401.
        if (request.startsWith("GET /rootDesc.xml"))
            return http(200, description());
        if (!request.startsWith("POST /ctl/IPConn"))
            return fault(401, "Invalid Action");
        // The action is the word after # in SOAPAction, with or without the opening quote. A
        // missing header gives an empty action, which falls through to fault 401 at the end.
        static const QRegularExpression soapAction(QStringLiteral("\\r\\nSOAPAction:\\s*\"?[^#]*#(\\w+)"),
                                                   QRegularExpression::CaseInsensitiveOption);
        const QByteArray action = soapAction.match(QString::fromLatin1(request)).captured(1).toLatin1();
        const QByteArray body = request.sliced(request.indexOf("\r\n\r\n") + 4);
        if (action == "GetStatusInfo")
            return response(action, "<NewConnectionStatus>Connected</NewConnectionStatus>"
                                    "<NewLastConnectionError>ERROR_NONE</NewLastConnectionError>"
                                    "<NewUptime>1000</NewUptime>");
        if (action == "GetExternalIPAddress")
            return response(action, "<NewExternalIPAddress>" + m_external.toString().toLatin1() +
                                        "</NewExternalIPAddress>");
        // UDP is 1 and anything else, TCP included, is 2. For example, NewProtocol TCP with
        // NewExternalPort 2001 gives the key {2, 2001}; a missing port becomes 0.
        const int protocol = argument(body, "NewProtocol") == u"UDP" ? 1 : 2;
        const auto port = static_cast<quint16>(argument(body, "NewExternalPort").toUInt());
        const std::pair<int, quint16> key{protocol, port};
        // Holds m_mutex over every table access below; each return releases it.
        QMutexLocker lock(&m_mutex);
        if (action == "GetSpecificPortMappingEntry") {
            if (!m_table.contains(key))
                return fault(714, "NoSuchEntryInArray");
            const Mapping mapping = m_table.value(key);
            return response(action, "<NewInternalPort>" + QByteArray::number(mapping.internal) +
                                        "</NewInternalPort><NewInternalClient>" + mapping.host.toLatin1() +
                                        "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                        "<NewPortMappingDescription>held</NewPortMappingDescription>"
                                        "<NewLeaseDuration>" +
                                        QByteArray::number(mapping.lifetime) + "</NewLeaseDuration>");
        }
        if (action == "AddPortMapping") {
            // The refusal is checked before the table, so while an error is set even a free port
            // is refused and the table stays unchanged.
            if (m_errorCode != 0)
                return fault(m_errorCode, "Refused");
            const QString client = argument(body, "NewInternalClient");
            // An existing entry is overwritten only when it already names the same internal
            // client; an entry for another client gets 718.
            if (m_table.contains(key) && m_table.value(key).host != client)
                return fault(718, "ConflictInMappingEntry");
            // Stores the client, internal port and lease in seconds; a missing NewLeaseDuration
            // stores 0.
            m_table[key] = {client, static_cast<quint16>(argument(body, "NewInternalPort").toUInt()),
                            argument(body, "NewLeaseDuration").toUInt()};
            // Unlocked before tell(), so the change callback runs without m_mutex held.
            lock.unlock();
            tell();
            return response(action);
        }
        if (action == "DeletePortMapping") {
            // The entry must point at the connecting peer's own address, not at any client named
            // in the request; otherwise the answer is 714, as for an absent entry.
            if (!m_table.contains(key) || m_table.value(key).host != host)
                return fault(714, "NoSuchEntryInArray");
            m_table.remove(key);
            lock.unlock();
            tell();
            return response(action);
        }
        return fault(401, "Invalid Action");
    }

    // Nests a WAN device inside the gateway and a connection device inside that. Of the listed
    // URLs, answer() handles only /ctl/IPConn. Each UDN is kUuid with 0, 1 or 2 appended, so the
    // three devices differ.
    QByteArray description() const {
        const auto service = [](const QByteArray& type, const QByteArray& id, const QByteArray& name) {
            return "<service><serviceType>urn:schemas-upnp-org:service:" + type +
                   ":1</serviceType>"
                   "<serviceId>urn:upnp-org:serviceId:" +
                   id + "</serviceId><controlURL>/ctl/" + name + "</controlURL><eventSubURL>/evt/" + name +
                   "</eventSubURL><SCPDURL>/" + name + ".xml</SCPDURL></service>";
        };
        const auto device = [](const QByteArray& type, const QByteArray& tag, const QByteArray& inner) {
            return "<device><deviceType>urn:schemas-upnp-org:device:" + type +
                   ":1</deviceType>"
                   "<friendlyName>test router</friendlyName><manufacturer>tests</manufacturer>"
                   "<modelName>test router</modelName><UDN>uuid:" +
                   kUuid + tag + "</UDN>" + inner + "</device>";
        };
        return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion><URLBase>" +
               base() + "</URLBase>" +
               device("InternetGatewayDevice", "0",
                      "<deviceList>" +
                          device("WANDevice", "1",
                                 "<serviceList>" +
                                     service("WANCommonInterfaceConfig", "WANCommonIFC1", "CommonIfCfg") +
                                     "</serviceList><deviceList>" +
                                     device("WANConnectionDevice", "2",
                                            "<serviceList>" +
                                                service("WANIPConnection", "WANIPConn1", "IPConn") +
                                                "</serviceList>") +
                                     "</deviceList>") +
                          "</deviceList>") +
               "</root>\r\n";
    }

    // Shared by the SSDP USN and the description's UDNs.
    static inline const QByteArray kUuid = QByteArrayLiteral("3c1c7d0e-1e5a-4d5b-9c2a-00000000000");
    const QHostAddress m_address;
    const QHostAddress m_external;
    int m_ssdp = -1;
    int m_http = -1;
    bool m_bound = false;
    // Written by the destructor on the owning thread and read by run() on the router thread.
    std::atomic<bool> m_stop = false;
    // Written through setErrorCode on the owning thread and read by answer() on the router thread.
    std::atomic<int> m_errorCode = 0;
    std::thread m_thread;
};

} // namespace tellux::test
