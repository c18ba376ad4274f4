#pragma once

#include "capture/CaptureFacility.h"
#include "capture/GstMicrophones.h"
#include "platform/GstHandles.h"

#include <QList>
#include <vector>

namespace tellux {

// The cameras GStreamer finds (devices of the class "Video/Source"), in the order it lists them. A camera
// starts at 320 x 240 when it offers that size, else at the offered size nearest to it; the format dialog
// offers every size and rate its caps list. The picture controls are the camera's own colour balance, or
// a videobalance stage behind it; the sound comes from the default microphone.
class GstCameras final : public CaptureFacility {
public:
    QStringList drivers() override;
    std::unique_ptr<CaptureSource> connect(int index, std::chrono::milliseconds interval,
                                           const VideoFormat& format, QString* failure) override;
    Microphone* microphone() override { return &m_microphone; }

    // Of the sizes offered, wanted itself or the one nearest to it (by the sum of the differences in width
    // and height; the smaller of two as near). An empty size when nothing is offered.
    static QSize nearestSize(const QList<QSize>& offered, QSize wanted);

private:
    std::vector<gsth::Object<GstDevice>> m_devices;
    GstMicrophone m_microphone;
};

} // namespace tellux
