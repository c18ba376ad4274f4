/*
 * Runs video over the media port beside the video link. follow starts a GstVideoCall when the
 * voice session agrees video and stops it when it no longer does. While a call runs, camera
 * pictures go to the encoder whenever this side sends, and each decoded picture of the peer is
 * painted into the incoming box and sets the link elsewhere. An alarm calls watch every kWatchMs;
 * watch falls back to the link after kSilenceMs without a video packet, and feeds the peer's
 * reports to the rate.
 */
#include "video/MediaVideo.h"

#include "capture/CaptureController.h"
#include "codec/DrawingSurface.h"
#include "link/FrameStream.h"
#include "link/Logging.h"
#include "link/VideoSession.h"
#include "platform/Services.h"
#include "video/GstVideoCall.h"
#include "voice/VoicePort.h"
#include "voice/VoiceSession.h"

namespace tellux {

MediaVideo::MediaVideo(VoiceSession& voice, CaptureController& capture, VideoSession& link,
                       VideoScreen& screen, Clock& clock, std::function<bool()> sendsVideo,
                       std::function<void(const QString&)> writeChat)
    : m_voice(voice), m_capture(capture), m_link(link), m_screen(screen), m_clock(clock),
      m_sendsVideo(std::move(sendsVideo)), m_writeChat(std::move(writeChat)),
      m_alarm(clock.alarm([this] { watch(); })) {
    // videoChanged alone starts and stops calls; newPicture does nothing while no call runs.
    connect(&voice, &VoiceSession::videoChanged, this, &MediaVideo::follow);
    connect(&capture, &CaptureController::newPicture, this, &MediaVideo::onNewPicture);
}

MediaVideo::~MediaVideo() {
    // No chat line is written, and the port lets go of the call before the call is freed.
    stop(false);
}

bool MediaVideo::available() {
    return GstVideoCall::available();
}

void MediaVideo::follow() {
    // m_fellBack blocks a second start in the same agreement, after a failed start or a silence
    // fallback, until video stops being agreed.
    if (m_voice.videoAgreed() && !m_call && !m_fellBack)
        start();
    else if (!m_voice.videoAgreed()) {
        stop(false);
        m_fellBack = false; // the next call tries again
    }
}

void MediaVideo::start() {
    QString failure;
    VoicePort& port = m_voice.mediaPort();
    m_call = GstVideoCall::start([port = &port](QByteArray packet) { port->sendSound(packet); }, &failure);
    if (!m_call) {
        m_warnings.warn(lcVideo, u"start",
                        QStringLiteral("video over the media port does not start: %1").arg(failure),
                        m_clock.milliseconds());
        // A failed start counts as falling back, so follow does not retry it on every
        // videoChanged.
        m_fellBack = true;
        return;
    }
    qCDebug(lcVideo) << "video over the media port starts";
    connect(m_call.get(), &GstVideoCall::picture, this, &MediaVideo::onPicture);
    port.setVideoCall(m_call.get());
    // The silence clock starts here with the port's current count, so the peer has kSilenceMs from
    // the start before the fallback.
    m_lastPackets = port.counts().video;
    m_lastPacketAt = m_clock.milliseconds();
    m_wasSending = false;
    // Each call starts its rate over at kStartKbps.
    m_rate = {};
    m_lastReport.reset();
    m_alarm->setAt(m_clock.milliseconds() + kWatchMs);
    // Sends the current picture at once; m_wasSending was cleared, so it goes as a key frame.
    onNewPicture();
}

// fellBack: the peer's video stopped coming, and the picture goes back to the video link for this call.
void MediaVideo::stop(bool fellBack) {
    if (!m_call)
        return;
    // The port is detached first, so it keeps no pointer to the call reset next.
    m_voice.mediaPort().setVideoCall(nullptr);
    m_call.reset();
    m_alarm->cancel();
    m_latest = {};
    if (fellBack) {
        m_fellBack = true;
        qCDebug(lcVideo) << "no video from the peer for" << kSilenceMs << "ms: back to the video link";
        m_writeChat(blockedLine());
    }
    m_toldSize = {};
    // changed is emitted, and the link resumed, only if pictures had been flowing.
    if (std::exchange(m_flowing, false)) {
        m_link.setElsewhere(false);
        emit changed();
    }
}

bool MediaVideo::sending() const {
    return m_sendsVideo() && !m_screen.whiteBoard() && !m_screen.transferPausesVideo();
}

void MediaVideo::sendingChanged() {
    onNewPicture();
}

void MediaVideo::onNewPicture() {
    if (!m_call)
        return;
    const CaptureWindow* window = m_capture.window();
    // A missing or null picture counts as a pause, so the next one sent forces a key frame.
    if (!sending() || !window || window->picture().isNull()) {
        m_wasSending = false;
        return;
    }
    // The stream starts, or starts again after a pause, with a key frame.
    if (!std::exchange(m_wasSending, true))
        m_call->forceKeyFrame();
    m_call->send(window->picture());
}

void MediaVideo::onPicture(const QImage& image) {
    if (!m_call)
        return;
    ++m_pictures;
    qCDebug(lcVideo) << "picture" << m_pictures << "over the media port," << image.width() << "x"
                     << image.height();
    m_latest = image;
    // The chat line is written on the first picture and on each size change; stop clears
    // m_toldSize so the next call tells again.
    if (image.size() != m_toldSize) {
        m_toldSize = image.size();
        m_writeChat(flowingLine(image.size()));
    }
    if (!m_flowing) {
        m_flowing = true;
        m_link.setElsewhere(true);
        emit changed();
    }
    if (m_screen.whiteBoard())
        return; // the board owns the picture
    DrawingSurface* box = m_screen.incomingVideo();
    if (!box)
        return;
    // Scaled to FrameStream::kBox whatever its aspect; m_latest keeps the picture at its own size.
    box->write({0, 0}, image.scaled(FrameStream::kBox, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void MediaVideo::watch() {
    if (!m_call)
        return;
    const qint64 now = m_clock.milliseconds();
    const quint64 packets = m_voice.mediaPort().counts().video;
    if (packets != m_lastPackets) {
        m_lastPackets = packets;
        m_lastPacketAt = now;
    } else if (now - m_lastPacketAt >= kSilenceMs) {
        stop(true);
        return;
    }
    // The peer's reports set the rate.
    if (const std::optional<GstVideoCall::Report> report = m_call->peerReport();
        report && report->highest != m_lastReport) {
        m_lastReport = report->highest;
        const int before = m_rate.kbps();
        if (m_rate.report(report->lost, now) != before) {
            qCDebug(lcVideo) << "rate" << m_rate.kbps() << "kbit/s; the peer lost" << report->lost;
            m_call->setBitrate(m_rate.kbps());
        }
    }
    // Rearmed only while the call runs; stop cancels it.
    m_alarm->setAt(now + kWatchMs);
}

} // namespace tellux
