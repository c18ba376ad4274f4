/*
 * Turns chat into Windows-1252 wire bytes and display lines. What the user says is shown even
 * while the link is down; a line from the peer goes to writeFromPeer.
 */
#include "link/ChatSession.h"

#include "platform/Text1252.h"

namespace tellux {

void ChatSession::greet(const QString& userName) {
    m_link.send(toWire(userName + QStringLiteral(" connected...\r\n")));
}

void ChatSession::say(const QString& userName, const QString& text) {
    if (text.isEmpty())
        return;
    const QByteArray line = toWire(userName + QStringLiteral(": ") + text);
    if (m_link.connected())
        m_link.send(line);
    // The line shown is decoded back from the bytes just encoded, so it matches what the peer
    // receives.
    m_view.write(fromWire(line));
}

void ChatSession::receive(QByteArrayView bytes) {
    if (bytes.isEmpty())
        return;
    m_view.writeFromPeer(fromWire(bytes));
}

} // namespace tellux
