#pragma once

#include "voice/VoiceHello.h"

#include <optional>

namespace tellux {

// Whether video goes over the voice port in this call (the offer and its answer, in VoiceHello.h): once the
// peer has answered this side's hello, this side offers its codecs, at most three times a second apart; an
// offer of the peer that echoes the token of a hello this side answered gets an answer naming the codec
// both have, a few a second at most. Video flows once each side's offer has been answered with a codec; a
// peer that answers no offer (an older copy) keeps the picture on the video link. Runs on times given to
// it and returns what to send, like the handshake.
class VideoOffer {
public:
    static constexpr int kOfferLimit = 3;
    static constexpr qint64 kOfferIntervalMs = 1000;
    static constexpr int kAnswerBurst = 4;
    static constexpr qint64 kAnswerIntervalMs = 250;

    struct Send {
        QByteArray datagram;
        quint16 port = 0;
    };

    // codecs: those this side sends and takes (voicewire::kH264 ...); none offers nothing and declines
    // every offer.
    explicit VideoOffer(quint32 codecs = 0) : m_codecs(codecs & voicewire::kKnownCodecs) {}

    quint32 codecs() const { return m_codecs; }
    // The call ended: nothing more is sent or taken, and nothing is agreed.
    void end();

    // The peer answered this side's hello with token from port: the first offer, unless there are no
    // codecs to offer or this side's offer was answered already.
    std::optional<Send> offer(quint64 token, quint16 port, qint64 now);
    std::optional<qint64> nextWake() const;
    std::optional<Send> wake(qint64 now);
    // An offer or answer from fromPort; answered: the token of the last hello of the peer this side
    // answered. What to send back.
    std::optional<Send> receive(const voicewire::Offer& offer, quint16 fromPort,
                                std::optional<quint64> answered, qint64 now);

    // The codec the peer takes from this side, and the one this side takes from the peer (0: none).
    quint32 sending() const { return m_sending; }
    quint32 taking() const { return m_taking; }
    bool agreed() const { return m_sending != 0 && m_taking != 0; }
    // Every offer went unanswered, or the peer declined.
    bool refused() const { return m_refused; }
    int offersSent() const { return m_offers; }

private:
    Send send(qint64 now);

    quint32 m_codecs;
    quint64 m_token = 0;
    quint16 m_port = 0;
    int m_offers = 0;
    qint64 m_lastOffer = 0;
    bool m_waiting = false; // an offer is out and unanswered
    quint32 m_sending = 0;
    quint32 m_taking = 0;
    bool m_refused = false;
    double m_answerCredit = kAnswerBurst;
    std::optional<qint64> m_creditAt;
};

} // namespace tellux
