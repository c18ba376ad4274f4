/*
 * Shows whether the call is encrypted and whether the peer is verified, as a lock picture on the
 * main window and as a dialog for comparing safety numbers. SealLock and IdentityDialog both
 * listen to sessionChanged on the shared SealedLinks and redraw through refresh, so they follow
 * the call without polling. stateText gives the one-line state used for the dialog's heading, the
 * lock's accessible name and its tooltip. The lock creates the dialog on its first click and
 * reuses it afterwards.
 */
#include "shell/SealLock.h"

#include "call/SealedLinks.h"
#include "platform/Fingerprint.h"
#include "shell/Controls.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tellux {

namespace {

QString stateText(SealedLinks& links) {
    switch (links.seal()) {
    case SealedLinks::Seal::Verified:
        // The name shown is the one stored for the peer certificate's fingerprint among the known
        // peers.
        return QStringLiteral("This call is encrypted; the peer is verified as %1")
            .arg(links.knownPeers().verifiedName(fingerprintOf(links.peerCertificate())));
    case SealedLinks::Seal::Sealed:
        return QStringLiteral("This call is encrypted; the peer is not verified");
    case SealedLinks::Seal::Clear:
        // Clear breaks out of the switch to the shared return below, so any seal value that no
        // case returns for still gets text.
        break;
    }
    return QStringLiteral("Not encrypted");
}

} // namespace

IdentityDialog::IdentityDialog(SealedLinks& links, QWidget* parent) : QDialog(parent), m_links(links) {
    setWindowTitle(QStringLiteral("Who is at the other end"));
    // Keys and the safety number use a fixed-width font so their digits line up when they are read
    // aloud and compared.
    const QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    state = new QLabel(this);
    state->setWordWrap(true);
    safetyNumber = new QLabel(this);
    safetyNumber->setFont(digits);
    safetyNumber->setTextInteractionFlags(Qt::TextSelectableByMouse);
    safetyNumber->setAccessibleName(QStringLiteral("Safety number"));
    peerKey = new QLabel(this);
    peerKey->setFont(digits);
    peerKey->setTextInteractionFlags(Qt::TextSelectableByMouse);
    peerKey->setAccessibleName(QStringLiteral("The peer's key"));
    ownKey = new QLabel(this);
    ownKey->setFont(digits);
    ownKey->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ownKey->setAccessibleName(QStringLiteral("Your key"));
    name = new QLineEdit(this);
    name->setAccessibleName(QStringLiteral("Name"));
    markVerified = new QPushButton(QStringLiteral("Mark verified"), this);
    forget = new QPushButton(QStringLiteral("Forget"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // Off by default: peers built by others cannot encrypt.
    onlyEncrypted = new QCheckBox(QStringLiteral("&Only encrypted calls"), this);
    // The box starts from the stored setting, and its toggled handler writes each change back at
    // once.
    onlyEncrypted->setChecked(m_links.knownPeers().onlyEncrypted());

    auto* grid = new QGridLayout;
    // The buddy lets a caption's & mnemonic, such as "&Name:", move the focus to its field.
    const auto row = [&](int at, const char* caption, QWidget* field) {
        auto* label = new QLabel(QLatin1String(caption), this);
        label->setBuddy(field);
        grid->addWidget(label, at, 0, Qt::AlignTop);
        grid->addWidget(field, at, 1);
    };
    row(0, "Safety number:", safetyNumber);
    row(1, "The peer's key:", peerKey);
    row(2, "Your key:", ownKey);
    row(3, "&Name:", name);
    auto* help =
        new QLabel(QStringLiteral("Read the safety number to each other over the phone or in person. "
                                  "When it matches on both screens, nobody is in the middle: mark "
                                  "the peer verified."),
                   this);
    help->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(markVerified);
    buttons->addWidget(forget);
    buttons->addStretch();
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(state);
    layout->addLayout(grid);
    layout->addWidget(help);
    layout->addWidget(onlyEncrypted);
    layout->addLayout(buttons);

    // The peer is marked verified under whatever name is typed in the field at the moment of the
    // click.
    connect(markVerified, &QPushButton::clicked, this, [this] { m_links.markVerified(name->text()); });
    connect(forget, &QPushButton::clicked, this, [this] { m_links.forgetPeer(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(onlyEncrypted, &QCheckBox::toggled, this,
            [this](bool on) { m_links.knownPeers().setOnlyEncrypted(on); });
    // Refreshing on every session change keeps the fields and buttons matched to the current seal
    // while the dialog stays open.
    connect(&m_links, &SealedLinks::sessionChanged, this, &IdentityDialog::refresh);
    refresh();
}

void IdentityDialog::refresh() {
    const SealedLinks::Seal seal = m_links.seal();
    const QString own = m_links.identity().fingerprint();
    // A clear call has no peer certificate to read, so the peer stays empty and every field that
    // depends on the peer shows "-".
    const QString peer =
        seal == SealedLinks::Seal::Clear ? QString() : fingerprintOf(m_links.peerCertificate());
    state->setText(stateText(m_links));
    safetyNumber->setText(peer.isEmpty() ? QStringLiteral("-") : fingerprint::safetyNumber(own, peer).text());
    peerKey->setText(peer.isEmpty() ? QStringLiteral("-") : peer);
    ownKey->setText(own.isEmpty() ? QStringLiteral("-") : own);
    const QString verifiedAs = m_links.knownPeers().verifiedName(peer);
    // The name field is overwritten only when a stored name is found, so otherwise the user's
    // typing is kept across refreshes.
    if (!verifiedAs.isEmpty())
        name->setText(verifiedAs);
    name->setEnabled(!peer.isEmpty());
    // Mark verified is offered only on a sealed call that is not yet verified, and Forget only on
    // a verified one.
    markVerified->setEnabled(seal == SealedLinks::Seal::Sealed);
    forget->setEnabled(seal == SealedLinks::Seal::Verified);
}

// The lock is a child object of the window, so it is deleted with it; the picture and the
// clickable label share one place.
SealLock::SealLock(SealedLinks& links, QWidget& window) : QObject(&window), m_links(links), m_window(window) {
    picture = new QLabel(&window);
    picture->setGeometry(kPlace);
    // The picture lets the pointer through, so clicks reach the label stacked at the same place.
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    button = new CommandLabel(&window);
    button->setGeometry(kPlace);
    button->setCommand(QString(), key());
    connect(button, &Label::clicked, this, &SealLock::open);
    connect(&m_links, &SealedLinks::sessionChanged, this, &SealLock::refresh);
    picture->show();
    button->show();
    // Raising the label keeps it above the picture, which was created before it, so it takes the
    // clicks.
    button->raise();
    refresh();
}

QString SealLock::text() const {
    return stateText(m_links);
}

void SealLock::refresh() {
    // The open lock is the default, shown for a clear call.
    const char* file = ":/tellux/lock_open.png";
    if (m_links.seal() == SealedLinks::Seal::Sealed)
        file = ":/tellux/lock_sealed.png";
    else if (m_links.seal() == SealedLinks::Seal::Verified)
        file = ":/tellux/lock_verified.png";
    // The icon picks the drawing made for the screen's density.
    picture->setPixmap(QIcon(QLatin1String(file)).pixmap(kPlace.size(), m_window.devicePixelRatioF()));
    const QString said = text();
    button->setAccessibleName(said);
    button->setToolTip(QStringLiteral("%1 (%2)").arg(said, key().toString(QKeySequence::NativeText)));
}

void SealLock::open() {
    // The dialog is created once, as a child of the window, and later clicks show that same dialog
    // again.
    if (!m_dialog)
        m_dialog = new IdentityDialog(m_links, &m_window);
    // The Window flag makes the dialog a top-level window; raise and activateWindow bring it
    // forward when it is already open.
    m_dialog->setWindowFlag(Qt::Window);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
}

} // namespace tellux
