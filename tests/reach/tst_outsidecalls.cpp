/*
 * Checks how a terminal treats an incoming call from an address its platform deems outside, where
 * isOutside matches only 127.0.0.3. Each data row builds a TestTerminal, optionally with a port
 * mapper that asks no router. It starts the terminal on a free base port and opens raw video and
 * chat connections to it. The test then compares whether the Accept question appeared, and whether
 * the call was taken or refused with a chat notice, against the row.
 */
#include "link/Form2.h"
#include "shell/Form1.h"
#include "tests/support/Fakes.h"
#include "tests/support/FreePorts.h"
#include "tests/support/RawPeer.h"

#include <QtTest>

using namespace tellux;

// While the router forwards the ports here, a call from outside the local networks waits for the user's
// Accept; without port mapping every call is taken as before. Here 127.0.0.3 plays the outside caller.
class TestOutsideCalls : public QObject {
    Q_OBJECT

private slots:
    void aCallFromOutside_data() {
        QTest::addColumn<bool>("mapping");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("asked");
        QTest::newRow("mapping on, accepted") << true << true << true;
        QTest::newRow("mapping on, refused") << true << false << true;
        // The question is expected only with mapping on; with mapping off the accept column is
        // never consulted.
        QTest::newRow("mapping off") << false << false << false;
    }
    void aCallFromOutside() {
        QFETCH(bool, mapping);
        QFETCH(bool, accept);
        QFETCH(bool, asked);
        test::TestTerminal t(QStringLiteral("127.0.0.1"), {1280, 1024}, std::nullopt, nullptr, nullptr,
                             [mapping](Platform& platform) {
                                 // With mapping off no portMapper is set at all.
                                 if (mapping) {
                                     // Asks no router: only the rule on callers matters here.
                                     RouterSettings none;
                                     none.natPmp = false;
                                     none.upnp = false;
                                     platform.portMapper = std::make_unique<PortMapper>(none);
                                 }
                                 platform.isOutside = [](const QString& address) {
                                     return address == u"127.0.0.3";
                                 };
                             });
        Form1& f = t.terminal->form1();
        // The base must be free on both test addresses; the peers connect to base and base + 2.
        const quint16 base = test::freeBasePort({QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.3")});
        f.RemotePort->setText(QString::number(base));
        t.terminal->start();
        t.dialogs->answers.push_back(accept);
        test::RawPeer video, chat;
        QVERIFY(video.connectTo(QStringLiteral("127.0.0.1"), base));
        QVERIFY(chat.connectTo(QStringLiteral("127.0.0.1"), base + 2));
        const auto question = [&] {
            for (const auto& shown : t.dialogs->shown)
                if (shown.text == u"A call from 127.0.0.3, outside your local network - Accept?")
                    return true;
            return false;
        };
        if (asked)
            QTRY_VERIFY(question());
        // The call goes through when it is accepted or when mapping is off. A refusal closes the
        // video connection and records the refusal in the chat display.
        if (accept || !mapping) {
            QTRY_VERIFY(f.Connected);
            QVERIFY(f.ChatScreen->toPlainText().contains(QStringLiteral("Connection established!")));
        } else {
            QVERIFY(video.waitForClosed());
            QTRY_VERIFY(
                f.ChatScreen->toPlainText().contains(QStringLiteral("Refused a call from 127.0.0.3")));
            QVERIFY(!f.Connected);
        }
        // Checked once more at the end, so the mapping-off row proves the question never appeared.
        QCOMPARE(question(), asked);
    }
};

QTEST_MAIN(TestOutsideCalls)
#include "tst_outsidecalls.moc"
