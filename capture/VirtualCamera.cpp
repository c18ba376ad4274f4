#include "capture/VirtualCamera.h"

#include "capture/GstPreview.h"
#include "capture/Logging.h"

#include <QRegularExpression>
#include <gst/gst.h>

namespace tellux {

VirtualCamera::VirtualCamera(QList<QSize> sizes, int framesPerSecond)
    : m_sizes(std::move(sizes)), m_framesPerSecond(framesPerSecond) {
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
}

QStringList VirtualCamera::drivers() {
    QStringList names;
    for (const QSize& size : m_sizes)
        names << QStringLiteral("Virtual camera %1x%2").arg(size.width()).arg(size.height());
    return names;
}

std::unique_ptr<CaptureSource> VirtualCamera::connect(int index, std::chrono::milliseconds interval) {
    if (index < 0 || index >= m_sizes.size())
        return nullptr;
    const QSize size = m_sizes[index];
    // The colour bars move sideways and the running time sits at the bottom, sized to the picture. Without
    // the text overlay (another plugin package) the picture still moves.
    QString description = QStringLiteral("videotestsrc is-live=true pattern=smpte horizontal-speed=2 ! "
                                         "video/x-raw,width=%1,height=%2,framerate=%3/1")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(m_framesPerSecond);
    if (GstElementFactory* overlay = gst_element_factory_find("timeoverlay")) {
        gst_object_unref(overlay);
        description += QStringLiteral(" ! timeoverlay halignment=center valignment=bottom ypad=%1 "
                                      "shaded-background=true font-desc=\"Sans Bold %2px\"")
                           .arg(std::max(2, size.height() / 24))
                           .arg(std::max(14, size.height() / 10));
    }
    GError* error = nullptr;
    GstElement* source = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (error) {
        qCDebug(lcCapture) << "virtual camera:" << error->message;
        g_error_free(error);
    }
    if (!source)
        return nullptr;
    qCDebug(lcCapture) << "connecting driver" << index << drivers().value(index);
    return GstPreview::start(source, drivers().value(index), interval);
}

std::optional<QSize> VirtualCamera::parseSize(QStringView text) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,4})x(\\d{1,4})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    if (size.width() < 16 || size.height() < 16 || size.width() > 1920 || size.height() > 1080)
        return std::nullopt;
    return size;
}

} // namespace tellux
