// The chat link's bytes and lines, on a fake link and display.
#include "link/ChatSession.h"

#include <QtTest>

using namespace tellux;

namespace {

// One object plays both the link and the view. It records the bytes sent and the lines shown, and
// up decides what connected() reports.
struct FakeChat final : ChatLink, ChatView {
    bool up = true;
    QByteArrayList sent;
    QStringList lines; // the peer's lines start with "peer> "

    bool connected() const override { return up; }
    void send(QByteArrayView bytes) override { sent << bytes.toByteArray(); }
    void write(const QString& line) override { lines << line; }
    // The prefix lets the tests tell the peer's lines from local ones.
    void writeFromPeer(const QString& line) override { lines << QStringLiteral("peer> ") + line; }
};

} // namespace

class TestChatSession : public QObject {
    Q_OBJECT

private slots:
    void theGreeting() {
        FakeChat chat;
        ChatSession session(chat, chat);
        session.greet(QStringLiteral("Zoë"));
        // The greeting goes on the link with a CRLF and nothing is shown locally. The name's
        // non-ASCII letter goes as a single byte.
        QCOMPARE(chat.sent, QByteArrayList{"Zo\xEB connected...\r\n"});
        QVERIFY(chat.lines.isEmpty());
    }

    // A line typed here: its bytes on the link, and what the display shows of it.
    void aLineTypedHere_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QByteArrayList>("sent");
        QTest::addColumn<QStringList>("lines");
        // A typed line is sent and shown as "name: text", one byte per character.
        QTest::newRow("plain") << "hi" << true << QByteArrayList{"Ann: hi"} << QStringList{"Ann: hi"};
        QTest::newRow("in the 8-bit set")
            << QString::fromUtf8("5 € für dich") << true << QByteArrayList{"Ann: 5 \x80 f\xFCr dich"}
            << QStringList{QString::fromUtf8("Ann: 5 € für dich")};
        // Characters outside the 8-bit set become '?', both on the link and on the display.
        QTest::newRow("outside it, shown as it went")
            << QString::fromUtf8("日本") << true << QByteArrayList{"Ann: ??"} << QStringList{"Ann: ??"};
        QTest::newRow("no line end is added")
            << "a\r" << true << QByteArrayList{"Ann: a\r"} << QStringList{"Ann: a\r"};
        // With the link down the line is still shown, but nothing is sent.
        QTest::newRow("without a link it is only shown")
            << "hi" << false << QByteArrayList{} << QStringList{"Ann: hi"};
        // Empty text neither sends nor shows anything.
        QTest::newRow("empty text is nothing") << "" << true << QByteArrayList{} << QStringList{};
    }
    void aLineTypedHere() {
        QFETCH(QString, text);
        QFETCH(bool, up);
        QFETCH(QByteArrayList, sent);
        QFETCH(QStringList, lines);
        FakeChat chat;
        chat.up = up;
        ChatSession session(chat, chat);
        session.say(QStringLiteral("Ann"), text);
        QCOMPARE(chat.sent, sent);
        QCOMPARE(chat.lines, lines);
    }

    // A read from the peer is one line, every byte a character.
    void aReadFromThePeer_data() {
        QTest::addColumn<QByteArray>("read");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a line") << QByteArray("Bob: hi") << QStringList{"peer> Bob: hi"};
        // Bytes map through the same 8-bit set, while a byte with no character there, such as
        // 0x81, keeps its own value.
        QTest::newRow("8-bit") << QByteArray("\x93quoted\x94 \x81")
                               << QStringList{QString::fromUtf8("peer> “quoted” ") + QChar(0x81)};
        // A read is not split at line ends; it is shown as one line.
        QTest::newRow("two lines in one read stay one")
            << QByteArray("a\r\nb") << QStringList{"peer> a\r\nb"};
        // A zero byte is kept as a character rather than ending the text.
        QTest::newRow("a zero byte") << QByteArray("a\0b", 3)
                                     << QStringList{QStringLiteral("peer> a") + QChar(0) + u'b'};
        QTest::newRow("an empty read is nothing") << QByteArray() << QStringList{};
    }
    void aReadFromThePeer() {
        QFETCH(QByteArray, read);
        QFETCH(QStringList, lines);
        FakeChat chat;
        ChatSession session(chat, chat);
        session.receive(read);
        QCOMPARE(chat.lines, lines);
        // Receiving never writes to the link.
        QVERIFY(chat.sent.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestChatSession)
#include "tst_chatsession.moc"
